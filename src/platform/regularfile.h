#pragma once

#include <QString>

#include <sys/types.h>

namespace platform {

// Files named by the user or by another program (logs, the autostart entry, data files beside
// the executable) may be anything: a FIFO whose open waits for a peer for ever, a device whose
// open alone does something, a folder. They are opened here, and only when they are regular
// files: the name is first taken without opening what it names (for reading, a link is
// followed, but to a regular file only; for writing, a link is never followed), and nothing
// else is ever opened. No step waits.
struct RegularFile {
    enum Result {
        Opened,
        Missing,     // no such file, and none was to be made
        NotRegular,  // a folder, a FIFO, a device or a socket (or, for writing, a link): left
                     // as it is, unopened
        Failed,      // no right, no room, a link to nothing ...; `error` says why
    };
    int fd = -1;  // blocking, close-on-exec; the caller closes it
    Result result = Failed;
    int error = 0;  // errno of the failing step
};

// `flags`: O_RDONLY, O_WRONLY or O_RDWR, with O_APPEND, O_TRUNC and O_CREAT as wished; a file
// made by O_CREAT is new (a name that turns up meanwhile is looked at again) and gets `mode`.
RegularFile openRegularFile(const QString& path, int flags, mode_t mode = 0666);

}  // namespace platform
