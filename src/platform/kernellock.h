#pragma once

#include <QString>
#include <QtGlobal>

namespace platform {

// An exclusive lock that the kernel holds for this process on a file (made empty when
// missing) or an existing folder, on a descriptor kept open until the object goes. No lock
// file is written beside it: however the process ends (kill -9 included) the lock ends with
// it, and nothing left on disk can keep a later start out. Child processes do not inherit it.
class KernelLock final {
public:
    enum class Result {
        Acquired,
        HeldElsewhere,  // another open of the same file holds it: a running copy
        Failed,         // no lock could be made (missing path, no right to open it ...)
    };

    KernelLock() = default;
    ~KernelLock();
    Q_DISABLE_COPY_MOVE(KernelLock)

    // Never waits.
    Result acquire(const QString& path);
    // Why the last acquire failed, for a message.
    const QString& error() const { return m_error; }
    // Whether the lock is held on the file of that device and inode (the one a path names may
    // have changed since).
    bool holds(quint64 dev, quint64 ino) const;

private:
    int m_fd = -1;
    QString m_error;
};

}  // namespace platform
