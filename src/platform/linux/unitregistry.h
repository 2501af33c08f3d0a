#pragma once

#include "platform/registry.h"
#include "platform/servicemanager.h"

#include <QHash>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

// The services key below HKLM, one sub key per service.
inline const QString ServicesKeyPath = QStringLiteral("System\\CurrentControlSet\\Services");

// Where systemd keeps its unit files, in the order in which the first of a name wins.
QStringList defaultUnitDirs();

// One unit file found: its service name (the file name without ".service") and its path.
struct UnitFileEntry {
    QString name;
    QByteArray path;  // as the file system spells it
};

// Whether systemd takes `file` as the name of a service unit file: letters, digits and
// ":-_.\@" before ".service", not beginning with "@", at most 255 bytes in all.
bool isValidServiceFileName(QByteArrayView file);

// The `*.service` files of `dirs`, the first of a name winning, in name order (upper and lower
// case alike, as the registry orders sub keys). A folder reached twice (a merged /usr) counts
// once; sub folders (drop-in and .wants folders) are not units, nor are files whose names
// systemd refuses, nor links that give a unit of these folders another name (aliases).
std::vector<UnitFileEntry> findUnitFiles(const QStringList& dirs);

// What the services key shows of one unit file.
struct UnitFileInfo {
    bool readable = false;  // false: a key without values
    bool masked = false;    // linked to /dev/null or empty
    QString description;    // the last `Description=` of [Unit]; empty when none
    std::optional<QString> user;  // the last `User=` of [Service]; unset or empty: none
};

// Reads a unit file as systemd does: a BOM, CR LF, comments, continuation lines, and the last
// of a repeated key. Only regular files are read, and at most a few megabytes of them.
UnitFileInfo readUnitFile(const QByteArray& path);
UnitFileInfo parseUnitFile(QByteArrayView text);

// The values of a service key: "Description" when there is one, and "ObjectName" (the user, or
// "LocalSystem") unless the unit is a template, masked or unreadable.
std::vector<RegValue> unitValues(const QString& name, const UnitFileInfo& info);

// A registry whose HKLM System\CurrentControlSet\Services is made from systemd's unit files,
// read-only; everything else goes to the wrapped store. Between beginReadBatch() and the end
// of the batch the folders are listed once and each unit file is read once.
class UnitRegistry final : public Registry {
public:
    explicit UnitRegistry(std::unique_ptr<Registry> inner, QStringList unitDirs = defaultUnitDirs(),
                          std::function<bool()> isAdmin = effectiveUserIsRoot);
    ~UnitRegistry() override;
    Q_DISABLE_COPY_MOVE(UnitRegistry)

    bool createKey(RegRoot root, const QString& path) override;
    bool keyExists(RegRoot root, const QString& path) override;
    bool deleteKey(RegRoot root, const QString& path) override;
    bool setValue(RegRoot root, const QString& path, const QString& name, int type,
                  const QByteArray& data) override;
    std::optional<RegValue> value(RegRoot root, const QString& path, const QString& name) override;
    std::vector<RegValue> values(RegRoot root, const QString& path) override;
    QStringList subKeys(RegRoot root, const QString& path) override;
    bool deleteValue(RegRoot root, const QString& path, const QString& name) override;
    bool fullAccess(RegRoot root, const QString& path) override;
    void beginReadBatch() override;
    void endReadBatch() override;
    // Writes kept for later and outside changes are the wrapped store's.
    bool hasPendingWrites() const override { return m_inner->hasPendingWrites(); }
    void poll() override { m_inner->poll(); }
    bool storeKeptWrites(int waitMs) override { return m_inner->storeKeptWrites(waitMs); }
    KernelLock::Result lockFile(QString* error) override { return m_inner->lockFile(error); }
    quint64 generation() const override { return m_inner->generation(); }
    QString filePath() const override { return m_inner->filePath(); }
    RegistryDamage damage() const override { return m_inner->damage(); }
    bool readOnly() const override { return m_inner->readOnly(); }
    bool waitingForFile() const override { return m_inner->waitingForFile(); }
    QString keptWritesCause() const override { return m_inner->keptWritesCause(); }
    void shutDown() override { m_inner->shutDown(); }

private:
    struct Snapshot;
    struct Place;
    Place locate(RegRoot root, const QString& path) const;
    Snapshot& snapshot();
    std::vector<RegValue> unitValuesAt(Snapshot& s, int index);
    QStringList withVirtualKey(RegRoot root, const QString& path, const QString& child);

    std::unique_ptr<Registry> m_inner;
    QStringList m_dirs;
    std::function<bool()> m_isAdmin;
    int m_batchDepth = 0;
    std::unique_ptr<Snapshot> m_snapshot;  // kept only inside a batch
};

}  // namespace platform
