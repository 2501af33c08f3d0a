#include "platform/regularfile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

RegularFile opened(int fd)
{
    // Only the open had to be kept from waiting; reads and writes of a file wait as ever.
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return {fd, RegularFile::Opened, 0};
}

RegularFile failed(RegularFile::Result result, int error)
{
    return {-1, result, error};
}

}  // namespace

RegularFile openRegularFile(const QString& path, int flags, mode_t mode)
{
    const QByteArray native = QFile::encodeName(path);
    const bool create = (flags & O_CREAT) != 0;
    const int access = flags & ~(O_CREAT | O_EXCL) & (O_ACCMODE | O_APPEND | O_TRUNC);
    constexpr int always = O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    // A file written by name is that name's own: a link there (to /etc/passwd, say) is never
    // written through. One that is only read may be a link to a regular file.
    const bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC);
    for (int attempt = 0; attempt < 3; ++attempt) {
        // O_PATH names the file without opening it: a FIFO or a device is not touched.
        const int probe = ::open(native.constData(), O_PATH | O_CLOEXEC | (writes ? O_NOFOLLOW : 0));
        if (probe < 0) {
            const int err = errno;
            if (err != ENOENT || !create)
                return failed(err == ENOENT ? RegularFile::Missing : RegularFile::Failed, err);
            // Made here, so it is a regular file; O_NOFOLLOW keeps a dangling link from
            // making one somewhere else.
            const int fd = ::open(native.constData(), access | O_CREAT | O_EXCL | O_NOFOLLOW | always, mode);
            if (fd >= 0)
                return opened(fd);
            if (errno != EEXIST)
                return failed(RegularFile::Failed, errno);
            continue;
        }
        struct stat st {};
        if (::fstat(probe, &st) != 0) {
            const int err = errno;
            ::close(probe);
            return failed(RegularFile::Failed, err);
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(probe);
            return failed(RegularFile::NotRegular, S_ISDIR(st.st_mode) ? EISDIR : ENXIO);
        }
        // The very file looked at, whatever has taken its name since.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(probe);
        const int fd = ::open(self.constData(), access | always);
        const int err = errno;
        ::close(probe);
        if (fd < 0)
            return failed(RegularFile::Failed, err);
        return opened(fd);
    }
    return failed(RegularFile::Failed, EEXIST);
}

}  // namespace platform
