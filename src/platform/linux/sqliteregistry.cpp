#include "platform/linux/sqliteregistry.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_map>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

const char* rootName(RegRoot root)
{
    return root == RegRoot::HKLM ? "HKLM" : "HKCU";
}

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys (root TEXT NOT NULL,"
    "                   path TEXT NOT NULL COLLATE NOCASE,"
    "                   PRIMARY KEY (root, path));"
    "CREATE TABLE IF NOT EXISTS vals (root TEXT NOT NULL,"
    "                   path TEXT NOT NULL COLLATE NOCASE,"
    "                   name TEXT NOT NULL COLLATE NOCASE,"
    "                   type INTEGER NOT NULL,"
    "                   data BLOB,"
    "                   PRIMARY KEY (root, path, name));";

const char* const kSql[] = {
    /* InsertKey */ "INSERT OR IGNORE INTO keys(root, path) VALUES(?1, ?2)",
    /* KeyExists */ "SELECT 1 FROM keys WHERE root = ?1 AND path = ?2",
    /* SetValue */
    "INSERT INTO vals(root, path, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(root, path, name) DO UPDATE SET type = excluded.type, data = excluded.data",
    /* GetValue */ "SELECT name, type, data FROM vals WHERE root = ?1 AND path = ?2 AND name = ?3",
    /* ListValues */
    "SELECT name, type, data FROM vals WHERE root = ?1 AND path = ?2 ORDER BY rowid",
    /* ListKeys */ "SELECT path FROM keys WHERE root = ?1",
    /* DeleteValue */ "DELETE FROM vals WHERE root = ?1 AND path = ?2 AND name = ?3",
    /* DeleteKeyVals */ "DELETE FROM vals WHERE root = ?1 AND path = ?2",
    /* DeleteKey */ "DELETE FROM keys WHERE root = ?1 AND path = ?2",
    /* CountSubKeys */
    "SELECT count(*) FROM keys WHERE root = ?1 AND substr(path, 1, length(?2) + 1) = ?2 || '\\'",
    /* Begin */ "BEGIN IMMEDIATE",
    /* Commit */ "COMMIT",
    /* Rollback */ "ROLLBACK",
    /* BeginRead */ "BEGIN DEFERRED",
    /* DataVersion */ "PRAGMA data_version",
};
static_assert(std::size(kSql) == 15);

void bindText(sqlite3_stmt* s, int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(s, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

// Runs a statement that returns no rows; true when it completed.
bool exec(sqlite3_stmt* s)
{
    if (!s)
        return false;
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

RegValue rowValue(sqlite3_stmt* s)
{
    RegValue v;
    v.name = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                               sqlite3_column_bytes(s, 0));
    v.type = sqlite3_column_int(s, 1);
    const void* blob = sqlite3_column_blob(s, 2);
    v.data = QByteArray(static_cast<const char*>(blob), blob ? sqlite3_column_bytes(s, 2) : 0);
    return v;
}

// Resets a statement when the scope ends, whatever path the function takes.
struct StmtReset {
    sqlite3_stmt* s;
    ~StmtReset()
    {
        if (s) {
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
        }
    }
};

// Binds the root, the key path and (when given) the value name, the first three parameters of
// every statement that names a value.
sqlite3_stmt* bindValue(sqlite3_stmt* s, RegRoot root, const QString& path, const QString* name)
{
    if (!s)
        return nullptr;
    sqlite3_bind_text(s, 1, rootName(root), -1, SQLITE_STATIC);
    bindText(s, 2, path);
    if (name)
        bindText(s, 3, *name);
    return s;
}

// Names and paths compare as the store's NOCASE does: ASCII letters without case.
bool sameText(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a.at(i).unicode(), y = b.at(i).unicode();
        if (x >= 'A' && x <= 'Z')
            x = char16_t(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = char16_t(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

bool fileIdentity(const QString& path, quint64* dev, quint64* ino)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    *dev = quint64(st.st_dev);
    *ino = quint64(st.st_ino);
    return true;
}

RegistryDamage sqliteDamage(sqlite3* db, int rc)
{
    RegistryDamage d;
    d.detail = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    switch (rc & 0xFF) {
    case SQLITE_NOTADB: d.kind = RegistryDamage::NotDatabase; break;
    case SQLITE_CORRUPT: d.kind = RegistryDamage::Corrupt; break;
    default: d.kind = RegistryDamage::Unreadable; break;
    }
    return d;
}

bool busy(int rc)
{
    return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED;
}

// The texts of the first column of every row of `sql`; false (with `rc`) when it failed.
bool column(sqlite3* db, const char* sql, const QString& arg, QStringList* out, int* rc)
{
    sqlite3_stmt* s = nullptr;
    *rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    if (*rc == SQLITE_OK) {
        if (!arg.isNull())
            bindText(s, 1, arg);
        while ((*rc = sqlite3_step(s)) == SQLITE_ROW)
            *out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    }
    sqlite3_finalize(s);
    return *rc == SQLITE_DONE;
}

// What a store opened for reading holds: nothing yet, or this program's two tables.
RegistryDamage checkStore(sqlite3* db)
{
    int rc = SQLITE_OK;
    QStringList tables;
    if (!column(db, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name", {}, &tables, &rc))
        return busy(rc) ? RegistryDamage{} : sqliteDamage(db, rc);
    if (!tables.isEmpty()) {
        const std::pair<const char*, QStringList> layout[] = {
            {"keys", {"root", "path"}},
            {"vals", {"root", "path", "name", "type", "data"}},
        };
        for (const auto& [table, columns] : layout) {
            QStringList have;
            if (!column(db, "SELECT name FROM pragma_table_info(?1)", QLatin1String(table), &have, &rc))
                return busy(rc) ? RegistryDamage{} : sqliteDamage(db, rc);
            // The statements name their columns: order and added columns do not matter.
            for (const QString& c : columns) {
                if (!have.contains(c))
                    return {RegistryDamage::OtherSchema, tables.join(QStringLiteral(", "))};
            }
        }
    }
    // Every page is read: a file cut short or written over shows here. A registry is small.
    QStringList verdict;
    if (!column(db, "PRAGMA quick_check", {}, &verdict, &rc))
        return busy(rc) ? RegistryDamage{} : sqliteDamage(db, rc);
    if (verdict != QStringList{QStringLiteral("ok")})
        return {RegistryDamage::Corrupt, verdict.value(0)};
    return {};
}

const char* fileKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return "folder";
    if (S_ISFIFO(mode))
        return "FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "device";
    if (S_ISSOCK(mode))
        return "socket";
    return "not a regular file";
}


quint32 be32(const unsigned char* p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

// SQLite's log checksum: pairs of 32-bit words in the order the log's magic names, carried
// from one frame to the next.
void walChecksum(bool bigEndian, const unsigned char* p, size_t n, quint32* s0, quint32* s1)
{
    for (size_t i = 0; i + 8 <= n; i += 8) {
        quint32 a, b;
        std::memcpy(&a, p + i, 4);
        std::memcpy(&b, p + i + 4, 4);
        if (bigEndian != (Q_BYTE_ORDER == Q_BIG_ENDIAN)) {
            a = __builtin_bswap32(a);
            b = __builtin_bswap32(b);
        }
        *s0 += a + *s1;
        *s1 += b + *s0;
    }
}

bool readAt(int fd, unsigned char* buf, size_t n, off_t at)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, buf + done, n - done, at + off_t(done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        done += size_t(r);
    }
    return true;
}

// The store for reading alone, where nothing may be made beside it: through its log when it
// has one that can be read, else as a file that nobody changes (no log, no index).
sqlite3* openReadOnly(const QString& path)
{
    const QByteArray base = "file:" + QUrl::toPercentEncoding(path, "/");
    for (const char* query : {"?mode=ro", "?mode=ro&immutable=1"}) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2((base + query).constData(), &db,
                            SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, SqliteRegistry::kBusyMs);
            // Opening is lazy: the first read says whether the file can be read this way.
            if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) == SQLITE_OK)
                return db;
        }
        sqlite3_close(db);
    }
    return nullptr;
}

// Whether the file, and its folder (where the log and index go), may be written.
bool writable(const QString& path)
{
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0
           && ::access(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), W_OK) == 0;
}

}  // namespace

