#pragma once

#include "platform/registry.h"
#include "platform/runkey.h"

#include <functional>
#include <memory>
#include <optional>

namespace platform {

// A registry that also makes the Run key's default value work on a Linux desktop: writing it
// writes the XDG autostart entry "sorvanta.desktop" that starts the path it names; a blank
// value (or deleting it) removes the entry. The entry is written beside and renamed into
// place, so a link in its place is never followed: such an entry (or a FIFO, or a folder that
// another user can change) is left alone and the write fails. Everything else passes straight
// through.
class RunKeyMirror final : public Registry {
public:
    // `autostartDir` empty: $XDG_CONFIG_HOME/autostart (default ~/.config/autostart), looked
    // up at each write.
    explicit RunKeyMirror(std::unique_ptr<Registry> inner, QString autostartDir = {});

    bool createKey(RegRoot root, const QString& path) override;
    bool keyExists(RegRoot root, const QString& path) override;
    bool deleteKey(RegRoot root, const QString& path) override;
    // The Run value is stored only once its autostart entry is written (or removed); false
    // when either fails, so that nobody is told autorun is on when it is not.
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
    // The entry that starts `command`; none for a blank one.
    static std::optional<QByteArray> entryFor(const QString& command);
    // The entry as it is, when it is a regular file of its own size; none otherwise.
    std::optional<QByteArray> currentEntry() const;
    // Puts `content` in place as the entry, or removes the entry for none.
    bool writeEntry(const std::optional<QByteArray>& content);
    // The entry first, then `store`; when that fails, the entry as it was.
    bool mirrorThenStore(const std::optional<QByteArray>& content, const std::function<bool()>& store);

    std::unique_ptr<Registry> m_inner;
    QString m_autostartDir;
};

// The Exec line's form of one program path: quoted as one argument, with the escapes of a
// desktop entry's string value applied on top, so no launcher splits or expands it.
QString desktopExecQuote(const QString& path);

}  // namespace platform
