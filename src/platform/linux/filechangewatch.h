#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// Tells whether a file, or a file beside it whose name begins with its name (a database's
// "-wal", "-shm" and "-journal"), may have changed since the last call: written, created,
// deleted, renamed or given new attributes (inotify on its folder). Asking costs one read
// that finds nothing. Where the folder cannot be watched, every call answers yes.
class FileChangeWatch {
public:
    explicit FileChangeWatch(const QString& path);
    ~FileChangeWatch();
    FileChangeWatch(const FileChangeWatch&) = delete;
    FileChangeWatch& operator=(const FileChangeWatch&) = delete;

    bool changed();

private:
    bool addWatch();

    QByteArray m_dir;
    QByteArray m_name;
    int m_fd = -1;
    int m_wd = -1;
};

}  // namespace platform
