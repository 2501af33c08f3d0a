#include "platform/linux/runkeymirror.h"

#include "platform/linux/sqliteregistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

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

bool RunKeyMirror::mirror(const QString& command)
{
    const QString file = autostartFile();
    // A blank value is the program's "off".
    if (command.trimmed().isEmpty())
        return !QFileInfo::exists(file) || QFile::remove(file);

    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return false;
    // The entry is written beside and renamed into place; a name held by something other than
    // a regular file (a FIFO, a link to a device) is not the desktop's entry and is left alone.
    struct stat st {};
    if (::stat(QFile::encodeName(file).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return false;
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Sorvanta\n"
                                         "Exec=%1\n"
                                         "Terminal=false\n")
                              .arg(desktopExecQuote(command));
    out.write(entry.toUtf8());
    return out.commit();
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
    if (!m_inner->setValue(root, path, name, type, data))
        return false;
    if (!isRunDefault(root, path, name) || type != REG_SZ)
        return true;
    // The program's own writes carry no terminating zero; one from outside would.
    QByteArray text = data;
    while (text.endsWith('\0'))
        text.chop(1);
    return mirror(QString::fromUtf8(text));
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
    const bool ok = m_inner->deleteValue(root, path, name);
    if (ok && isRunDefault(root, path, name))
        mirror(QString());
    return ok;
}

}  // namespace platform
