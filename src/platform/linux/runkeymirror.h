#pragma once

#include "platform/registry.h"
#include "platform/runkey.h"

#include <memory>

namespace platform {

// A registry that also makes the Run key's default value work on a Linux desktop: writing it
// writes the XDG autostart entry "sorvanta.desktop" that starts the path it names; a blank
// value (or deleting it) removes the entry. Everything else passes straight through.
class RunKeyMirror final : public Registry {
public:
    // `autostartDir` empty: $XDG_CONFIG_HOME/autostart (default ~/.config/autostart), looked
    // up at each write.
    explicit RunKeyMirror(std::unique_ptr<Registry> inner, QString autostartDir = {});

    bool createKey(RegRoot root, const QString& path) override;
    bool keyExists(RegRoot root, const QString& path) override;
    bool deleteKey(RegRoot root, const QString& path) override;
    // False also when the value was stored but its autostart entry could not be written, so
    // that nobody is told autorun is on when it is not.
    bool setValue(RegRoot root, const QString& path, const QString& name, int type,
                  const QByteArray& data) override;
    std::optional<RegValue> value(RegRoot root, const QString& path, const QString& name) override;
    std::vector<RegValue> values(RegRoot root, const QString& path) override;
    QStringList subKeys(RegRoot root, const QString& path) override;
    bool deleteValue(RegRoot root, const QString& path, const QString& name) override;
    void beginReadBatch() override { m_inner->beginReadBatch(); }
    void endReadBatch() override { m_inner->endReadBatch(); }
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

    QString autostartFile() const;

private:
    bool mirror(const QString& command);

    std::unique_ptr<Registry> m_inner;
    QString m_autostartDir;
};

// The Exec line's form of one program path: quoted as one argument, with the escapes of a
// desktop entry's string value applied on top, so no launcher splits or expands it.
QString desktopExecQuote(const QString& path);

}  // namespace platform
