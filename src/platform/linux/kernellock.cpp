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
    // Read-only: a lock needs no right to write, and folders open this way too.
    const QByteArray native = QFile::encodeName(path);
    int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    // A missing file is made, empty (an empty registry file is an empty registry); a
    // missing folder is not.
    if (fd < 0 && errno == ENOENT)
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_CREAT, 0644);
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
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
