/*
 * Reads the values of the settings key under HKCU through platform::Registry and turns them into
 * text, numbers or flags, each falling back to a given default.
 */
#include "traffic/usersettings.h"

#include "traffic/vbformat.h"

#include <cmath>
#include <cstring>

QString UserSettings::GetSetting(const QString& key, const QString& def) const
{
    const std::optional<platform::RegValue> v =
        m_registry.value(platform::RegRoot::HKCU, kKeyPath, key);
    if (!v)
        return def;
    // A four-byte DWORD is shown as its unsigned decimal text; any other value is taken as UTF-8
    // bytes.
    if (v->type == platform::REG_DWORD && v->data.size() == 4) {
        quint32 n;
        std::memcpy(&n, v->data.constData(), 4);
        return QString::number(n);
    }
    return QString::fromUtf8(v->data);
}

double UserSettings::Connection() const
{
    return VbVal(GetSetting(QStringLiteral("Connection"), QStringLiteral("0")));
}

double UserSettings::number(const QString& key, double def) const
{
    // Unlike VbVal, the whole trimmed text must be a number: "12px" or an infinite value gives the
    // default.
    const QString text = GetSetting(key, QString()).trimmed();
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok && std::isfinite(v) ? v : def;
}

bool UserSettings::truth(const QString& key, bool def) const
{
    const QString text = GetSetting(key, QString()).trimmed();
    // "True" or "False" in any case, otherwise a number: "0" is false, "2" true, and "yes" gives
    // the default.
    if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? v != 0 : def;
}

int SelectConnectionIndex(double c, int entries, int slack)
{
    if (entries <= 0 || std::isnan(c))
        return -1;
    // With 3 entries and slack 1, c = 2.5 gives 3.5 > 3, so the first entry; c = 1.5 gives 2.5 ≤ 3
    // and rounds to 2.
    if (c + slack > entries)
        return 0;
    const double index = RoundHalfEven(c);
    return index < 0 ? -1 : int(index);
}
