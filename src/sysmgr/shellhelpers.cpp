/*
 * Helpers the system-manager pages share: moving a file to the trash with an error box on failure,
 * file icons, path and byte-size text, an ini reader behind the description lookup, and a
 * properties request over D-Bus. RecycleFile, GetFileIcon and ShowFileProperties also take text,
 * which they encode with QFile::encodeName and hand to their byte forms. IniFile keeps the parsed
 * values and reads the file again only when its identity, size or times change. LookupDescription
 * reads it in the sysdir or windir section, depending on which fixed directory holds the path.
 */
#include "sysmgr/shellhelpers.h"

#include "platform/ansicodec.h"
#include "platform/desktop.h"
#include "platform/regularfile.h"
#include "shell/msgbox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void RecycleFile(AppContext& ctx, const QString& path)
{
    RecycleFile(ctx, QFile::encodeName(path));
}

void RecycleFile(AppContext& ctx, const QByteArray& native)
{
    QString reason;
    // On failure the platform's reason goes into the box; nothing is returned to the caller.
    if (!platform::moveToTrash(native, reason))
        RecycleFailed(ctx, native, reason);
}

void RecycleFile(AppContext& ctx, const QByteArray& native, const platform::FileId& file)
{
    QString reason;
    // Same as above, but the file's identity goes to moveToTrash together with its path.
    if (!platform::moveToTrash(native, file, reason))
        RecycleFailed(ctx, native, reason);
}

void RecycleFailed(AppContext& ctx, const QByteArray& native, const QString& reason)
{
    // A path is one word to the box, which would grow past the screen to show a long one.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Half the primary screen's available width, or 400 pixels when there is no screen.
    const int room = screen ? screen->availableGeometry().width() / 2 : 400;
    const QString path = QFontMetrics(QApplication::font("QMessageBox"))
                             .elidedText(QFile::decodeName(native), Qt::ElideMiddle, room);
    MsgBox(ctx, QStringLiteral("无法将文件移到回收站：\n%1\n\n%2").arg(path, reason), vbCritical);
}

QPixmap IconToPicture(const QIcon& icon, bool small)
{
    if (icon.isNull())
        return {};
    const int side = small ? 16 : 32;
    // Small pictures are 16 by 16 pixels and large ones 32 by 32; a null icon gives a null pixmap.
    return icon.pixmap(side, side);
}

QPixmap GetFileIcon(const QString& path, bool small)
{
    return GetFileIcon(QFile::encodeName(path), small);
}

QPixmap GetFileIcon(const QByteArray& native, bool small)
{
    return IconToPicture(platform::nativeFileIcon(native), small);
}

QString AppPath()
{
    QString dir = QCoreApplication::applicationDirPath();
    // Callers can append a file name straight to the result.
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString GetParentPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    // A file in the root lies in "/", as one on a drive's root lies in the drive.
    if (slash == 0)
        return QStringLiteral("/");
    // For example, "/a/b" gives "/a", "/a" gives "/" and "a" gives an empty string.
    return path.left(slash);
}

QByteArray GetParentPath(const QByteArray& native)
{
    const qsizetype slash = native.lastIndexOf('/');
    if (slash < 0)
        return {};
    if (slash == 0)
        return QByteArrayLiteral("/");
    return native.left(slash);
}

