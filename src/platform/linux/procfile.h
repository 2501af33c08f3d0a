#pragma once

#include <QByteArray>

#include <sys/types.h>

namespace platform {

// A file read whole, again and again (a counter file read every tick). A /proc file stays open
// between readings: a read at offset 0 makes its text anew, so a reading costs no path walk, no
// open and no close. Any other file is opened afresh for each reading, since it may have been
// replaced in the meantime.
class ProcFile {
public:
    explicit ProcFile(QByteArray path);
    ~ProcFile();
    ProcFile(const ProcFile&) = delete;
    ProcFile& operator=(const ProcFile&) = delete;

    // Up to `size` bytes from `offset`: the count read, 0 at the end, -1 on failure (the file is
    // closed then, and opened again by the next reading). A reading starts at offset 0.
    ssize_t readAt(char* buf, size_t size, off_t offset);
    // The whole file into `buf`, grown as needed: its length, or -1.
    qsizetype readAll(QByteArray& buf);

private:
    bool open();
    void close();

    QByteArray m_path;
    int m_fd = -1;
    bool m_keep = false;
};

}  // namespace platform
