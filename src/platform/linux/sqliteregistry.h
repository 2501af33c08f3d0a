#pragma once

#include "platform/linux/filechangewatch.h"
#include "platform/registry.h"

#include <deque>
#include <functional>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

// How far the log beside a store had been moved into the file: its salts and the frames
// moved.
struct CheckpointMark {
    unsigned char salt[8] = {};
    quint32 backfill = 0;
    bool operator==(const CheckpointMark&) const = default;
};

// The registry as one SQLite file (WAL, every write synchronous). A file that is not a database
// is left untouched: reads give nothing and writes fail.
//
// No call waits long for another program that holds the file: a write that cannot be stored
// at once is kept, in order, and retried by poll(); reads see kept writes meanwhile. A file
// deleted or replaced under the open connection is noticed (the path names another inode, or
// none) and opened again, or created, before the next write. Once locked (lockFile) the
// store takes the kernel lock on each file it opens under that name before it uses it; a file
// that another process holds so is only read, and writes are kept until that process ends.
class SqliteRegistry final : public Registry {
public:
    explicit SqliteRegistry(const QString& path);
    ~SqliteRegistry() override;
    Q_DISABLE_COPY_MOVE(SqliteRegistry)

    // How long one write may wait for another program's lock, and how often kept writes are
    // tried again.
    static constexpr int kBusyMs = 40;
    static constexpr int kRetryMs = 1000;

    // The clock that times retries (milliseconds, any origin, never going back); tests set
    // their own, so that a retry falls due when they say and not when the machine gets there.
    void setClock(std::function<qint64()> nowMs)
    {
        m_now = std::move(nowMs);
        m_lastTry = m_now();
    }

    // Whether reads are served (from the file, or from the copy kept while it is damaged).
    bool isOpen() const { return m_db != nullptr; }
    const QString& path() const { return m_path; }
    int pendingWriteCount() const { return int(m_pending.size()); }
    // How many times the whole file has been read through to check it.
    int wholeFileChecks() const { return m_wholeFileChecks; }

    bool createKey(RegRoot root, const QString& path) override;
    bool keyExists(RegRoot root, const QString& path) override;
    bool deleteKey(RegRoot root, const QString& path) override;
    bool setValue(RegRoot root, const QString& path, const QString& name, int type,
                  const QByteArray& data) override;
    std::optional<RegValue> value(RegRoot root, const QString& path, const QString& name) override;
    std::vector<RegValue> values(RegRoot root, const QString& path) override;
    QStringList subKeys(RegRoot root, const QString& path) override;
    bool deleteValue(RegRoot root, const QString& path, const QString& name) override;
    void beginReadBatch() override;
    void endReadBatch() override;
    bool hasPendingWrites() const override { return !m_pending.empty(); }
    void poll() override;
    bool storeKeptWrites(int waitMs) override;
    KernelLock::Result lockFile(QString* error) override;
    quint64 generation() const override { return m_generation; }
    // Whether another process holds the file that has the name now.
    bool heldElsewhere() const { return m_heldElsewhere; }
    QString filePath() const override { return m_path; }
    RegistryDamage damage() const override { return m_damage; }
    QString keptWritesCause() const override;
    bool readOnly() const override { return m_db && !m_onCopy && m_readOnly; }
    bool waitingForFile() const override { return !m_db && m_openBusy; }
    void shutDown() override;
    // Pages of the log past which poll() moves the log into the file (once it is checked).
    static constexpr int kCheckpointFrames = 1000;

private:
    struct Op {
        enum Kind { CreateKey, SetValue, DeleteValue, DeleteKey } kind;
        RegRoot root;
        QString path;  // normalised
        QString name;
        int type = REG_SZ;
        QByteArray data;
    };

