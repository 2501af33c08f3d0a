#include "platform/portwatch.h"

#include <QProcess>

#include <unistd.h>

namespace platform {

namespace {

// The port and the log path arrive as $1 and $2 and are never part of the script's text.
// The log is opened once, for appending, before anything runs; when it cannot be opened the
// watch ends at once. The listing stops when the filter is gone (the listing then fails).
constexpr char kWatchScript[] =
    "trap '' HUP\n"
    "exec >>\"$2\" || exit 1\n"
    "while ss -tn; do sleep 5; done | grep --line-buffered -F -e \":$1\"\n";

}  // namespace

qint64 startPortWatch(int port, const QString& logPath)
{
    if (port < 1 || port > 65535 || logPath.isEmpty())
        return 0;
    QProcess p;
    p.setProgram(QStringLiteral("/bin/sh"));
    p.setArguments({QStringLiteral("-c"), QString::fromLatin1(kWatchScript),
                    QStringLiteral("portwatch"), QString::number(port), logPath});
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    // A session of its own: no terminal's hang-up reaches it, and it can be ended as a group.
    p.setChildProcessModifier([] { ::setsid(); });
    qint64 pid = 0;
    if (!p.startDetached(&pid))
        return 0;
    return pid;
}

}  // namespace platform
