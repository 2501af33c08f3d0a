#include "platform/desktop.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFile>
#include <QFileIconProvider>
#include <QMimeDatabase>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The desktop's own way first; where the window system offers none (a plugin without
// desktop services), xdg-open directly, with the address as its one argument.
bool launch(const QUrl& u)
{
    if (QDesktopServices::openUrl(u))
        return true;
    return QProcess::startDetached(QStringLiteral("xdg-open"), {u.toString(QUrl::FullyEncoded)});
}

}  // namespace

bool openUrl(const QString& url)
{
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || u.isEmpty())
        return false;
    return launch(u);
}

// A folder or a text file: the desktop picks the program by the file's type.
bool openFolder(const QString& path)
{
    if (path.isEmpty())
        return false;
    return launch(QUrl::fromLocalFile(path));
}

bool openTextFile(const QString& path)
{
    return openFolder(path);
}

bool openNativeFolder(const QByteArray& native)
{
    if (native.isEmpty())
        return false;
    return launch(nativeFileUrl(native));
}

QUrl nativeFileUrl(const QByteArray& native)
{
    // Percent-encoded bytes stay bytes: a name that is no valid text reaches the other side
    // as the file system spells it.
    return QUrl::fromEncoded("file://" + native.toPercentEncoding("/"), QUrl::StrictMode);
}

// ---- icons ---------------------------------------------------------------------------------

namespace {

// Without a desktop session nobody names an icon theme: then a theme installed here serves.
void findIconTheme()
{
    static bool done = false;
    if (std::exchange(done, true) || !QIcon::fromTheme(QStringLiteral("application-x-executable")).isNull())
        return;
    // Nor, on some window systems, where themes are installed.
    QStringList paths = QIcon::themeSearchPaths();
    const QStringList installed = QStandardPaths::locateAll(
        QStandardPaths::GenericDataLocation, QStringLiteral("icons"), QStandardPaths::LocateDirectory);
    for (const QString& dir : installed)
        if (!paths.contains(dir))
            paths << dir;
    QIcon::setThemeSearchPaths(paths);
    const QStringList themes = {QStringLiteral("Adwaita"), QStringLiteral("breeze"),
                                QStringLiteral("gnome"), QStringLiteral("oxygen"),
                                QStringLiteral("Tango")};
    for (const QString& theme : themes) {
        for (const QString& dir : QIcon::themeSearchPaths()) {
            if (QFile::exists(dir + QLatin1Char('/') + theme + QStringLiteral("/index.theme"))) {
                if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
                    QIcon::setThemeName(theme);
                else
                    QIcon::setFallbackThemeName(theme);
                return;
            }
        }
    }
}

}  // namespace

QIcon nativeFileIcon(const QByteArray& native)
{
    struct stat st;
    if (native.isEmpty() || ::stat(native.constData(), &st) != 0)
        return {};
    findIconTheme();
    QString name;
    QString generic;
    if (S_ISDIR(st.st_mode)) {
        name = QStringLiteral("folder");
    } else if (S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) {
        name = QStringLiteral("application-x-executable");
    } else {
        static const QMimeDatabase db;
        const qsizetype slash = native.lastIndexOf('/');
        const QMimeType type = db.mimeTypeForFile(QFile::decodeName(native.mid(slash + 1)),
                                                  QMimeDatabase::MatchExtension);
        name = type.iconName();
        generic = type.genericIconName();
    }
    QIcon icon = QIcon::fromTheme(name);
    if (icon.isNull() && !generic.isEmpty())
        icon = QIcon::fromTheme(generic);
    if (icon.isNull())
        icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    if (icon.isNull()) {
        // No theme at all: the toolkit's own pictures.
        static const QFileIconProvider provider;
        icon = provider.icon(S_ISDIR(st.st_mode) ? QAbstractFileIconProvider::Folder
                                                 : QAbstractFileIconProvider::File);
    }
    return icon;
}

// ---- the trash -----------------------------------------------------------------------------

namespace {

// Not an errno: the entry at the path is not the file that was meant.
constexpr int kNotThatFile = -1;

}  // namespace

