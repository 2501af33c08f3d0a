#include "platform/linux/sqliteregistry.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>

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
};
static_assert(std::size(kSql) == 14);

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

}  // namespace

QString normaliseKeyPath(const QString& path)
{
    QString p = path;
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QStringList parts = p.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    return parts.join(QLatin1Char('\\'));
}

SqliteRegistry::SqliteRegistry(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return;
    }
    sqlite3_busy_timeout(db, 2000);
    // A file that is not a database fails here, before anything is written to it.
    const bool ok = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK
                    && sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) == SQLITE_OK
                    && sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) {
        sqlite3_close(db);
        return;
    }
    m_db = db;
    for (int i = 0; i < StmtCount; ++i) {
        if (sqlite3_prepare_v3(m_db, kSql[i], -1, SQLITE_PREPARE_PERSISTENT, &m_stmts[i], nullptr)
            != SQLITE_OK) {
            m_stmts[i] = nullptr;
        }
    }
}

SqliteRegistry::~SqliteRegistry()
{
    closeSnapshot();
    for (auto* s : m_stmts)
        sqlite3_finalize(s);
    sqlite3_close(m_db);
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
    if (exec(stmt(Begin))) {
        ok = body() && exec(stmt(Commit));
        if (!ok)
            exec(stmt(Rollback));
    }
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

bool SqliteRegistry::createKey(RegRoot root, const QString& path)
{
    const QString p = normaliseKeyPath(path);
    if (p.isEmpty())
        return m_db != nullptr;
    return transaction([&] { return insertKeyChain(root, p); });
}

bool SqliteRegistry::keyExists(RegRoot root, const QString& path)
{
    const QString p = normaliseKeyPath(path);
    if (p.isEmpty())
        return m_db != nullptr;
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
    return transaction([&] {
        for (Stmt which : {DeleteKeyVals, DeleteKey}) {
            sqlite3_stmt* s = stmt(which);
            if (!s)
                return false;
            sqlite3_bind_text(s, 1, rootName(root), -1, SQLITE_STATIC);
            bindText(s, 2, p);
            if (!exec(s))
                return false;
        }
        return true;
    });
}

bool SqliteRegistry::setValue(RegRoot root, const QString& path, const QString& name, int type,
                              const QByteArray& data)
{
    const QString p = normaliseKeyPath(path);
    if (p.isEmpty())
        return false;
    return transaction([&] {
        if (!insertKeyChain(root, p))
            return false;
        sqlite3_stmt* s = stmt(SetValue);
        if (!s)
            return false;
        sqlite3_bind_text(s, 1, rootName(root), -1, SQLITE_STATIC);
        bindText(s, 2, p);
        bindText(s, 3, name);
        sqlite3_bind_int(s, 4, type);
        // Text values are stored as text, so that they read naturally from the sqlite3 tool.
        if (type == REG_SZ)
            sqlite3_bind_text(s, 5, data.constData(), int(data.size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_blob(s, 5, data.constData(), int(data.size()), SQLITE_TRANSIENT);
        return exec(s);
    });
}

std::optional<RegValue> SqliteRegistry::value(RegRoot root, const QString& path, const QString& name)
{
    sqlite3_stmt* s = stmt(GetValue);
    if (!s)
        return std::nullopt;
    StmtReset reset{s};
    sqlite3_bind_text(s, 1, rootName(root), -1, SQLITE_STATIC);
    bindText(s, 2, normaliseKeyPath(path));
    bindText(s, 3, name);
    if (sqlite3_step(s) != SQLITE_ROW)
        return std::nullopt;
    return rowValue(s);
}

std::vector<RegValue> SqliteRegistry::values(RegRoot root, const QString& path)
{
    std::vector<RegValue> out;
    sqlite3_stmt* s = stmt(ListValues);
    if (!s)
        return out;
    StmtReset reset{s};
    sqlite3_bind_text(s, 1, rootName(root), -1, SQLITE_STATIC);
    bindText(s, 2, normaliseKeyPath(path));
    while (sqlite3_step(s) == SQLITE_ROW)
        out.push_back(rowValue(s));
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
    const bool ok = transaction([&] {
        sqlite3_stmt* s = stmt(DeleteValue);
        if (!s)
            return false;
        sqlite3_bind_text(s, 1, rootName(root), -1, SQLITE_STATIC);
        bindText(s, 2, normaliseKeyPath(path));
        bindText(s, 3, name);
        if (!exec(s))
            return false;
        deleted = sqlite3_changes(m_db) > 0;
        return true;
    });
    return ok && deleted;
}

}  // namespace platform
