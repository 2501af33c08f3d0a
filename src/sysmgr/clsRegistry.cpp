#include "sysmgr/clsRegistry.h"

#include "platform/ansicodec.h"

#include <QLocale>

#include <cmath>
#include <limits>

using platform::RegRoot;

namespace {

// The ANSI functions' buffers: value data of 255 bytes, names of 254 characters and a NUL.
constexpr qsizetype kDataBuffer = 255;
constexpr qsizetype kNameChars = 254;

// Runs one operation under its error trap: a failure of the operation's own steps is raised
// as the operation's numbered error.
template <class F>
auto trapped(int number, const char* operation, F body) -> decltype(body())
{
    try {
        return body();
    } catch (const clsRegistryError&) {
        throw;
    } catch (const std::exception&) {
        throw clsRegistryError(number, QLatin1String(operation));
    }
}

[[noreturn]] void raise(int number, const char* operation)
{
    throw clsRegistryError(number, QLatin1String(operation));
}

qsizetype ansiSize(const QString& text)
{
    return platform::ansiCodec().fromUnicode(text).size();
}

// The key's path below its root; false when there is nothing to open: another machine (no
// remote registry here) or a name that still begins with a backslash (only one is dropped).
bool keyPath(const QString& KeyName, const QString& ComputerName, QString& path)
{
    if (!ComputerName.isEmpty())
        return false;
    path = KeyName;
    if (path.startsWith(QLatin1Char('\\')))
        path.remove(0, 1);
    return !path.startsWith(QLatin1Char('\\'));
}

// Opens the key with full access: true with its path when that is allowed.
bool openKey(platform::Registry& reg, RegRoot root, const QString& KeyName, const QString& ComputerName,
             QString& path)
{
    return keyPath(KeyName, ComputerName, path) && reg.fullAccess(root, path);
}

// The name at `index` of an enumeration, when it fits the name buffer.
QString nameAt(const QStringList& names, int index)
{
    if (index < 0 || index >= names.size() || ansiSize(names.at(index)) > kNameChars)
        return QString();
    return names.at(index);
}

// The size of the value's data as the ANSI functions count it: a text in the locale's
// character set with its terminating NUL.
qsizetype dataSize(const platform::RegValue& v)
{
    if (v.type != platform::REG_SZ)
        return v.data.size();
    const QByteArray ansi = platform::ansiCodec().fromUnicode(QString::fromUtf8(v.data));
    return ansi.size() + (ansi.endsWith('\0') ? 0 : 1);
}

// Up to four bytes, least significant first, into a 32-bit number.
quint32 littleEndian(const QByteArray& data)
{
    quint32 n = 0;
    for (qsizetype i = 0; i < data.size() && i < 4; ++i)
        n |= quint32(quint8(data[i])) << (8 * i);
    return n;
}

bool variantText(const QVariant& v, QString& out)
{
    if (!v.isValid()) {
        out.clear();
        return true;
    }
    switch (v.metaType().id()) {
    case QMetaType::Bool: out = v.toBool() ? QStringLiteral("True") : QStringLiteral("False"); return true;
    case QMetaType::Double:
    case QMetaType::Float: out = QString::number(v.toDouble(), 'g', 15); return true;
    case QMetaType::UChar: out = QString::number(v.value<quint8>()); return true;
    case QMetaType::Char:
    case QMetaType::SChar: out = QString::number(v.value<qint8>()); return true;
    default: break;
    }
    if (!v.canConvert<QString>())
        return false;
    out = v.toString();
    return true;
}

// A whole number as a conversion to a 32-bit one would give it: halves go to the even
// neighbour, texts are read as numbers, true is -1.
bool variantWhole(const QVariant& v, qint64& out)
{
    double d = 0;
    if (!v.isValid()) {
        out = 0;
        return true;
    }
    switch (v.metaType().id()) {
    case QMetaType::Bool: out = v.toBool() ? -1 : 0; return true;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Char:
    case QMetaType::SChar: out = v.toLongLong(); return true;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar: {
        const qulonglong u = v.toULongLong();
        if (u > qulonglong(std::numeric_limits<qint64>::max()))
            return false;
        out = qint64(u);
        return true;
    }
    case QMetaType::Double:
    case QMetaType::Float: d = v.toDouble(); break;
    case QMetaType::QString: {
        const QString t = v.toString().trimmed();
        bool ok = false;
        d = QLocale::system().toDouble(t, &ok);
        if (!ok)
            d = QLocale::c().toDouble(t, &ok);
        if (!ok)
            return false;
        break;
    }
    default: return false;
    }
    if (!std::isfinite(d))
        return false;
    d = std::nearbyint(d);  // the default rounding: halves to even
    if (d < -9.2e18 || d > 9.2e18)
        return false;
    out = qint64(d);
    return true;
}

}  // namespace

QString RegValueText(const QVariant& value)
{
    if (!value.isValid())
        return QString();
    QString text;
    return variantText(value, text) ? text : QString();
}