QString trashFailureReason(int err)
{
    switch (err) {
    case kNotThatFile: return QStringLiteral("该文件已被更改或已不存在。");
    case ENOENT:
    case ENOTDIR: return QStringLiteral("找不到该文件。");
    case EACCES:
    case EPERM: return QStringLiteral("拒绝访问。");
    case EROFS: return QStringLiteral("该文件所在的文件系统是只读的。");
    case ENOSPC:
    case EDQUOT: return QStringLiteral("磁盘空间不足。");
    case EBUSY:
    case ETXTBSY: return QStringLiteral("该文件正在使用中。");
    case EXDEV: return QStringLiteral("该文件与回收站不在同一个挂载点上，无法移入回收站。");
    case ENAMETOOLONG: return QStringLiteral("文件名太长。");
    case ELOOP: return QStringLiteral("路径中的符号链接过多。");
    case EEXIST:
    case ENOTEMPTY: return QStringLiteral("回收站中已有同名的文件。");
    case EIO: return QStringLiteral("读写磁盘时出错。");
    case ENOMEM: return QStringLiteral("内存不足。");
    case EMFILE:
    case ENFILE: return QStringLiteral("打开的文件过多。");
    case EMLINK: return QStringLiteral("链接数过多。");
    case EINVAL: return QStringLiteral("无法移动该文件。");
    default: return QStringLiteral("未知错误（错误代码 %1）。").arg(err);
    }
}