RegistryDamage checkWriteAheadLog(const QString& path, quint32* framesOut)
{
    if (framesOut)
        *framesOut = 0;
    // What the index says readers may take from the log. Two copies of its header that
    // differ, or one not yet built, make SQLite rebuild it from the log, checking every
    // frame itself: nothing to look at then.
    unsigned char shm[96];
    {
        const int fd = ::open(QFile::encodeName(path + QStringLiteral("-shm")).constData(),
                              O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            return {};
        struct stat st {};
        const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && readAt(fd, shm, sizeof shm, 0);
        ::close(fd);
        if (!ok || std::memcmp(shm, shm + 48, 48) != 0 || shm[12] == 0)
            return {};
    }
    quint32 frames = 0;
    std::memcpy(&frames, shm + 16, 4);
    if (frames == 0)
        return {};
    if (framesOut)
        *framesOut = frames;
    const RegistryDamage damaged{RegistryDamage::LogDamaged, QFileInfo(path).fileName() + QStringLiteral("-wal")};
    const int fd = ::open(QFile::encodeName(path + QStringLiteral("-wal")).constData(),
                          O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return damaged;
    struct stat st {};
    unsigned char head[32];
    bool sound = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && readAt(fd, head, sizeof head, 0);
    const quint32 magic = sound ? be32(head) : 0;
    const quint32 pageSize = sound ? be32(head + 8) : 0;
    sound = sound && (magic & 0xFFFFFFFE) == 0x377f0682 && pageSize >= 512 && pageSize <= 65536
            && (pageSize & (pageSize - 1)) == 0
            && qint64(32) + qint64(frames) * (24 + pageSize) <= qint64(st.st_size)
            && std::memcmp(head + 16, shm + 32, 8) == 0;  // the salts the index was built for
    const bool bigEndian = magic & 1;
    quint32 s0 = 0, s1 = 0;
    if (sound) {
        walChecksum(bigEndian, head, 24, &s0, &s1);
        sound = s0 == be32(head + 24) && s1 == be32(head + 28);
    }
    // Every frame a reader may take, and so a checkpoint copy, has its salts and a checksum
    // that chains from the log's header through every frame before it.
    std::vector<unsigned char> frame(sound ? 24 + pageSize : 0);
    for (quint32 i = 0; sound && i < frames; ++i) {
        sound = readAt(fd, frame.data(), frame.size(), off_t(32) + off_t(i) * off_t(frame.size()))
                && std::memcmp(frame.data() + 8, head + 16, 8) == 0;
        if (!sound)
            break;
        walChecksum(bigEndian, frame.data(), 8, &s0, &s1);
        walChecksum(bigEndian, frame.data() + 24, pageSize, &s0, &s1);
        sound = s0 == be32(frame.data() + 16) && s1 == be32(frame.data() + 20);
    }
    ::close(fd);
    return sound ? RegistryDamage{} : damaged;
}

bool checkpointMatches(const QString& path, CheckpointMark* mark)
{
    *mark = {};
    unsigned char shm[100];
    {
        const int fd = ::open(QFile::encodeName(path + QStringLiteral("-shm")).constData(),
                              O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            return false;
        struct stat st {};
        const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && readAt(fd, shm, sizeof shm, 0);
        ::close(fd);
        if (!ok || std::memcmp(shm, shm + 48, 48) != 0 || shm[12] == 0)
            return false;
    }
    quint32 frames = 0, backfill = 0;
    std::memcpy(&frames, shm + 16, 4);
    std::memcpy(&backfill, shm + 96, 4);
    std::memcpy(mark->salt, shm + 32, 8);
    mark->backfill = backfill;
    if (backfill == 0 || backfill > frames)
        return false;
    const int wal = ::open(QFile::encodeName(path + QStringLiteral("-wal")).constData(),
                           O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    const int db = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    unsigned char head[32];
    struct stat dbSt {};
    bool same = wal >= 0 && db >= 0 && readAt(wal, head, sizeof head, 0) && std::memcmp(head + 16, shm + 32, 8) == 0
                && ::fstat(db, &dbSt) == 0 && S_ISREG(dbSt.st_mode);
    const quint32 pageSize = same ? be32(head + 8) : 0;
    same = same && pageSize >= 512 && pageSize <= 65536 && (pageSize & (pageSize - 1)) == 0
           && dbSt.st_size % pageSize == 0;
    // The newest frame of each page up to the checkpoint's end, and the size it left.
    std::unordered_map<quint32, quint32> newest;
    quint32 dbPages = 0;
    const off_t frameSize = 24 + off_t(pageSize);
    for (quint32 i = 0; same && i < backfill; ++i) {
        unsigned char fh[8];
        same = readAt(wal, fh, sizeof fh, 32 + off_t(i) * frameSize);
        if (same) {
            newest[be32(fh)] = i;
            if (be32(fh + 4) != 0)
                dbPages = be32(fh + 4);
        }
    }
    same = same && dbPages != 0 && dbSt.st_size >= off_t(dbPages) * off_t(pageSize);
    std::vector<unsigned char> a(pageSize), b(pageSize);
    for (auto it = newest.begin(); same && it != newest.end(); ++it) {
        if (it->first == 0 || it->first > dbPages)
            continue;
        same = readAt(wal, a.data(), pageSize, 32 + off_t(it->second) * frameSize + 24)
               && readAt(db, b.data(), pageSize, off_t(it->first - 1) * off_t(pageSize)) && a == b;
    }
    // The file's own header, whatever the log held.
    unsigned char magic[16];
    same = same && readAt(db, magic, sizeof magic, 0) && std::memcmp(magic, "SQLite format 3", 16) == 0;
    if (wal >= 0)
        ::close(wal);
    if (db >= 0)
        ::close(db);
    return same;
}

RegistryDamage checkRegistryFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        if (errno == ENOENT)
            return {};
        return {RegistryDamage::Unreadable, QString::fromLocal8Bit(std::strerror(errno))};
    }
    // SQLite would open a FIFO and wait on it, or read a device.
    if (!S_ISREG(st.st_mode))
        return {RegistryDamage::NotRegularFile, QLatin1String(fileKind(st.st_mode))};
    // A file made empty (by the lock, or by hand) is an empty registry.
    if (st.st_size == 0)
        return {};
    if (::access(native.constData(), R_OK) != 0)
        return {RegistryDamage::Unreadable, QString::fromLocal8Bit(std::strerror(errno))};
    // Read-only; without a log beside it, as a file that nobody changes, so that not even an
    // index file is made beside it.
    const bool hasLog = QFileInfo::exists(path + QStringLiteral("-wal"));
    // A rollback journal beside it: another program may be writing pages into the file now,
    // so it is read under SQLite's locks (a held file then counts as sound for now).
    const bool shared = hasLog || QFileInfo::exists(path + QStringLiteral("-journal"));
    const QByteArray uri = "file:" + QUrl::toPercentEncoding(path, "/")
                           + (shared ? "?mode=ro" : "?mode=ro&immutable=1");
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(uri.constData(), &db,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    RegistryDamage result;
    if (rc != SQLITE_OK) {
        result = sqliteDamage(db, rc);
    } else {
        sqlite3_busy_timeout(db, SqliteRegistry::kBusyMs);
        result = checkStore(db);
        // The index is built from the log now (or another program keeps it): what it lets
        // readers take from the log must be whole too.
        if (hasLog && result.kind == RegistryDamage::None)
            result = checkWriteAheadLog(path);
    }
    sqlite3_close(db);
    return result;
}

QString damageText(const RegistryDamage& damage)
{
    QString text;
    switch (damage.kind) {
    case RegistryDamage::None: return {};
    case RegistryDamage::NotRegularFile: return QStringLiteral("it is not a regular file but a ") + damage.detail;
    case RegistryDamage::NotDatabase: text = QStringLiteral("it is not an SQLite database"); break;
    case RegistryDamage::Corrupt: text = QStringLiteral("it is damaged"); break;
    case RegistryDamage::OtherSchema: return QStringLiteral("it holds other tables (") + damage.detail + QLatin1Char(')');
    case RegistryDamage::Unreadable: text = QStringLiteral("it cannot be read"); break;
    case RegistryDamage::LogDamaged: return QStringLiteral("its log ") + damage.detail + QStringLiteral(" is damaged");
    }
    return damage.detail.isEmpty() ? text : text + QStringLiteral(" (") + damage.detail + QLatin1Char(')');
}

QString normaliseKeyPath(const QString& path)
{
    QString p = path;
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QStringList parts = p.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    return parts.join(QLatin1Char('\\'));
}

SqliteRegistry::SqliteRegistry(const QString& path) : m_path(path)
{
    m_now = [] { return qint64(QDeadlineTimer::current().deadline()); };
    open();
}

SqliteRegistry::~SqliteRegistry()
{
    shutDown();
}

void SqliteRegistry::shutDown()
{
    // The log's pages go into the file and the log is emptied, so that a copy of the file
    // alone holds everything; a file another copy holds, or a damaged one, is left alone.
    // A log found damaged stays out of the file: the file keeps what it held.
    if (m_db && !m_onCopy && !m_heldElsewhere && !m_readOnly) {
        closeSnapshot();
        if (RegistryDamage wal = checkLog(); wal.kind != RegistryDamage::None) {
            enterDamage(std::move(wal));
        } else {
            sqlite3_exec(m_db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
            // Closing then removes the emptied log and the index.
            sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
        }
    }
    close();
    sqlite3_close(m_copy);
    m_copy = nullptr;
}

QString SqliteRegistry::keptWritesCause() const
{
    if (m_pending.empty())
        return {};
    if (m_damage.kind != RegistryDamage::None)
        return damageText(m_damage);
    if (m_heldElsewhere)
        return QStringLiteral("another running copy holds it");
    if (m_readOnly)
        return QStringLiteral("it is read-only");
    if (!m_db)
        return QStringLiteral("it cannot be opened");
    switch (m_lastError) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return QStringLiteral("another program keeps it busy");
    case SQLITE_READONLY: return QStringLiteral("it is read-only");
    case SQLITE_FULL: return QStringLiteral("the disk is full");
    default: return QString::fromUtf8(sqlite3_errstr(m_lastError));
    }
}

void SqliteRegistry::enterDamage(RegistryDamage damage)
{
    const bool told = m_damage.kind != RegistryDamage::None;
    // Closing would move this connection's log into the file: not into a damaged one.
    if (m_db && !m_onCopy)
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    close();
    m_damage = std::move(damage);
    ++m_generation;
    if (!m_copy)
        return;
    if (!told)
        std::fprintf(stderr,
                     "sorvanta: the registry file %s cannot be read as the store any more: %s; "
                     "the settings and rules read from it before still act, and nothing is "
                     "written to it until it is whole again\n",
                     qPrintable(QDir::toNativeSeparators(m_path)), qPrintable(damageText(m_damage)));
    m_db = m_copy;
    m_onCopy = true;
    prepareStatements();
}

void SqliteRegistry::refreshCopy()
{
    if (!m_db || m_onCopy || m_batchDepth > 0)
        return;
    // A fresh copy takes the old one's place only once it is whole. It lives in a temporary
    // file of SQLite's (unnamed, gone with the connection), not in memory: a large registry
    // is not held twice.
    sqlite3* fresh = nullptr;
    if (sqlite3_open_v2("", &fresh, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(fresh);
        return;
    }
    sqlite3_backup* backup = sqlite3_backup_init(fresh, "main", m_db, "main");
    const int rc = backup ? sqlite3_backup_step(backup, -1) : SQLITE_ERROR;
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        sqlite3_close(fresh);
        return;
    }
    sqlite3_close(m_copy);
    m_copy = fresh;
    m_copyGeneration = m_generation;
}

SqliteRegistry::FileStamp SqliteRegistry::fileStamp(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {quint64(st.st_ino), qint64(st.st_size),
            qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

void SqliteRegistry::checkFileStillSound()
{
    const FileStamp now = fileStamp(m_path);
    if (now.size < 0)
        return;
    if (now == m_soundStamp)
        return;
    // A checkpoint since the last look (by this program or another) moved pages of the log,
    // found whole just before, into the file: those pages alone are compared, so the cost
    // follows the change, not the file's size. Any other change reads the whole file.
    CheckpointMark mark;
    if (checkpointMatches(m_path, &mark) && mark != m_checkpointSeen) {
        m_checkpointSeen = mark;
        m_soundStamp = now;
        return;
    }
    ++m_wholeFileChecks;
    RegistryDamage damage = checkRegistryFile(m_path);
    if (damage.kind == RegistryDamage::None)
        m_soundStamp = now;
    else
        enterDamage(std::move(damage));
}

void SqliteRegistry::prepareStatements()
{
    for (int i = 0; i < StmtCount; ++i) {
        if (sqlite3_prepare_v3(m_db, kSql[i], -1, SQLITE_PREPARE_PERSISTENT, &m_stmts[i], nullptr)
            != SQLITE_OK) {
            m_stmts[i] = nullptr;
        }
    }
}

bool SqliteRegistry::open()
{
    close();
    m_lastTry = m_now();
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // Nothing is written to or beside a file that is not this program's store. A file that
    // is waited for (another program's transaction) is read through again only when it has
    // changed since it was found sound: the wait costs a look at its name, not at its pages.
    const FileStamp stamp = fileStamp(m_path);
    if (!m_openBusy || stamp.size < 0 || stamp != m_soundStamp) {
        if (RegistryDamage damage = checkRegistryFile(m_path); damage.kind != RegistryDamage::None) {
            m_openBusy = false;
            enterDamage(std::move(damage));
            return false;
        }
        m_soundStamp = stamp;
    }
    if (m_lockWanted)
        lockNamedFile();
    // A file that another copy holds is read, never written.
    bool readOnly = m_heldElsewhere;
    m_openBusy = false;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(m_path.toUtf8().constData(), &db,
                        (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
                            | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        db = nullptr;
    }
    if (db) {
        // Another program holding the file never stalls the window for long: the write is
        // kept and tried again later instead.
        sqlite3_busy_timeout(db, kBusyMs);
        // The log goes into the file only where it was checked first (poll, shutDown).
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_wal_autocheckpoint(db, 0);
        // A file that is not a database fails here, before anything is written to it.
        int rc = SQLITE_OK;
        for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", kSchema}) {
            if (readOnly || rc != SQLITE_OK)
                break;
            rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        }
        if (rc != SQLITE_OK) {
            // Another program's transaction: the file is opened once it ends (poll).
            m_openBusy = busy(rc) || busy(sqlite3_extended_errcode(db));
            sqlite3_close(db);
            db = nullptr;
        }
    }
    // A file that cannot be written here (a read-only folder or file system): its rules are
    // read all the same; writes are kept.
    if (!db && !m_openBusy && QFileInfo(m_path).isFile()) {
        db = openReadOnly(m_path);
        readOnly = db != nullptr;
    }
    if (!db)
        return false;
    m_readOnly = readOnly || sqlite3_db_readonly(db, "main") == 1;
    m_db = db;
    if (!fileIdentity(m_path, &m_dev, &m_ino))
        m_dev = m_ino = 0;
    // The name went to yet another file between the lock and the open: that one is not
    // held, so it is not used; the next try locks it first.
    if (m_lock && !m_lock->holds(m_dev, m_ino)) {
        close();
        return false;
    }
    prepareStatements();
    m_dataVersion = -1;
    checkDataVersion();
    noteSideFiles();
    ++m_generation;
    if (m_damage.kind != RegistryDamage::None) {
        m_damage = {};
        std::fprintf(stderr, "sorvanta: the registry file %s can be read again; what was kept back for it is stored now\n",
                     qPrintable(QDir::toNativeSeparators(m_path)));
    }
    m_soundStamp = fileStamp(m_path);
    // What went with a log written over is still in the copy: it goes back into the file.
    if (m_restoreCopy && m_copy && !m_readOnly) {
        sqlite3_backup* backup = sqlite3_backup_init(m_db, "main", m_copy, "main");
        if (backup && sqlite3_backup_step(backup, -1) == SQLITE_DONE) {
            m_restoreCopy = false;
            noteSideFiles();
        }
        sqlite3_backup_finish(backup);
    }
    refreshCopy();
    return true;
}

void SqliteRegistry::lockNamedFile()
{
    quint64 dev = 0, ino = 0;
    if (m_lock && fileIdentity(m_path, &dev, &ino) && m_lock->holds(dev, ino))
        return;
    // The lock on a file that lost its name protects nothing any more.
    m_lock.reset();
    auto lock = std::make_unique<KernelLock>();
    switch (lock->acquire(m_path)) {
    case KernelLock::Result::Acquired:
        m_lock = std::move(lock);
        m_heldElsewhere = false;
        break;
    case KernelLock::Result::HeldElsewhere:
        if (!m_heldElsewhere)
            std::fprintf(stderr,
                         "sorvanta: another running copy holds the registry file %s; this copy "
                         "stores nothing in it while that one runs\n",
                         qPrintable(QDir::toNativeSeparators(m_path)));
        m_heldElsewhere = true;
        break;
    case KernelLock::Result::Failed:
        // As at the start: without a lock the file is still used.
        m_heldElsewhere = false;
        break;
    }
}

KernelLock::Result SqliteRegistry::lockFile(QString* error)
{
    if (m_lock && m_lock->holds(m_dev, m_ino) && !fileReplaced())
        return KernelLock::Result::Acquired;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    auto lock = std::make_unique<KernelLock>();
    const KernelLock::Result result = lock->acquire(m_path);
    if (result == KernelLock::Result::Failed && error)
        *error = lock->error();
    // A copy that is refused ends; nothing of it takes or follows the lock.
    m_lockWanted = result != KernelLock::Result::HeldElsewhere;
    if (result != KernelLock::Result::Acquired)
        return result;
    m_lock = std::move(lock);
    // The file that was opened has lost its name since: the one locked is used instead.
    if (!m_db || !m_lock->holds(m_dev, m_ino))
        reopen();
    return result;
}

void SqliteRegistry::close()
{
    closeSnapshot();
    for (auto*& s : m_stmts) {
        sqlite3_finalize(s);
        s = nullptr;
    }
    if (!m_onCopy)
        sqlite3_close(m_db);
    m_db = nullptr;
    m_onCopy = false;
}

bool SqliteRegistry::fileReplaced() const
{
    quint64 dev = 0, ino = 0;
    if (!fileIdentity(m_path, &dev, &ino))
        return true;
    return dev != m_dev || ino != m_ino;
}

void SqliteRegistry::noteSideFiles()
{
    for (int k = 0; k < 2; ++k) {
        if (!fileIdentity(m_path + QLatin1String(k == 0 ? "-wal" : "-shm"), &m_side[k].dev, &m_side[k].ino))
            m_side[k] = {};
    }
}

void SqliteRegistry::reopen()
{
    close();
    // The log and index of the file that lost its name stay behind under the name, and would
    // be replayed into the file that has it now: they go, when they are still this store's.
    for (int k = 0; k < 2; ++k) {
        const QString side = m_path + QLatin1String(k == 0 ? "-wal" : "-shm");
        quint64 dev = 0, ino = 0;
        if (m_side[k].ino != 0 && fileIdentity(side, &dev, &ino) && dev == m_side[k].dev
            && ino == m_side[k].ino)
            QFile::remove(side);
        m_side[k] = {};
    }
    open();
}

void SqliteRegistry::reopenIfReplaced()
{
    // Writes to a file that no longer has this name would be lost at the next start.
    if (m_db && !m_onCopy && m_batchDepth == 0 && fileReplaced())
        reopen();
}

bool SqliteRegistry::retryDue() const
{
    return m_now() - m_lastTry >= kRetryMs;
}

void SqliteRegistry::checkDataVersion()
{
    sqlite3_stmt* s = stmt(DataVersion);
    if (!s || m_snapshotOpen)
        return;
    StmtReset reset{s};
    if (sqlite3_step(s) != SQLITE_ROW)
        return;
    const qint64 v = sqlite3_column_int64(s, 0);
    if (m_dataVersion >= 0 && v != m_dataVersion)
        ++m_generation;
    m_dataVersion = v;
}

RegistryDamage SqliteRegistry::checkLog()
{
    RegistryDamage damage = checkWriteAheadLog(m_path, &m_logFrames);
    // A writer that starts the log afresh writes its header before the index names it: a
    // second look, a moment later, sees both of the same log.
    if (damage.kind != RegistryDamage::None)
        damage = checkWriteAheadLog(m_path, &m_logFrames);
    if (damage.kind != RegistryDamage::None)
        m_restoreCopy = true;
    return damage;
}

void SqliteRegistry::poll()
{
    if (m_batchDepth > 0)
        return;
    if (!m_db || m_onCopy) {
        // A file held by another program's transaction at the start is opened as soon as
        // that ends: its rules are all there is to judge by.
        if ((retryDue() || (!m_db && m_openBusy)) && open())
            flushPending();
        return;
    }
    // While nothing has touched the file, its log or its name, there is nothing to look at.
    if (!m_fileWatch.changed()) {
        if (!m_pending.empty() && retryDue())
            flushPending();
        return;
    }
    if (fileReplaced()) {
        reopen();
        flushPending();
        return;
    }
    if (m_readOnly) {
        // Perhaps read as a file nobody changes: a change is read by opening it again, which
        // checks it first.
        if (fileStamp(m_path) != m_soundStamp) {
            open();
            flushPending();
        }
        return;
    }
    // The log first: what a checkpoint moved into the file is judged by it.
    if (RegistryDamage log = checkLog(); log.kind != RegistryDamage::None) {
        enterDamage(std::move(log));
        return;
    }
    checkFileStillSound();
    if (m_onCopy)
        return;
    if (m_logFrames > kCheckpointFrames && m_soundStamp == fileStamp(m_path))
        sqlite3_exec(m_db, "PRAGMA wal_checkpoint(PASSIVE)", nullptr, nullptr, nullptr);
    if (m_side[0].ino == 0)
        noteSideFiles();
    checkDataVersion();
    if (!m_pending.empty() && retryDue())
        flushPending();
    if (m_copyGeneration != m_generation)
        refreshCopy();
}

bool SqliteRegistry::storeKeptWrites(int waitMs)
{
    if (m_pending.empty() || m_batchDepth > 0)
        return m_pending.empty();
    if (m_db && !m_onCopy && fileReplaced())
        reopen();
    flushPending(std::max(waitMs, 0));
    return m_pending.empty();
}

void SqliteRegistry::flushPending(int waitMs)
{
    if (m_pending.empty())
        return;
    // A file that refused for another reason than a lock (read-only, full, a damaged schema)
    // is opened afresh: what was fixed meanwhile is then seen. So is one another copy held.
    if (!m_db || m_onCopy || m_heldElsewhere || (m_lastError != SQLITE_BUSY && m_lastError != SQLITE_LOCKED)) {
        // A read-only file is opened again only once it may have become writable.
        if (m_readOnly && m_db && !m_onCopy && !writable(m_path)) {
            m_lastTry = m_now();
            return;
        }
        if (!open() || m_heldElsewhere || m_readOnly)
            return;
    }
    m_lastTry = m_now();
    QElapsedTimer waited;
    waited.start();
    while (!m_pending.empty()) {
        if (waitMs >= 0)
            sqlite3_busy_timeout(m_db, int(std::max<qint64>(waitMs - waited.elapsed(), 0)));
        const bool stored = apply(m_pending.front(), nullptr);
        if (waitMs >= 0)
            sqlite3_busy_timeout(m_db, kBusyMs);
        if (!stored)
            return;
        m_pending.pop_front();
    }
    ++m_generation;
}

sqlite3_stmt* SqliteRegistry::stmt(Stmt which)
{
    return m_db ? m_stmts[which] : nullptr;
}

bool SqliteRegistry::transaction(const std::function<bool()>& body)
{
    // A write never waits for the end of a read batch: the shared snapshot ends first and
    // opens again after, so the write is on disk when this returns.
    closeSnapshot();
    bool ok = false;
    m_lastError = SQLITE_ERROR;
    if (exec(stmt(Begin))) {
        ok = body() && exec(stmt(Commit));
        if (!ok) {
            m_lastError = sqlite3_extended_errcode(m_db) & 0xFF;
            exec(stmt(Rollback));
        }
    } else if (m_db) {
        m_lastError = sqlite3_extended_errcode(m_db) & 0xFF;
    }
    if (ok)
        m_lastError = SQLITE_OK;
    if (m_batchDepth > 0)
        openSnapshot();
    return ok;
}

void SqliteRegistry::openSnapshot()
{
    if (!m_snapshotOpen && stmt(BeginRead))
        m_snapshotOpen = exec(stmt(BeginRead));
}

void SqliteRegistry::closeSnapshot()
{
    if (m_snapshotOpen) {
        exec(stmt(Commit));
        m_snapshotOpen = false;
    }
}

void SqliteRegistry::beginReadBatch()
{
    if (m_batchDepth++ == 0)
        openSnapshot();
}

void SqliteRegistry::endReadBatch()
{
    if (m_batchDepth > 0 && --m_batchDepth == 0)
        closeSnapshot();
}

bool SqliteRegistry::insertKeyChain(RegRoot root, const QString& path)
{
    sqlite3_stmt* s = stmt(InsertKey);
    if (!s)
        return false;
    const QStringList parts = path.split(QLatin1Char('\\'));
    QString prefix;
    for (const QString& part : parts) {
        prefix = prefix.isEmpty() ? part : prefix + QLatin1Char('\\') + part;
        sqlite3_bind_text(s, 1, rootName(root), -1, SQLITE_STATIC);
        bindText(s, 2, prefix);
        if (!exec(s))
            return false;
    }
    return true;
}

bool SqliteRegistry::apply(const Op& op, bool* changed)
{
    const QString& p = op.path;
    switch (op.kind) {
    case Op::CreateKey:
        return transaction([&] { return insertKeyChain(op.root, p); });
    case Op::SetValue:
        return transaction([&] {
            if (!insertKeyChain(op.root, p))
                return false;
            sqlite3_stmt* s = bindValue(stmt(SetValue), op.root, p, &op.name);
            if (!s)
                return false;
            sqlite3_bind_int(s, 4, op.type);
            // Text values are stored as text, so that they read naturally from the sqlite3 tool.
            if (op.type == REG_SZ)
                sqlite3_bind_text(s, 5, op.data.constData(), int(op.data.size()), SQLITE_TRANSIENT);
            else
                sqlite3_bind_blob(s, 5, op.data.constData(), int(op.data.size()), SQLITE_TRANSIENT);
            return exec(s);
        });
    case Op::DeleteValue:
        return transaction([&] {
            sqlite3_stmt* s = bindValue(stmt(DeleteValue), op.root, p, &op.name);
            if (!s || !exec(s))
                return false;
            if (changed)
                *changed = sqlite3_changes(m_db) > 0;
            return true;
        });
    case Op::DeleteKey:
        return transaction([&] {
            for (Stmt which : {DeleteKeyVals, DeleteKey}) {
                sqlite3_stmt* s = stmt(which);
                if (!s)
                    return false;
                sqlite3_bind_text(s, 1, rootName(op.root), -1, SQLITE_STATIC);
                bindText(s, 2, p);
                if (!exec(s))
                    return false;
            }
            return true;
        });
    }
    return false;
}

bool SqliteRegistry::write(Op op, bool* changed)
{
    reopenIfReplaced();
    ++m_generation;
    if (m_pending.empty()) {
        if (m_db && !m_onCopy && !m_heldElsewhere && apply(op, changed)) {
            noteSideFiles();
            return true;
        }
        m_lastTry = m_now();
        m_pending.push_back(std::move(op));
        return false;
    }
    // Older writes wait: this one goes behind them, so the order of writes is kept.
    m_pending.push_back(std::move(op));
    if (retryDue())
        flushPending();
    return m_pending.empty();
}

std::optional<RegValue> SqliteRegistry::pendingValue(RegRoot root, const QString& path,
                                                     const QString& name, bool* decided) const
{
    *decided = false;
    for (auto it = m_pending.rbegin(); it != m_pending.rend(); ++it) {
        if (it->root != root || !sameText(it->path, path))
            continue;
        if (it->kind == Op::DeleteKey) {
            *decided = true;
            return std::nullopt;
        }
        if ((it->kind == Op::SetValue || it->kind == Op::DeleteValue) && sameText(it->name, name)) {
            *decided = true;
            if (it->kind == Op::DeleteValue)
                return std::nullopt;
            return RegValue{it->name, it->type, it->data};
        }
    }
    return std::nullopt;
}

void SqliteRegistry::applyPending(RegRoot root, const QString& path, std::vector<RegValue>& values) const
{
    for (const Op& op : m_pending) {
        if (op.root != root || !sameText(op.path, path))
            continue;
        switch (op.kind) {
        case Op::DeleteKey:
            values.clear();
            break;
        case Op::DeleteValue:
            std::erase_if(values, [&](const RegValue& v) { return sameText(v.name, op.name); });
            break;
        case Op::SetValue: {
            auto it = std::find_if(values.begin(), values.end(),
                                   [&](const RegValue& v) { return sameText(v.name, op.name); });
            if (it == values.end()) {
                values.push_back(RegValue{op.name, op.type, op.data});
            } else {
                it->type = op.type;
                it->data = op.data;
            }
            break;
        }
        case Op::CreateKey:
            break;
        }
    }
}

bool SqliteRegistry::createKey(RegRoot root, const QString& path)
{
    const QString p = normaliseKeyPath(path);
    if (p.isEmpty())
        return m_db != nullptr;
    return write(Op{Op::CreateKey, root, p, {}, REG_NONE, {}});
}

bool SqliteRegistry::keyExists(RegRoot root, const QString& path)
{
    const QString p = normaliseKeyPath(path);
    if (p.isEmpty())
        return m_db != nullptr;
    for (auto it = m_pending.rbegin(); it != m_pending.rend(); ++it) {
        if (it->root != root || !sameText(it->path, p))
            continue;
        return it->kind != Op::DeleteKey;
    }
    sqlite3_stmt* s = stmt(KeyExists);
    if (!s)
        return false;
    StmtReset reset{s};
    sqlite3_bind_text(s, 1, rootName(root), -1, SQLITE_STATIC);
    bindText(s, 2, p);
    return sqlite3_step(s) == SQLITE_ROW;
}

bool SqliteRegistry::deleteKey(RegRoot root, const QString& path)
{
    const QString p = normaliseKeyPath(path);
    if (p.isEmpty() || !keyExists(root, p))
        return false;
    {
        sqlite3_stmt* s = stmt(CountSubKeys);
        if (!s)
            return false;
        StmtReset reset{s};
        sqlite3_bind_text(s, 1, rootName(root), -1, SQLITE_STATIC);
        bindText(s, 2, p);
        if (sqlite3_step(s) != SQLITE_ROW || sqlite3_column_int(s, 0) != 0)
            return false;
    }
    return write(Op{Op::DeleteKey, root, p, {}, REG_NONE, {}});
}

bool SqliteRegistry::setValue(RegRoot root, const QString& path, const QString& name, int type,
                              const QByteArray& data)
{
    const QString p = normaliseKeyPath(path);
    if (p.isEmpty())
        return false;
    return write(Op{Op::SetValue, root, p, name, type, data});
}

std::optional<RegValue> SqliteRegistry::value(RegRoot root, const QString& path, const QString& name)
{
    const QString p = normaliseKeyPath(path);
    if (!m_pending.empty()) {
        bool decided = false;
        auto v = pendingValue(root, p, name, &decided);
        if (decided) {
            // The name keeps the spelling it was first stored with.
            if (v) {
                if (sqlite3_stmt* s = bindValue(stmt(GetValue), root, p, &name)) {
                    StmtReset reset{s};
                    if (sqlite3_step(s) == SQLITE_ROW)
                        v->name = rowValue(s).name;
                }
            }
            return v;
        }
    }
    sqlite3_stmt* s = bindValue(stmt(GetValue), root, p, &name);
    if (!s)
        return std::nullopt;
    StmtReset reset{s};
    if (sqlite3_step(s) != SQLITE_ROW)
        return std::nullopt;
    return rowValue(s);
}

std::vector<RegValue> SqliteRegistry::values(RegRoot root, const QString& path)
{
    std::vector<RegValue> out;
    const QString p = normaliseKeyPath(path);
    if (sqlite3_stmt* s = stmt(ListValues)) {
        StmtReset reset{s};
        sqlite3_bind_text(s, 1, rootName(root), -1, SQLITE_STATIC);
        bindText(s, 2, p);
        while (sqlite3_step(s) == SQLITE_ROW)
            out.push_back(rowValue(s));
    }
    if (!m_pending.empty())
        applyPending(root, p, out);
    return out;
}

QStringList SqliteRegistry::subKeys(RegRoot root, const QString& path)
{
    QStringList out;
    sqlite3_stmt* s = stmt(ListKeys);
    if (!s)
        return out;
    StmtReset reset{s};
    const QString p = normaliseKeyPath(path);
    const QString prefix = p.isEmpty() ? QString() : p + QLatin1Char('\\');
    sqlite3_bind_text(s, 1, rootName(root), -1, SQLITE_STATIC);
    while (sqlite3_step(s) == SQLITE_ROW) {
        const QString k = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                                            sqlite3_column_bytes(s, 0));
        if (!k.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        const QString rest = k.mid(prefix.size());
        if (!rest.isEmpty() && !rest.contains(QLatin1Char('\\')))
            out.append(rest);
    }
    std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return out;
}

bool SqliteRegistry::deleteValue(RegRoot root, const QString& path, const QString& name)
{
    bool deleted = false;
    const bool ok = write(Op{Op::DeleteValue, root, normaliseKeyPath(path), name, REG_NONE, {}},
                          &deleted);
    return ok && deleted;
}

}  // namespace platform
