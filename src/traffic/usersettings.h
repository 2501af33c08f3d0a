#pragma once

// The per-user settings section "Setting" of the application, read only: a key of its own
// under HKEY_CURRENT_USER. Each read has a default, used also when the stored text cannot be
// read as what the setting needs.

#include "platform/registry.h"

#include <QString>

class UserSettings final {
public:
    static inline const QString kKeyPath = QStringLiteral("Software\\SorvantaV3.1\\Setting");

    explicit UserSettings(platform::Registry& registry) : m_registry(registry) {}

    // The stored text, or `def` when the value is missing.
    QString GetSetting(const QString& key, const QString& def) const;

    // Position (from 0) of the interface to select: the number at the start of the text.
    double Connection() const;
    // Window edges in twips; the default when the text is not a number.
    double Left(double def) const { return number(QStringLiteral("Left"), def); }
    double Top(double def) const { return number(QStringLiteral("Top"), def); }
    bool SystemTrayIconType() const { return truth(QStringLiteral("System tray icon type"), true); }
    bool LogToDatabase() const { return truth(QStringLiteral("Log to database"), false); }

private:
    double number(const QString& key, double def) const;
    bool truth(const QString& key, bool def) const;

    platform::Registry& m_registry;
};

// The entry to select among `entries` for a stored position c: none (-1) without entries;
// the first when c + slack is greater than the number of entries; otherwise c rounded to the
// nearest whole number (a half to the even one), none when that is negative. The load tests
// with a slack of 1, the panel's rebuild with 50.
int SelectConnectionIndex(double c, int entries, int slack);