namespace {

QByteArray parentOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// A folder for the trash: made with mode 0700 when missing (its missing parents too); then it
// must be a real folder, no link, and when `mine`, owned by us.
bool trashFolder(const QByteArray& dir, bool mine, int& err)
{
    int made = ::mkdir(dir.constData(), 0700);
    int mkdirErr = made == 0 ? 0 : errno;
    if (mkdirErr == ENOENT && dir != "/") {
        if (!trashFolder(parentOf(dir), false, err))
            return false;
        made = ::mkdir(dir.constData(), 0700);
        mkdirErr = made == 0 ? 0 : errno;
    }
    struct stat st;
    if (::lstat(dir.constData(), &st) != 0) {
        err = mkdirErr && mkdirErr != EEXIST ? mkdirErr : errno;
        return false;
    }
    if (!S_ISDIR(st.st_mode) || (mine && st.st_uid != ::getuid())) {
        err = S_ISDIR(st.st_mode) ? EACCES : ENOTDIR;
        return false;
    }
    return true;
}

// Where `path` would be made: its device, from the nearest part of it that exists.
bool deviceOf(QByteArray path, dev_t& dev)
{
    for (;;) {
        struct stat st;
        if (::stat(path.constData(), &st) == 0) {
            dev = st.st_dev;
            return true;
        }
        if (errno != ENOENT || path == "/")
            return false;
        path = parentOf(path);
    }
}

QByteArray homeTrash()
{
    QByteArray data = qgetenv("XDG_DATA_HOME");
    if (!data.startsWith('/')) {
        data = qgetenv("HOME");
        if (!data.startsWith('/'))
            return {};
        data += "/.local/share";
    }
    while (data.size() > 1 && data.endsWith('/'))
        data.chop(1);
    return data + "/Trash";
}

// The top folder of the file system that holds the entry `path`: the highest folder above it
// that is still on the same device.
QByteArray topFolder(const QByteArray& path, dev_t dev)
{
    QByteArray top = parentOf(path);
    while (top != "/") {
        const QByteArray up = parentOf(top);
        struct stat st;
        if (::stat(up.constData(), &st) != 0 || st.st_dev != dev)
            break;
        top = up;
    }
    return top;
}

// The trash of the file system with top folder `top`: the shared ".Trash" (a real folder with
// the sticky bit) holding our own "$uid", or else our own ".Trash-$uid".
bool topTrash(const QByteArray& top, QByteArray& trash, int& err)
{
    const QByteArray uid = QByteArray::number(qulonglong(::getuid()));
    const QByteArray base = top == "/" ? QByteArray() : top;
    const QByteArray shared = base + "/.Trash";
    struct stat st;
    if (::lstat(shared.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        trash = shared + '/' + uid;
        int sharedErr = 0;
        if (trashFolder(trash, true, sharedErr))
            return true;
    }
    trash = base + "/.Trash-" + uid;
    return trashFolder(trash, true, err);
}

bool writeAll(int fd, const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

bool isExpected(const struct stat& st, const FileId* expected)
{
    return !expected
           || (S_ISREG(st.st_mode) && !expected->isNull()
               && FileId{quint64(st.st_dev), quint64(st.st_ino)} == *expected);
}

// Moves the entry `from` of the folder `fromDir` to `to`, never over an entry already there.
int moveEntry(int fromDir, const char* from, int toDir, const char* to)
{
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return errno;
    // A file system that cannot refuse to replace: the caller made sure the name was free.
    return ::renameat(fromDir, from, toDir, to) == 0 ? 0 : errno;
}

bool trashEntry(const QByteArray& native, const FileId* expected, QString& reason)
{
    reason.clear();
    const auto fail = [&reason](int err) {
        reason = trashFailureReason(err);
        return false;
    };
    if (!native.startsWith('/') || native.endsWith('/'))
        return fail(ENOENT);
    const qsizetype slash = native.lastIndexOf('/');
    const QByteArray name = native.mid(slash + 1);
    if (name == "." || name == "..")
        return fail(ENOENT);
    // The entry is looked at and moved through its folder, held open: what was checked is what
    // moves, whatever happens to the folders above meanwhile. A link is never followed.
    const int dirFd = ::open(slash == 0 ? "/" : native.left(slash).constData(),
                             O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return fail(errno);
    const auto closeDir = qScopeGuard([dirFd] { ::close(dirFd); });
    struct stat file;
    if (::fstatat(dirFd, name.constData(), &file, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(errno);
    if (!isExpected(file, expected))
        return fail(kNotThatFile);

    // The home trash for a file on the home's file system; the file system's own trash for
    // any other, so that the move is a rename and never a copy.
    QByteArray trash = homeTrash();
    QByteArray relativeTo;  // a trash on another file system names files from its top folder
    int err = 0;
    dev_t homeDev = 0;
    if (trash.isEmpty() || !deviceOf(trash, homeDev) || homeDev != file.st_dev) {
        const QByteArray top = topFolder(native, file.st_dev);
        if (!topTrash(top, trash, err))
            return fail(err);
        relativeTo = top;
    } else if (!trashFolder(trash, false, err)) {
        return fail(err);
    }
    const QByteArray files = trash + "/files";
    const QByteArray info = trash + "/info";
    if (!trashFolder(files, true, err) || !trashFolder(info, true, err))
        return fail(err);

    // The name: the file's own, with a number when the trash holds one so named already. The
    // info file, made exclusively, reserves it.
    QByteArray taken;
    int fd = -1;
    for (int n = 1; n < 10000 && fd < 0; ++n) {
        taken = n == 1 ? name : name + '.' + QByteArray::number(n);
        const QByteArray infoFile = info + '/' + taken + ".trashinfo";
        fd = ::open(infoFile.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    0600);
        if (fd < 0 && errno != EEXIST)
            return fail(errno);
        if (fd >= 0) {
            struct stat existing;
            if (::lstat((files + '/' + taken).constData(), &existing) == 0) {
                // A file left there without its info: not ours to overwrite.
                ::close(std::exchange(fd, -1));
                ::unlink(infoFile.constData());
                continue;
            }
        }
    }
    if (fd < 0)
        return fail(EEXIST);
    const QByteArray infoFile = info + '/' + taken + ".trashinfo";
    QByteArray original = native;
    if (!relativeTo.isEmpty() && relativeTo != "/")
        original = native.mid(relativeTo.size() + 1);
    else if (relativeTo == "/")
        original = native.mid(1);
    const QByteArray text = "[Trash Info]\nPath=" + original.toPercentEncoding("/")
                            + "\nDeletionDate="
                            + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1()
                            + '\n';
    const bool written = writeAll(fd, text);
    const int writeErr = errno;
    if (::close(fd) != 0 || !written) {
        ::unlink(infoFile.constData());
        return fail(written ? EIO : writeErr);
    }
    const QByteArray target = files + '/' + taken;
    if (const int e = moveEntry(dirFd, name.constData(), AT_FDCWD, target.constData())) {
        ::unlink(infoFile.constData());
        return fail(e);
    }
    if (expected) {
        // Another file put in its place between the look and the move has moved instead: it
        // goes back. Should its place be taken again by then, it stays in the trash with its
        // info, where the user can restore it.
        struct stat moved;
        if (::fstatat(AT_FDCWD, target.constData(), &moved, AT_SYMLINK_NOFOLLOW) != 0
            || !isExpected(moved, expected)) {
            if (::renameat2(AT_FDCWD, target.constData(), dirFd, name.constData(), RENAME_NOREPLACE) == 0)
                ::unlink(infoFile.constData());
            return fail(kNotThatFile);
        }
    }
    return true;
}

}  // namespace

bool moveToTrash(const QByteArray& native, QString& reason)
{
    return trashEntry(native, nullptr, reason);
}

bool moveToTrash(const QByteArray& native, const FileId& file, QString& reason)
{
    return trashEntry(native, &file, reason);
}

bool isFile(const QByteArray& native, const FileId& file, QString& reason)
{
    reason.clear();
    struct stat st;
    if (native.isEmpty() || ::lstat(native.constData(), &st) != 0) {
        reason = trashFailureReason(native.isEmpty() ? ENOENT : errno);
        return false;
    }
    if (!isExpected(st, &file)) {
        reason = trashFailureReason(kNotThatFile);
        return false;
    }
    return true;
}

}  // namespace platform
