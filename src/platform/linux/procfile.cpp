/*
 * Reads a file whole, again and again: readAll calls readAt at rising offsets into a growing
 * buffer until a read returns 0. open() keeps the descriptor between readings only when fstatfs
 * reports the filesystem type kProcSuperMagic; otherwise readAt reopens it at each offset-0 read.
 * Any read failure closes it, so the next reading opens afresh.
 */
#include "platform/linux/procfile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform {

namespace {
constexpr long kProcSuperMagic = 0x9fa0;
}

ProcFile::ProcFile(QByteArray path) : m_path(std::move(path)) {}

ProcFile::~ProcFile()
{
    close();
}

bool ProcFile::open()
{
    m_fd = ::open(m_path.constData(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return false;
    struct statfs fs {};
    m_keep = ::fstatfs(m_fd, &fs) == 0 && long(fs.f_type) == kProcSuperMagic;
    return true;
}

void ProcFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

ssize_t ProcFile::readAt(char* buf, size_t size, off_t offset)
{
    if (offset == 0 && !m_keep)
        close();
    if (m_fd < 0 && !open())
        return -1;
    ssize_t n;
    do {
        n = ::pread(m_fd, buf, size, offset);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        close();
    return n;
}

qsizetype ProcFile::readAll(QByteArray& buf)
{
    if (buf.size() < 4096)
        buf.resize(4096);
    qsizetype used = 0;
    for (;;) {
        // A full buffer is doubled before the next read, e.g. 4096 to 8192, so a read is never
        // given zero bytes of room.
        if (used == buf.size())
            buf.resize(buf.size() * 2);
        const ssize_t n = readAt(buf.data() + used, size_t(buf.size() - used), off_t(used));
        if (n < 0)
            return -1;
        if (n == 0)
            return used;
        used += n;
    }
}

}  // namespace platform
