#include "platform/linux/runkeymirror.h"

#include "platform/linux/sqliteregistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool isRunDefault(RegRoot root, const QString& path, const QString& name)
{
    static const QString runKey = normaliseKeyPath(RunKeyPath);
    return root == RegRoot::HKLM && name.isEmpty()
           && normaliseKeyPath(path).compare(runKey, Qt::CaseInsensitive) == 0;
}

QString defaultAutostartDir()
{
    // A relative XDG_CONFIG_HOME is invalid and must be ignored.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/autostart");
}

}  // namespace

QString desktopExecQuote(const QString& path)
{
    // Inside double quotes only these four need a backslash. Then the string-value escapes,
    // which a reader undoes first: every backslash doubles, control characters get names.
    // "%" starts a field code anywhere in the line and is doubled to stand for itself.
    QString quoted;
    quoted.reserve(path.size() + 8);
    quoted += QLatin1Char('"');
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
            || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');

    QString line;
    line.reserve(quoted.size() + 8);
    for (const QChar c : quoted) {
        switch (c.unicode()) {
        case '\\': line += QStringLiteral("\\\\"); break;
        case '\n': line += QStringLiteral("\\n"); break;
        case '\t': line += QStringLiteral("\\t"); break;
        case '\r': line += QStringLiteral("\\r"); break;
        case '%': line += QStringLiteral("%%"); break;
        default: line += c;
        }
    }
    return line;
}

RunKeyMirror::RunKeyMirror(std::unique_ptr<Registry> inner, QString autostartDir)
    : m_inner(std::move(inner)), m_autostartDir(std::move(autostartDir))
{
}

QString RunKeyMirror::autostartFile() const
{
    const QString dir = m_autostartDir.isEmpty() ? defaultAutostartDir() : m_autostartDir;
    return dir + QStringLiteral("/sorvanta.desktop");
}

namespace {

constexpr char kEntryName[] = "sorvanta.desktop";

void say(const QString& file, const char* what)
{
    std::fprintf(stderr, "sorvanta: the autostart entry %s %s\n", QFile::encodeName(file).constData(), what);
}

// Whether nobody but this user (or root) can put another file in the folder's place or in
// it: each folder from the root down is owned by one of them and open to the writes of others
// only when sticky (/tmp). A link on the way is taken as the folder it leads to.
bool folderIsOurs(const QString& dir)
{
    char* real = ::realpath(QFile::encodeName(dir).constData(), nullptr);
    if (!real)
        return false;
    const QByteArray path(real);
    std::free(real);
    const uid_t me = ::geteuid();
    for (qsizetype end = path.size(); end > 0; end = path.lastIndexOf('/', end - 1)) {
        const QByteArray part = path.left(qMax<qsizetype>(end, 1));
        struct stat st {};
        if (::stat(part.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        if (st.st_uid != me && st.st_uid != 0)
            return false;
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
            return false;
        if (end <= 1)
            break;
    }
    return true;
}

// Writes `content` as the entry `name` of the folder `dirFd`: into a new file beside it, which
// then takes the name by rename. The name itself is replaced, so a link is never followed.
bool replaceEntry(int dirFd, const char* name, const QByteArray& content)
{
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = QByteArray(".") + name + '.' + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        fd = ::openat(dirFd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    const bool written = done == content.size() && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::renameat(dirFd, temp.constData(), dirFd, name) != 0) {
        ::unlinkat(dirFd, temp.constData(), 0);
        return false;
    }
    ::fsync(dirFd);
    return true;
}

}  // namespace

std::optional<QByteArray> RunKeyMirror::entryFor(const QString& command)
{
    // A blank value is the program's "off".
    if (command.trimmed().isEmpty())
        return std::nullopt;
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Sorvanta\n"
                          "Exec=%1\n"
                          "Terminal=false\n")
        .arg(desktopExecQuote(command))
        .toUtf8();
}

std::optional<QByteArray> RunKeyMirror::currentEntry() const
{
    const QString file = autostartFile();
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<QByteArray> out;
    // An entry of its own is a few lines; a larger one is not taken back.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 65536) {
        QByteArray data(qsizetype(st.st_size), Qt::Uninitialized);
        const ssize_t n = ::read(fd, data.data(), size_t(data.size()));
        if (n == ssize_t(data.size()))
            out = data;
    }
    ::close(fd);
    return out;
}

