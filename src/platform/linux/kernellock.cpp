#include "platform/kernellock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

KernelLock::~KernelLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool KernelLock::holds(quint64 dev, quint64 ino) const
{
    struct stat st {};
    return m_fd >= 0 && ::fstat(m_fd, &st) == 0 && quint64(st.st_dev) == dev && quint64(st.st_ino) == ino;
}

KernelLock::Result KernelLock::acquire(const QString& path)
{
    m_error.clear();
    if (m_fd >= 0)
        return Result::Acquired;
    // Read-only: a lock needs no right to write, and folders open this way too. Only a
    // regular file or a folder is opened: a FIFO's open would wait, a device's could act.
    const QByteArray native = QFile::encodeName(path);
    int fd = -1;
    const int probe = ::open(native.constData(), O_PATH | O_CLOEXEC);
    if (probe >= 0) {
        struct stat st {};
        if (::fstat(probe, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(probe);
            fd = ::open(self.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        } else {
            errno = ENXIO;
        }
        const int err = errno;
        ::close(probe);
        errno = err;
    } else if (errno == ENOENT) {
        // A missing file is made, empty (an empty registry file is an empty registry); a
        // missing folder is not.
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    }
    if (fd < 0) {
        m_error = errno == ENXIO ? QStringLiteral("not a regular file") : QString::fromLocal8Bit(std::strerror(errno));
        return Result::Failed;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return Result::HeldElsewhere;
        m_error = QString::fromLocal8Bit(std::strerror(err));
        return Result::Failed;
    }
    m_fd = fd;
    return Result::Acquired;
}

}  // namespace platform
