#pragma once

#include <QString>

namespace platform {

// Starts a watch that lists the machine's TCP connections every 5 seconds and appends the
// lines containing ":" + `port` to the file `logPath`. The watch is a process of its own in a
// session of its own: the program never waits for it, and it keeps running after the program
// ends. Returns its process id, or 0 when it could not be started.
qint64 startPortWatch(int port, const QString& logPath);

}  // namespace platform
