#include "platform/linux/filechangewatch.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

namespace platform {

FileChangeWatch::FileChangeWatch(const QString& path)
{
    const QFileInfo info(path);
    m_dir = QFile::encodeName(info.absolutePath());
    m_name = QFile::encodeName(info.fileName());
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

FileChangeWatch::~FileChangeWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FileChangeWatch::addWatch()
{
    m_wd = ::inotify_add_watch(m_fd, m_dir.constData(),
                               IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM
                                   | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    return m_wd >= 0;
}

bool FileChangeWatch::changed()
{
    if (m_fd < 0)
        return true;
    if (m_wd < 0) {
        // Not watched yet, or the folder went away: this call sees everything afresh.
        addWatch();
        return true;
    }
    bool seen = false;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (const char* p = buf; p < buf + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            p += sizeof(inotify_event) + e->len;
            if (e->mask & IN_Q_OVERFLOW) {
                seen = true;
                continue;
            }
            if (e->wd != m_wd)
                continue;  // a folder watched before; everything is looked at afresh since
            if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                // The folder under this name may be another one now: watch the name again.
                seen = true;
                if (!(e->mask & IN_IGNORED))
                    ::inotify_rm_watch(m_fd, m_wd);
                m_wd = -1;
                continue;
            }
            if (e->len == 0)
                continue;
            // The file itself, or one named after it.
            if (std::strncmp(e->name, m_name.constData(), size_t(m_name.size())) == 0)
                seen = true;
        }
    }
    return seen;
}

}  // namespace platform