    bool open();
    void close();
    // The file cannot be read as the store: reads go to the copy of what it last held.
    void enterDamage(RegistryDamage damage);
    // Keeps a copy, in memory, of what the file holds now.
    void refreshCopy();
    // Whether the file itself (not its log) changed since it was last looked at, and then
    // whether it is still the store.
    void checkFileStillSound();
    void prepareStatements();
    bool fileReplaced() const;
    void reopenIfReplaced();
    void reopen();
    // Remembers which log and index files are this store's.
    void noteSideFiles();
    bool retryDue() const;
    // One write in its own transaction; false when the store did not take it.
    bool apply(const Op& op, bool* changed);
    // Stores the write, or keeps it when the store does not take it (or older ones wait).
    bool write(Op op, bool* changed = nullptr);
    // Stores the kept writes; `waitMs` (>= 0) is how long it may wait for the file in all.
    void flushPending(int waitMs = -1);
    // Takes the lock on the file that has the name now, before it is opened.
    void lockNamedFile();
    // Reads as they would be once the kept writes are stored.
    std::optional<RegValue> pendingValue(RegRoot root, const QString& path, const QString& name,
                                         bool* decided) const;
    void applyPending(RegRoot root, const QString& path, std::vector<RegValue>& values) const;
    void checkDataVersion();
    // Whether the log holds only what SQLite wrote there: every frame a reader may take is
    // whole. A log written over by another program would otherwise go into the file.
    RegistryDamage checkLog();

    void openSnapshot();
    void closeSnapshot();
    enum Stmt { InsertKey, KeyExists, SetValue, GetValue, ListValues, ListKeys, DeleteValue,
                DeleteKeyVals, DeleteKey, CountSubKeys, Begin, Commit, Rollback, BeginRead,
                DataVersion, StmtCount };
    sqlite3_stmt* stmt(Stmt which);
    bool insertKeyChain(RegRoot root, const QString& path);
    bool transaction(const std::function<bool()>& body);

    QString m_path;
    sqlite3* m_db = nullptr;
    quint64 m_dev = 0;
    quint64 m_ino = 0;
    struct FileId {
        quint64 dev = 0;
        quint64 ino = 0;
    };
    FileId m_side[2];  // the "-wal" and "-shm" files
    std::deque<Op> m_pending;
    std::function<qint64()> m_now;
    qint64 m_lastTry = 0;       // when the kept writes (or an open) were last tried
    int m_lastError = 0;        // why the last write failed
    qint64 m_dataVersion = -1;
    quint64 m_generation = 0;
    int m_batchDepth = 0;
    bool m_snapshotOpen = false;
    sqlite3_stmt* m_stmts[StmtCount] = {};
    FileChangeWatch m_fileWatch{m_path};  // what poll() looks at first
    std::unique_ptr<KernelLock> m_lock;
    bool m_lockWanted = false;
    bool m_heldElsewhere = false;
    bool m_readOnly = false;        // the file is read here, and cannot be written
    bool m_openBusy = false;        // the last open met another program's transaction
    bool m_restoreCopy = false;     // the log was lost: the copy goes back into the file
    quint32 m_logFrames = 0;        // frames of the log that readers may take
    RegistryDamage m_damage;
    sqlite3* m_copy = nullptr;      // the last sound state of the file
    bool m_onCopy = false;          // m_db is m_copy
    quint64 m_copyGeneration = 0;   // m_generation when the copy was made
    struct FileStamp {
        quint64 ino = 0;
        qint64 size = -1;
        qint64 mtimeNs = 0;
        bool operator==(const FileStamp&) const = default;
    } m_soundStamp;                 // the file as it was when last found sound
    CheckpointMark m_checkpointSeen;  // the checkpoint that last explained a change
    int m_wholeFileChecks = 0;
    static FileStamp fileStamp(const QString& path);  // size -1: none
};

// Whether the pages that the last checkpoint moved from the log into the file at `path` read
// there as in the log, and the file's header is an SQLite one; `mark` receives where the
// checkpoint stands.
bool checkpointMatches(const QString& path, CheckpointMark* mark);

// Looks at the file at `path` without writing anything to or beside it: None when it is
// missing, empty, or a store of this program's layout (or of no tables yet); else what is
// wrong with it.
RegistryDamage checkRegistryFile(const QString& path);
// Looks at the log beside the file at `path` and at its index: damage when a frame that the
// index lets readers take is not whole (written over, cut short, another log); `frames`
// receives how many there are.
RegistryDamage checkWriteAheadLog(const QString& path, quint32* frames = nullptr);
// What is wrong with a registry file, in a few words.
QString damageText(const RegistryDamage& damage);

// Normalises a key path: "\" separators, no leading or trailing one, no empty parts.
QString normaliseKeyPath(const QString& path);

}  // namespace platform
