#pragma once

#include "platform/registry.h"

#include <functional>

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

// The registry as one SQLite file (WAL, every write synchronous). A file that is not a database
// is left untouched: reads give nothing and writes fail.
class SqliteRegistry final : public Registry {
public:
    explicit SqliteRegistry(const QString& path);
    ~SqliteRegistry() override;
    Q_DISABLE_COPY_MOVE(SqliteRegistry)

    bool isOpen() const { return m_db != nullptr; }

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

private:
    void openSnapshot();
    void closeSnapshot();
    enum Stmt { InsertKey, KeyExists, SetValue, GetValue, ListValues, ListKeys, DeleteValue,
                DeleteKeyVals, DeleteKey, CountSubKeys, Begin, Commit, Rollback, BeginRead,
                StmtCount };
    sqlite3_stmt* stmt(Stmt which);
    bool insertKeyChain(RegRoot root, const QString& path);
    bool transaction(const std::function<bool()>& body);

    sqlite3* m_db = nullptr;
    int m_batchDepth = 0;
    bool m_snapshotOpen = false;
    sqlite3_stmt* m_stmts[StmtCount] = {};
};

// Normalises a key path: "\" separators, no leading or trailing one, no empty parts.
QString normaliseKeyPath(const QString& path);

}  // namespace platform
