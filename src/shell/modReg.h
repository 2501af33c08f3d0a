#pragma once

// The registry string store: the only way to the program's settings and rule lists.
// Every call is complete in itself. A write the registry cannot take at once (another program
// holds it, the file is read-only, the disk is full) returns false and is kept by the store,
// which reads it back meanwhile and stores it once the file accepts writes again.

#include "platform/registry.h"

#include <QString>
#include <QStringList>

class QListWidget;

inline constexpr platform::RegRoot HKEY_LOCAL_MACHINE = platform::RegRoot::HKLM;
inline constexpr platform::RegRoot HKEY_CURRENT_USER = platform::RegRoot::HKCU;

// The settings key and its sub keys.
inline const QString SettingsKey = QStringLiteral("SOFTWARE\\Ombrix\\Quendal");
inline const QString OptionsKey = SettingsKey + QStringLiteral("\\options");
inline const QString BlockIpKey = SettingsKey + QStringLiteral("\\block\\ip");
inline const QString BlockRemotePortKey = SettingsKey + QStringLiteral("\\block\\rp");
inline const QString BlockLocalPortKey = SettingsKey + QStringLiteral("\\block\\lp");

// A value's data as text, less a terminating zero written from outside.
QString RegDataText(const QByteArray& data);

// Stores `data` as the text value `name`, creating the key and its parents. True when stored.
bool SaveRegString(platform::Registry& reg, platform::RegRoot root, const QString& keyPath,
                   const QString& name, const QString& data);

// The data of the value named exactly `name` (upper and lower case differ), whatever its
// type; "" when the key or the value is missing.
QString GetRegString(platform::Registry& reg, platform::RegRoot root, const QString& keyPath,
                     const QString& name);

// Appends the name of every value whose data equals `match` exactly, in enumeration order.
void LoadRegList(platform::Registry& reg, platform::RegRoot root, const QString& keyPath,
                 QStringList& list, const QString& match);
void LoadRegList(platform::Registry& reg, platform::RegRoot root, const QString& keyPath,
                 QListWidget* list, const QString& match);

// Deletes the value; a missing key is created (empty). Reports nothing.
void DeleteRegValue(platform::Registry& reg, platform::RegRoot root, const QString& keyPath,
                    const QString& name);

// What is wrong with a registry file, in the words of the program's boxes.
QString RegistryDamageText(const platform::RegistryDamage& damage);
// The box that stops a start over a registry file that cannot be read as the store: the file,
// what is wrong with it, and how to get going again.
QString DamagedRegistryPrompt(const QString& path, const platform::RegistryDamage& damage);
