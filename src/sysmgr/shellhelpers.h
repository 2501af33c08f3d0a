#pragma once

// The small helpers through which the process lists reach the desktop shell, file icons, the
// system folders and the description file. None reports anything itself (but the recycle bin,
// which answers a failure with its own box, as the desktop would); a failure is the empty
// result.

#include "platform/fileid.h"

#include <QByteArray>
#include <QHash>
#include <QPixmap>
#include <QString>
#include <QtGlobal>

class AppContext;
class QIcon;
class QWidget;

// Moves the file to the desktop's trash; a failure shows an error box and leaves the file
// where it was. The bytes name the file exactly; the text is only shown. With `file`, only
// that very file moves: another one at the path now stays, and the box says it has changed.
void RecycleFile(AppContext& ctx, const QString& path);
void RecycleFile(AppContext& ctx, const QByteArray& native);
void RecycleFile(AppContext& ctx, const QByteArray& native, const platform::FileId& file);
// The box that says why a file could not be moved to the trash.
void RecycleFailed(AppContext& ctx, const QByteArray& native, const QString& reason);

// The file's icon from the desktop's icon theme (an executable's for a program), 16 px (small)
// or 32 px; none when the file does not exist or the theme has no picture for it.
QPixmap GetFileIcon(const QString& path, bool small);
QPixmap GetFileIcon(const QByteArray& native, bool small);
QPixmap IconToPicture(const QIcon& icon, bool small);

// The program's folder, ending in exactly one "/".
QString AppPath();
// The text before the path's last "/" ("/" itself for a file in the root); empty when the
// path holds no "/". The same of a path's bytes.
QString GetParentPath(const QString& path);
QByteArray GetParentPath(const QByteArray& native);

// The short size text of a byte count: "532 bytes", "1.30 KB", "22.9 KB", "2.28 MB".
QString FormatByteSize(quint64 count);
// The text less one NUL at its end.
QString TrimNullChar(const QString& text);

// The value of `key` in `[section]` of an INI file (names without case, the first match),
// at most 254 bytes of the locale's character set; empty when anything is missing.
QString ReadIni(const QString& section, const QString& key, const QString& fileName);

// An INI file read as ReadIni reads it, kept between look-ups: the file is read again only
// when another file, or another size or time, is found at its name. A list asks it once per
// new row, so the file must not be read at each. Only its first kBound bytes are read (whole
// lines): a description file is small, and a large one would hold the list and the memory.
class IniFile {
public:
    static constexpr qint64 kBound = 1 << 20;

    explicit IniFile(QString fileName = {}) : m_fileName(std::move(fileName)) {}
    const QString& fileName() const { return m_fileName; }
    QString value(const QString& section, const QString& key);

private:
    void refresh();

    QString m_fileName;
    bool m_read = false;  // m_values holds the file of the identity below
    quint64 m_dev = 0, m_ino = 0;
    qint64 m_size = -1, m_mtimeNs = 0, m_ctimeNs = 0;
    QHash<QString, QString> m_values;  // "section\nkey", both case-folded
};

// Asks the file manager for the file's properties window. False when the request could not
// be sent; whether a file manager answers is not waited for.
bool ShowFileProperties(const QString& path, QWidget* owner);
bool ShowFileProperties(const QByteArray& native, QWidget* owner);

// The folders that stand in for the system and Windows directories.
QString GetSysDir();
QString GetWinDir();

// The image path of a process as the lists use it. The kernel names the file itself: a
// leading "\SystemRoot\" (any case) stands for the Windows directory, and nothing else of the
// path is changed ("\" and "?" are characters of names like any other).
QString CheckPath(const QString& PathStr);

// What the description file says of an image path: "系统", the level and the remark, or
// three empty texts.
struct ProcessDescription {
    QString kind;
    QString level;
    QString remark;
};
ProcessDescription LookupDescription(const QString& path, const QString& descriptionFile);
ProcessDescription LookupDescription(const QString& path, IniFile& descriptions);
