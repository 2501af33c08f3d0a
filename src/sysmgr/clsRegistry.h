#pragma once

// A registry class over any root key: eight operations, each complete in itself, with the
// results of the registry's ANSI functions and numbered errors for failures of its own steps.

#include "platform/registry.h"

#include <QString>
#include <QVariant>

#include <exception>

// An error raised by clsRegistry: its number, the source "clsRegistry" and the operation's name.
class clsRegistryError final : public std::exception {
public:
    clsRegistryError(int number, QString description)
        : Number(number), Source(QStringLiteral("clsRegistry")), Description(std::move(description))
    {
    }
    const char* what() const noexcept override { return "clsRegistry"; }

    int Number;
    QString Source;
    QString Description;
};

// The numbers of the errors, one per operation.
enum clsRegistryErrorNumber : int {
    ErrSetValue = 11001,
    ErrGetValue = 11002,
    ErrListSubKey = 11003,
    ErrDeleteValue = 11004,
    ErrCreateKey = 11005,
    ErrDeleteKey = 11006,
    ErrListSubValue = 11007,
    ErrKeyExists = 11008,
};

// Every key is opened with full access, also for reading, so a key that the caller may only
// read counts as one that cannot be opened. `ComputerName` other than empty names a machine
// whose registry cannot be reached from here: the operation fails as with a key that cannot be
// opened. A key name loses one leading backslash; the empty name is the root itself.
class clsRegistry final {
public:
    explicit clsRegistry(platform::Registry& registry) : m_reg(registry) {}

    // True once the key is open, whatever the write's outcome; error 11001 when it cannot be
    // opened or `Value` does not fit the existing value's type.
    bool SetValue(platform::RegRoot PredefinedKey, const QString& KeyName, const QString& ValueName,
                  const QVariant& Value, const QString& ComputerName = {});
    // Invalid (empty), a QString, a quint8 (REG_BINARY), a qint16 zero (a failed number read)
    // or a qint32 (REG_DWORD). Error 11002 for a REG_BINARY value above 255.
    QVariant GetValue(platform::RegRoot PredefinedKey, const QString& KeyName,
                      const QString& ValueName, const QString& ComputerName = {});
    // The name at `Index` (from 0); "" past the last and on any failure.
    QString ListSubKey(platform::RegRoot PredefinedKey, const QString& KeyName, int Index,
                       const QString& ComputerName = {});
    bool DeleteValue(platform::RegRoot PredefinedKey, const QString& KeyName,
                     const QString& ValueName, const QString& ComputerName = {});
    // True when the key was created or already existed (and may be opened with full access).
    bool CreateKey(platform::RegRoot PredefinedKey, const QString& KeyName,
                   const QString& ComputerName = {});
    bool DeleteKey(platform::RegRoot PredefinedKey, const QString& KeyName,
                   const QString& ComputerName = {});
    QString ListSubValue(platform::RegRoot PredefinedKey, const QString& KeyName, int Index,
                         const QString& ComputerName = {});
    bool KeyExists(platform::RegRoot PredefinedKey, const QString& KeyName,
                   const QString& ComputerName = {});

private:
    platform::Registry& m_reg;
};

// A result of GetValue as a text: empty for the empty result, numbers in decimal.
QString RegValueText(const QVariant& value);