bool clsRegistry::SetValue(RegRoot PredefinedKey, const QString& KeyName, const QString& ValueName,
                           const QVariant& Value, const QString& ComputerName)
{
    return trapped(ErrSetValue, "SetValue", [&] {
        QString path;
        if (!openKey(m_reg, PredefinedKey, KeyName, ComputerName, path))
            raise(ErrSetValue, "SetValue");
        const std::optional<platform::RegValue> probe = m_reg.value(PredefinedKey, path, ValueName);
        const int type = probe && dataSize(*probe) <= kDataBuffer ? probe->type : platform::REG_NONE;
        if (type == platform::REG_NONE || type == platform::REG_SZ) {
            QString text;
            if (!variantText(Value, text))
                raise(ErrSetValue, "SetValue");
            m_reg.setValue(PredefinedKey, path, ValueName, platform::REG_SZ, text.toUtf8());
        } else if (type == platform::REG_DWORD) {
            qint64 n = 0;
            if (!variantWhole(Value, n) || n < std::numeric_limits<qint32>::min()
                || n > std::numeric_limits<qint32>::max())
                raise(ErrSetValue, "SetValue");
            const quint32 u = quint32(qint32(n));
            QByteArray data(4, '\0');
            for (int i = 0; i < 4; ++i)
                data[i] = char((u >> (8 * i)) & 0xFF);
            m_reg.setValue(PredefinedKey, path, ValueName, platform::REG_DWORD, data);
        } else if (type == platform::REG_BINARY) {
            // One byte, so that the value reads back as the number written.
            qint64 n = 0;
            if (!variantWhole(Value, n) || n < 0 || n > 255)
                raise(ErrSetValue, "SetValue");
            m_reg.setValue(PredefinedKey, path, ValueName, platform::REG_BINARY,
                           QByteArray(1, char(n)));
        }
        // Values of other types are left as they are.
        return true;
    });
}

QVariant clsRegistry::GetValue(RegRoot PredefinedKey, const QString& KeyName,
                               const QString& ValueName, const QString& ComputerName)
{
    return trapped(ErrGetValue, "GetValue", [&]() -> QVariant {
        // The open and the read see one state of the store: a part made from files on disk
        // is then read once, not once for each.
        platform::RegistryReadBatch batch(m_reg);
        QString path;
        if (!openKey(m_reg, PredefinedKey, KeyName, ComputerName, path))
            return {};
        const std::optional<platform::RegValue> v = m_reg.value(PredefinedKey, path, ValueName);
        if (!v || dataSize(*v) > kDataBuffer)
            return {};
        switch (v->type) {
        case platform::REG_SZ: {
            QString text = QString::fromUtf8(v->data);
            const qsizetype nul = text.indexOf(QChar(0));
            if (nul >= 0)
                text.truncate(nul);
            return text;
        }
        case platform::REG_DWORD:
            if (v->data.size() > 4)
                return QVariant::fromValue(qint16(0));
            return QVariant::fromValue(qint32(littleEndian(v->data)));
        case platform::REG_BINARY: {
            if (v->data.size() > 4)
                return QVariant::fromValue(qint16(0));
            const quint32 n = littleEndian(v->data);
            if (n > 255)
                raise(ErrGetValue, "GetValue");
            return QVariant::fromValue(quint8(n));
        }
        default: return {};
        }
    });
}

QString clsRegistry::ListSubKey(RegRoot PredefinedKey, const QString& KeyName, int Index,
                                const QString& ComputerName)
{
    return trapped(ErrListSubKey, "ListSubKey", [&] {
        platform::RegistryReadBatch batch(m_reg);
        QString path;
        if (!openKey(m_reg, PredefinedKey, KeyName, ComputerName, path))
            return QString();
        return nameAt(m_reg.subKeys(PredefinedKey, path), Index);
    });
}

bool clsRegistry::DeleteValue(RegRoot PredefinedKey, const QString& KeyName,
                              const QString& ValueName, const QString& ComputerName)
{
    return trapped(ErrDeleteValue, "DeleteValue", [&] {
        QString path;
        return openKey(m_reg, PredefinedKey, KeyName, ComputerName, path)
               && m_reg.deleteValue(PredefinedKey, path, ValueName);
    });
}

bool clsRegistry::CreateKey(RegRoot PredefinedKey, const QString& KeyName, const QString& ComputerName)
{
    return trapped(ErrCreateKey, "CreateKey", [&] {
        QString path;
        return keyPath(KeyName, ComputerName, path) && m_reg.createKey(PredefinedKey, path)
               && m_reg.fullAccess(PredefinedKey, path);
    });
}

bool clsRegistry::DeleteKey(RegRoot PredefinedKey, const QString& KeyName, const QString& ComputerName)
{
    return trapped(ErrDeleteKey, "DeleteKey", [&] {
        QString path;
        return keyPath(KeyName, ComputerName, path) && m_reg.deleteKey(PredefinedKey, path);
    });
}

QString clsRegistry::ListSubValue(RegRoot PredefinedKey, const QString& KeyName, int Index,
                                  const QString& ComputerName)
{
    return trapped(ErrListSubValue, "ListSubValue", [&] {
        platform::RegistryReadBatch batch(m_reg);
        QString path;
        if (!openKey(m_reg, PredefinedKey, KeyName, ComputerName, path))
            return QString();
        QStringList names;
        for (const platform::RegValue& v : m_reg.values(PredefinedKey, path))
            names.append(v.name);
        return nameAt(names, Index);
    });
}

bool clsRegistry::KeyExists(RegRoot PredefinedKey, const QString& KeyName, const QString& ComputerName)
{
    return trapped(ErrKeyExists, "KeyExists", [&] {
        QString path;
        return openKey(m_reg, PredefinedKey, KeyName, ComputerName, path);
    });
}
