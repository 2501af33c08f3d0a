/*
 * Converts between priority classes and nice values, and looks up a path's file name on disk. Both
 * conversions use the nice values listed in niceOfPriorityClass.
 */
#include "platform/processtable.h"

#include <QFile>

#include <cerrno>

#include <sys/stat.h>

namespace platform {

bool niceOfPriorityClass(quint32 priorityClass, int& nice)
{
    switch (priorityClass) {
    case IDLE_PRIORITY_CLASS: nice = 19; return true;
    case BELOW_NORMAL_PRIORITY_CLASS: nice = 10; return true;
    case NORMAL_PRIORITY_CLASS: nice = 0; return true;
    case ABOVE_NORMAL_PRIORITY_CLASS: nice = -5; return true;
    case HIGH_PRIORITY_CLASS: nice = -10; return true;
    case REALTIME_PRIORITY_CLASS: nice = -20; return true;
    default: return false;
    }
}

quint32 priorityClassOfNice(int nice)
{
    // Midpoints between the classes' nice values; a tie stays with the class nearer 0.
    if (nice >= 15)
        return IDLE_PRIORITY_CLASS;
    // Example: nice 5 sits exactly between 10 and 0 and returns NORMAL; nice -15 sits between -10
    // and -20 and returns HIGH.
    if (nice >= 6)
        return BELOW_NORMAL_PRIORITY_CLASS;
    if (nice >= -2)
        return NORMAL_PRIORITY_CLASS;
    if (nice >= -7)
        return ABOVE_NORMAL_PRIORITY_CLASS;
    if (nice >= -15)
        return HIGH_PRIORITY_CLASS;
    return REALTIME_PRIORITY_CLASS;
}

bool lookupFileName(const QByteArray& native, QString& name, FileId* found)
{
    name.clear();
    if (found)
        *found = {};
    if (native.isEmpty())
        return true;
    struct stat st;
    // A missing entry or a path part that is no folder counts as no such file: true with the name
    // left empty.
    if (::lstat(native.constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    if (found && S_ISREG(st.st_mode))
        *found = {quint64(st.st_dev), quint64(st.st_ino)};
    // With no slash, lastIndexOf gives -1, so the whole path becomes the name.
    const qsizetype slash = native.lastIndexOf('/');
    name = QFile::decodeName(native.mid(slash + 1));
    return true;
}

}  // namespace platform
