#pragma once

#include "platform/kernellock.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace platform {

// The two root keys the program uses.
enum class RegRoot { HKLM, HKCU };

// Value types as the Windows registry numbers them.
enum RegType : int { REG_NONE = 0, REG_SZ = 1, REG_BINARY = 3, REG_DWORD = 4 };

// Why a store's file cannot be read as the store. The file is then never written.
struct RegistryDamage {
    enum Kind {
        None,
        NotRegularFile,  // a folder, a FIFO, a device ...
        NotDatabase,     // not an SQLite file at all
        Corrupt,         // an SQLite file with damaged or missing pages
        OtherSchema,     // a sound SQLite file that holds other tables
        Unreadable,      // no right to read it, or the disk fails
        LogDamaged,      // its log (the "-wal" file beside it) was written over or cut short
    } kind = None;
    QString detail;  // the system's or SQLite's own words
};

struct RegValue {
    QString name;     // as first written (names compare without case)
    int type = REG_SZ;
    QByteArray data;  // REG_SZ as UTF-8 text, no terminating zero
};

// A hierarchical key/value store with the registry's semantics: key paths use "\" and no
// leading one, keys and value names compare without case, values enumerate in the order they
// were first written, sub keys in name order. Every call is complete in itself; a failure
// gives the empty result and never throws.
class Registry {
public:
    virtual ~Registry() = default;

    // Creates the key and every missing parent. False when the store cannot be written.
    virtual bool createKey(RegRoot root, const QString& path) = 0;
    virtual bool keyExists(RegRoot root, const QString& path) = 0;
    // Removes a key that has no sub keys, with its values.
    virtual bool deleteKey(RegRoot root, const QString& path) = 0;

    // Stores a value, creating the key and its parents; an existing value keeps its place.
    virtual bool setValue(RegRoot root, const QString& path, const QString& name, int type,
                          const QByteArray& data) = 0;
    // The value whose name equals `name` without regard to case.
    virtual std::optional<RegValue> value(RegRoot root, const QString& path, const QString& name) = 0;
    // All values of the key in enumeration order; empty when the key is missing.
    virtual std::vector<RegValue> values(RegRoot root, const QString& path) = 0;
    virtual QStringList subKeys(RegRoot root, const QString& path) = 0;
    virtual bool deleteValue(RegRoot root, const QString& path, const QString& name) = 0;

    // Whether this caller may open the key for reading and writing alike (the registry's full
    // access); false when the key is missing. A store that belongs to the user grants it for
    // every key it holds; a read-only part grants it only to an administrator.
    virtual bool fullAccess(RegRoot root, const QString& path) { return keyExists(root, path); }

    // Reads between these two calls may share one snapshot of the store, which makes many
    // lookups in a row cheaper. A write in between ends the shared snapshot first, so every
    // write is on disk when it returns and every later read sees it. Calls nest.
    virtual void beginReadBatch() = 0;
    virtual void endReadBatch() = 0;

    // Writes the store could not take (another program holds it, the file is read-only, the
    // disk is full) are kept in order and retried; until then every read sees them. A write
    // kept so returns false: the caller knows it is not stored yet.
    virtual bool hasPendingWrites() const = 0;
    // Once per poll: notices changes made from outside and a file that was deleted or
    // replaced, and retries the kept writes now and then. Never waits long for the file.
    virtual void poll() = 0;
    // One last try to store the kept writes, waiting up to `waitMs` for a program that holds
    // the file; true when none is left.
    virtual bool storeKeptWrites(int waitMs)
    {
        Q_UNUSED(waitMs);
        poll();
        return !hasPendingWrites();
    }
    // Holds the store's file for this process alone (a kernel lock), and from then on each
    // file that takes its name, before the store uses it: where another process holds that
    // one, nothing more is written to it. `error` tells what failed. A store without a file
    // of its own cannot be locked.
    virtual KernelLock::Result lockFile(QString* error)
    {
        if (error)
            *error = QStringLiteral("no file");
        return KernelLock::Result::Failed;
    }
    // The file the store keeps, for messages; empty when it has none.
    virtual QString filePath() const { return {}; }
    // Whether the file cannot be read as the store now. While so, reads give what was last
    // read from it, writes are kept, and nothing is written to or beside it.
    virtual RegistryDamage damage() const { return {}; }
    // Why writes are kept back (busy, read-only, full, damaged ...), in a few words; empty
    // when none are.
    virtual QString keptWritesCause() const { return {}; }
    // Whether the file can only be read here (a read-only folder or file system): rules act,
    // writes are kept.
    virtual bool readOnly() const { return false; }
    // Whether the file is not open yet because another program's transaction holds it; it is
    // opened, and its rules read, as soon as that ends.
    virtual bool waitingForFile() const { return false; }
    // At the end of the run: everything stored goes into the file itself, so that the file
    // alone holds it, and the file is let go.
    virtual void shutDown() {}
    // Grows whenever what a read would return may have changed: any write of this program
    // (stored or kept), a change from outside seen by poll(), a file opened again.
    virtual quint64 generation() const = 0;
};

// Keeps a read batch open for the lifetime of the scope.
class RegistryReadBatch {
public:
    explicit RegistryReadBatch(Registry& reg) : m_reg(reg) { m_reg.beginReadBatch(); }
    ~RegistryReadBatch() { m_reg.endReadBatch(); }
    RegistryReadBatch(const RegistryReadBatch&) = delete;
    RegistryReadBatch& operator=(const RegistryReadBatch&) = delete;

private:
    Registry& m_reg;
};

}  // namespace platform
