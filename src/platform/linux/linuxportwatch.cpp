#include "platform/portwatch.h"

#include "platform/regularfile.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

// The port and the log path arrive as $1 and $2 and are never part of the script's text.
// The log is its standard output, opened by the program for appending before anything runs:
// only a regular file of that very name, never through a link (a shell's ">>" would follow
// one). When it cannot be opened the watch ends at once. The listing stops when the filter is
// gone (the listing then fails).
constexpr char kWatchScript[] =
    "trap '' HUP\n"
    "while ss -tn; do sleep 5; done | grep --line-buffered -F -e \":$1\"\n";

bool readFull(int fd, void* data, size_t size)
{
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

qint64 startPortWatch(int port, const QString& logPath)
{
    if (port < 1 || port > 65535 || logPath.isEmpty())
        return 0;
    const QByteArray portText = QByteArray::number(port);
    const QByteArray path = QFile::encodeName(logPath);
    char* const argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                          const_cast<char*>(kWatchScript), const_cast<char*>("portwatch"),
                          const_cast<char*>(portText.constData()), const_cast<char*>(path.constData()),
                          nullptr};
    rlimit lim{};
    const int fdTop = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < (1u << 20)
        ? int(lim.rlim_cur)
        : 1 << 20;

    const int logFd = openRegularFile(logPath, O_WRONLY | O_APPEND | O_CREAT).fd;
    // The child reports the watch's process id; a failed start of the shell reports its errno.
    int idPipe[2];
    int errPipe[2];
    if (::pipe2(idPipe, O_CLOEXEC) != 0) {
        if (logFd >= 0)
            ::close(logFd);
        return 0;
    }
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(idPipe[0]);
        ::close(idPipe[1]);
        if (logFd >= 0)
            ::close(logFd);
        return 0;
    }

    // Twice forked, so that the watch is nobody's child and outlives the program; in a
    // session of its own, so that no terminal's hang-up reaches it and it can be ended as a
    // group. Between fork and exec only calls that are safe there.
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const pid_t watch = ::fork();
        if (watch == 0) {
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            for (int s = 1; s < NSIG; ++s)
                ::sigaction(s, &dfl, nullptr);
            if (logFd < 0 || ::dup2(logFd, STDOUT_FILENO) < 0)
                ::_exit(1);
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, STDIN_FILENO);
                ::dup2(null, STDERR_FILENO);
                if (null > STDERR_FILENO)
                    ::close(null);
            }
            // It takes nothing along but 0-2: a descriptor the program holds, or inherited
            // without close-on-exec (a launcher's pipe, say), would otherwise stay open as
            // long as the watch runs. They close at exec, so that a failure still reaches
            // the error pipe.
            if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
                for (int fd = 3; fd < fdTop; ++fd)
                    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
            ::execve("/bin/sh", argv, environ);
            const int err = errno;
            [[maybe_unused]] const ssize_t w = ::write(errPipe[1], &err, sizeof err);
            ::_exit(127);
        }
        [[maybe_unused]] const ssize_t w = ::write(idPipe[1], &watch, sizeof watch);
        ::_exit(0);
    }
    ::close(idPipe[1]);
    ::close(errPipe[1]);
    if (logFd >= 0)
        ::close(logFd);
    pid_t watch = -1;
    if (child > 0) {
        if (!readFull(idPipe[0], &watch, sizeof watch))
            watch = -1;
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    // Closed without a word when the shell runs.
    int err = 0;
    const bool failed = readFull(errPipe[0], &err, sizeof err);
    ::close(idPipe[0]);
    ::close(errPipe[0]);
    return child > 0 && watch > 0 && !failed ? qint64(watch) : 0;
}

}  // namespace platform