bool RunKeyMirror::writeEntry(const std::optional<QByteArray>& content)
{
    const QString file = autostartFile();
    const QString dir = QFileInfo(file).absolutePath();
    const bool on = content.has_value();
    if (on && !QDir().mkpath(dir))
        return false;
    const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return !on && errno == ENOENT;  // no folder, no entry to remove
    // The entry's name is looked at, not what it may lead to.
    struct stat st {};
    const bool present = ::fstatat(dirFd, kEntryName, &st, AT_SYMLINK_NOFOLLOW) == 0;
    bool ok = false;
    if (!on) {
        // Removing a name never touches what a link leads to; a folder is not the entry.
        ok = !present || (!S_ISDIR(st.st_mode) && (::unlinkat(dirFd, kEntryName, 0) == 0 || errno == ENOENT));
        if (!ok)
            say(file, "cannot be removed");
    } else if (present && !S_ISREG(st.st_mode)) {
        // A link (to /etc/passwd, say), a FIFO or a folder is not the desktop's entry.
        say(file, "is not a regular file (a link?); it is left as it is");
    } else if (!folderIsOurs(dir)) {
        say(file, "is in a folder that another user can change; it is not written");
    } else {
        ok = replaceEntry(dirFd, kEntryName, *content);
    }
    ::close(dirFd);
    return ok;
}

bool RunKeyMirror::mirrorThenStore(const std::optional<QByteArray>& content, const std::function<bool()>& store)
{
    const std::optional<QByteArray> before = currentEntry();
    if (!writeEntry(content))
        return false;
    if (store())
        return true;
    // The value could not be stored: the entry goes back to what it was.
    writeEntry(before);
    return false;
}

bool RunKeyMirror::createKey(RegRoot root, const QString& path)
{
    return m_inner->createKey(root, path);
}

bool RunKeyMirror::keyExists(RegRoot root, const QString& path)
{
    return m_inner->keyExists(root, path);
}

bool RunKeyMirror::deleteKey(RegRoot root, const QString& path)
{
    return m_inner->deleteKey(root, path);
}

bool RunKeyMirror::setValue(RegRoot root, const QString& path, const QString& name, int type,
                            const QByteArray& data)
{
    if (!isRunDefault(root, path, name) || type != REG_SZ)
        return m_inner->setValue(root, path, name, type, data);
    // The program's own writes carry no terminating zero; one from outside would.
    QByteArray text = data;
    while (text.endsWith('\0'))
        text.chop(1);
    // The value tells what the entry does: it is stored only once the entry is in place (or
    // gone, for "off").
    return mirrorThenStore(entryFor(QString::fromUtf8(text)),
                           [&] { return m_inner->setValue(root, path, name, type, data); });
}

std::optional<RegValue> RunKeyMirror::value(RegRoot root, const QString& path, const QString& name)
{
    return m_inner->value(root, path, name);
}

std::vector<RegValue> RunKeyMirror::values(RegRoot root, const QString& path)
{
    return m_inner->values(root, path);
}

QStringList RunKeyMirror::subKeys(RegRoot root, const QString& path)
{
    return m_inner->subKeys(root, path);
}

bool RunKeyMirror::deleteValue(RegRoot root, const QString& path, const QString& name)
{
    if (!isRunDefault(root, path, name))
        return m_inner->deleteValue(root, path, name);
    return mirrorThenStore(std::nullopt, [&] { return m_inner->deleteValue(root, path, name); });
}

}  // namespace platform