QString FormatByteSize(quint64 count)
{
    if (count < 1024)
        return QString::number(count) + QStringLiteral(" bytes");
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    // The unit in which the count stays below 1000, shown with three digits, cut, not rounded.
    int unit = 0;
    // 128 bits so that 1000 × div and count × mul cannot overflow near the EB unit.
    unsigned __int128 div = 1024;
    while (unit < 5 && count >= 1000 * div) {
        div *= 1024;
        ++unit;
    }
    const auto scaled = [&](unsigned mul) { return quint64((unsigned __int128)count * mul / div); };
    QString number;
    if (const quint64 v = scaled(100); v < 1000)
        number = QStringLiteral("%1.%2").arg(v / 100).arg(v % 100, 2, 10, QLatin1Char('0'));
    else if (const quint64 w = scaled(10); w < 1000)
        number = QStringLiteral("%1.%2").arg(w / 10).arg(w % 10);
    else
        number = QString::number(scaled(1));
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString TrimNullChar(const QString& text)
{
    // Only one trailing NUL is removed.
    if (text.endsWith(QChar(0)))
        return text.left(text.size() - 1);
    return text;
}

namespace {

QByteArrayView trimBlanks(QByteArrayView v)
{
    while (!v.isEmpty() && (v.front() == ' ' || v.front() == '\t'))
        v = v.sliced(1);
    // Trailing CR goes too, so lines ending in CRLF read like lines ending in LF.
    while (!v.isEmpty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r'))
        v.chop(1);
    return v;
}

// The value as text, at most `limit` bytes of the character set, never half a character.
QString cutValue(QByteArrayView value, qsizetype limit)
{
    const platform::AnsiCodec& codec = platform::ansiCodec();
    const QString full = codec.toUnicode(value);
    if (value.size() <= limit)
        return full;
    QString out;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < full.size();) {
        // A surrogate pair is measured and kept as one character.
        const qsizetype n = (full.at(i).isHighSurrogate() && i + 1 < full.size()) ? 2 : 1;
        const qsizetype len = codec.fromUnicode(QStringView(full).mid(i, n)).size();
        // Stops at the first character that would pass the limit, so the result may come out
        // shorter than limit bytes.
        if (bytes + len > limit)
            break;
        out += QStringView(full).mid(i, n);
        bytes += len;
        i += n;
    }
    return out;
}

}  // namespace

QString ReadIni(const QString& section, const QString& key, const QString& fileName)
{
    IniFile file(fileName);
    return file.value(section, key);
}

namespace {

QString iniKey(const QString& section, const QString& key)
{
    // The same layout refresh builds keys with: the case-folded section, a newline, the
    // case-folded name. This makes look-ups case-insensitive.
    return section.toCaseFolded() + QLatin1Char('\n') + key.toCaseFolded();
}

qint64 nanoseconds(const struct timespec& t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

QString IniFile::value(const QString& section, const QString& key)
{
    if (section.isEmpty() || key.isEmpty() || m_fileName.isEmpty())
        return {};
    refresh();
    return m_values.value(iniKey(section, key));
}

void IniFile::refresh()
{
    // A look at the name alone: an unchanged file is not opened again.
    struct stat st {};
    const QByteArray native = QFile::encodeName(m_fileName);
    // A missing path or anything other than a regular file reads as empty and forces a full read
    // later.
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        m_read = false;
        m_values.clear();
        return;
    }
    // All five must match what was recorded after the last full read, otherwise the file is parsed
    // again.
    if (m_read && quint64(st.st_dev) == m_dev && quint64(st.st_ino) == m_ino && qint64(st.st_size) == m_size
        && nanoseconds(st.st_mtim) == m_mtimeNs && nanoseconds(st.st_ctim) == m_ctimeNs)
        return;
    m_read = false;
    m_values.clear();
    const platform::RegularFile opened = platform::openRegularFile(m_fileName, O_RDONLY);
    if (opened.fd < 0)
        return;
    QFile file;
    // On success the QFile owns the descriptor and closes it when it goes out of scope.
    if (!file.open(opened.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(opened.fd);
        return;
    }
    // The identity of the very file read: a change after this is found at the next look-up.
    if (::fstat(opened.fd, &st) != 0)
        return;
    // At most kBound bytes are read.
    QByteArray data = file.read(kBound);
    if (qint64(st.st_size) > kBound) {
        // The line the bound cuts is not read.
        const qsizetype nl = data.lastIndexOf('\n');
        data.truncate(nl < 0 ? 0 : nl + 1);
    }
    const platform::AnsiCodec& codec = platform::ansiCodec();
    QString section;  // case-folded; empty: outside any section
    for (qsizetype start = 0; start < data.size();) {
        qsizetype end = data.indexOf('\n', start);
        if (end < 0)
            end = data.size();
        const QByteArrayView line = trimBlanks(QByteArrayView(data).sliced(start, end - start));
        start = end + 1;
        if (line.isEmpty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const qsizetype close = line.indexOf(']');
            // "[]" or a line with no closing bracket gives an empty section, whose keys are
            // skipped below.
            section = close > 0 ? codec.toUnicode(trimBlanks(line.sliced(1, close - 1))).toCaseFolded() : QString();
            continue;
        }
        if (section.isEmpty())
            continue;
        const qsizetype eq = line.indexOf('=');
        // A line with no "=", or with "=" first, has no name and is skipped.
        if (eq <= 0)
            continue;
        const QString name = codec.toUnicode(trimBlanks(line.first(eq))).toCaseFolded();
        const QString key = section + QLatin1Char('\n') + name;
        if (name.isEmpty() || m_values.contains(key))
            continue;  // the first one counts
        QByteArrayView value = trimBlanks(line.sliced(eq + 1));
        // A value in matching quotes is read without them.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')
            && value.back() == value.front())
            value = value.sliced(1, value.size() - 2);
        // Values are kept to 254 bytes in the ANSI character set.
        m_values.insert(key, TrimNullChar(cutValue(value, 254)));
    }
    // The recorded identity comes from fstat on the opened descriptor, so it matches the bytes
    // just parsed.
    m_read = true;
    m_dev = quint64(st.st_dev);
    m_ino = quint64(st.st_ino);
    m_size = qint64(st.st_size);
    m_mtimeNs = nanoseconds(st.st_mtim);
    m_ctimeNs = nanoseconds(st.st_ctim);
}

bool ShowFileProperties(const QString& path, QWidget* owner)
{
    return ShowFileProperties(QFile::encodeName(path), owner);
}

bool ShowFileProperties(const QByteArray& native, QWidget* owner)
{
    Q_UNUSED(owner);
    if (native.isEmpty())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItemProperties"));
    // The second argument is the startup id, passed empty.
    call << QStringList{platform::nativeFileUrl(native).toString(QUrl::FullyEncoded)} << QString();
    // No reply is awaited: without a file manager the request passes silently.
    return QDBusConnection::sessionBus().send(call);
}

QString GetSysDir()
{
    return QStringLiteral("/usr/bin");
}

QString GetWinDir()
{
    return QStringLiteral("/usr");
}

QString CheckPath(const QString& PathStr)
{
    QString result = PathStr;
    static const QString root = QStringLiteral("\\SYSTEMROOT\\");
    if (result.left(12).compare(root, Qt::CaseInsensitive) == 0)
        result = GetWinDir() + result.mid(11);
    return result;
}

ProcessDescription LookupDescription(const QString& path, const QString& descriptionFile)
{
    IniFile descriptions(descriptionFile);
    return LookupDescription(path, descriptions);
}

ProcessDescription LookupDescription(const QString& path, IniFile& descriptions)
{
    QString value;
    const auto below = [&path](const QString& dir) {
        return path.left(dir.size()).compare(dir, Qt::CaseInsensitive) == 0;
    };
    const QString sysDir = GetSysDir();
    const QString winDir = GetWinDir();
    // The system directory is tested first because it lies inside the Windows one and must win.
    // For example, "/usr/bin/bash" looks up "bash" under sysdir.
    if (below(sysDir))
        value = descriptions.value(QStringLiteral("sysdir"), path.mid(sysDir.size() + 1));
    else if (below(winDir))
        value = descriptions.value(QStringLiteral("windir"), path.mid(winDir.size() + 1));
    if (value.isEmpty())
        return {};
    // The first two characters are the level and the text after the third is the remark; the kind
    // is always "系统".
    return {QStringLiteral("系统"), value.left(2), value.mid(3)};
}
