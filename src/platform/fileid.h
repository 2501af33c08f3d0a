#pragma once

#include <QtGlobal>

namespace platform {

// A file as the file system knows it: its device and inode. Two paths name the very same file
// when they give the same one; a file put in the place of another is another file.
struct FileId {
    quint64 dev = 0;
    quint64 ino = 0;
    bool isNull() const { return dev == 0 && ino == 0; }
    bool operator==(const FileId&) const = default;
};

}  // namespace platform
