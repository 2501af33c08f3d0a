// The registry file and the string store over it.

#include "platform/linux/sqliteregistry.h"
#include "shell/modReg.h"
#include "support/fakeplatform.h"
#include "support/testhelpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <stdio.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::RegRoot;
using platform::SqliteRegistry;

class tst_registry : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_path;
    std::unique_ptr<SqliteRegistry> m_reg;
    int m_files = 0;
    qint64 m_nowMs = 0;  // the store's clock: retries fall due when a test moves it

private slots:
    void init()
    {
        m_path = m_dir.filePath(QStringLiteral("r%1.db").arg(++m_files));
        m_reg = std::make_unique<SqliteRegistry>(m_path);
        m_reg->setClock([this] { return m_nowMs; });
        QVERIFY(m_reg->isOpen());
    }
    void cleanup() { m_reg.reset(); }

    void missingKeyReadsEmptyAndIsNotCreated()
    {
        QCOMPARE(GetRegString(*m_reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("1.2.3.4")),
                 QString());
        QVERIFY(!m_reg->keyExists(RegRoot::HKLM, BlockIpKey));
        QStringList names;
        LoadRegList(*m_reg, HKEY_LOCAL_MACHINE, BlockIpKey, names, QStringLiteral("1"));
        QVERIFY(names.isEmpty());
    }

    void saveCreatesEveryParentKey()
    {
        QVERIFY(SaveRegString(*m_reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("10.0.0.1"),
                              QStringLiteral("1")));
        for (const char* k : {"SOFTWARE", "SOFTWARE\\Ombrix", "SOFTWARE\\Ombrix\\Quendal",
                              "SOFTWARE\\Ombrix\\Quendal\\block", "software\\ombrix\\quendal\\BLOCK\\ip"})
            QVERIFY2(m_reg->keyExists(RegRoot::HKLM, QString::fromLatin1(k)), k);
        QCOMPARE(m_reg->subKeys(RegRoot::HKLM, SettingsKey), QStringList{QStringLiteral("block")});
    }

    void namesMatchExactlyButAreOneValue()
    {
        SaveRegString(*m_reg, HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("warnsys"), QStringLiteral("1"));
        QCOMPARE(GetRegString(*m_reg, HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("warnsys")),
                 QStringLiteral("1"));
        // The rule lists want the exact name back ...
        QCOMPARE(GetRegString(*m_reg, HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("WarnSys")), QString());
        // ... while the store, like the registry, keeps one value per name without case.
        SaveRegString(*m_reg, HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("WARNSYS"), QStringLiteral("0"));
        QCOMPARE(m_reg->values(RegRoot::HKLM, OptionsKey).size(), size_t(1));
        QCOMPARE(GetRegString(*m_reg, HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("warnsys")),
                 QStringLiteral("0"));
    }

    void emptyDataReadsEmpty()
    {
        QVERIFY(SaveRegString(*m_reg, HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("seclvl"), QString()));
        QCOMPARE(m_reg->values(RegRoot::HKLM, OptionsKey).size(), size_t(1));
        QCOMPARE(GetRegString(*m_reg, HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("seclvl")), QString());
    }

    void loadRegListKeepsFirstWrittenOrder()
    {
        const QList<QPair<QString, QString>> entries = {
            {"8080", "1"}, {"21", "0"}, {"6667", "1"}, {"31337", "1"}, {"80", "0"}};
        for (const auto& [name, data] : entries)
            SaveRegString(*m_reg, HKEY_LOCAL_MACHINE, BlockRemotePortKey, name, data);
        // Rewriting a value keeps its place in the enumeration.
        SaveRegString(*m_reg, HKEY_LOCAL_MACHINE, BlockRemotePortKey, QStringLiteral("8080"), QStringLiteral("1"));
        SaveRegString(*m_reg, HKEY_LOCAL_MACHINE, BlockRemotePortKey, QStringLiteral("21"), QStringLiteral("1"));
        QStringList names{QStringLiteral("already")};
        LoadRegList(*m_reg, HKEY_LOCAL_MACHINE, BlockRemotePortKey, names, QStringLiteral("1"));
        QCOMPARE(names, (QStringList{"already", "8080", "21", "6667", "31337"}));
    }

    void longValuesHideNothing()
    {
        const QString longName(400, QLatin1Char('n'));
        const QString longData(10000, QLatin1Char('d'));
        SaveRegString(*m_reg, HKEY_LOCAL_MACHINE, BlockIpKey, longName, QStringLiteral("1"));
        SaveRegString(*m_reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("a"), longData);
        SaveRegString(*m_reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("1.2.3.4"), QStringLiteral("1"));
        QCOMPARE(GetRegString(*m_reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("1.2.3.4")),
                 QStringLiteral("1"));
        QCOMPARE(GetRegString(*m_reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("a")), longData);
        QStringList names;
        LoadRegList(*m_reg, HKEY_LOCAL_MACHINE, BlockIpKey, names, QStringLiteral("1"));
        QCOMPARE(names, (QStringList{longName, "1.2.3.4"}));
    }

    void deleteOnMissingKeyCreatesItEmpty()
    {
        DeleteRegValue(*m_reg, HKEY_LOCAL_MACHINE, BlockLocalPortKey, QStringLiteral("135"));
        QVERIFY(m_reg->keyExists(RegRoot::HKLM, BlockLocalPortKey));
        QVERIFY(m_reg->values(RegRoot::HKLM, BlockLocalPortKey).empty());
        SaveRegString(*m_reg, HKEY_LOCAL_MACHINE, BlockLocalPortKey, QStringLiteral("135"), QStringLiteral("1"));
        DeleteRegValue(*m_reg, HKEY_LOCAL_MACHINE, BlockLocalPortKey, QStringLiteral("135"));
        QCOMPARE(GetRegString(*m_reg, HKEY_LOCAL_MACHINE, BlockLocalPortKey, QStringLiteral("135")), QString());
    }

    void oddTextsRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("quotes") << QStringLiteral("it's \"quoted\" '' \"\"");
        QTest::newRow("backslashes") << QStringLiteral("a\\b\\\\c\\");
        QTest::newRow("sql") << QStringLiteral("x'); DROP TABLE vals; --");
        QTest::newRow("like") << QStringLiteral("%_%");
        QTest::newRow("chinese") << QStringLiteral("防火墙已经开启");
        QTest::newRow("newlines") << QStringLiteral("a\r\nb\nc");
        QTest::newRow("10000") << QString(10000, QChar(0x4E2D));
    }
    void oddTextsRoundTrip()
    {
        QFETCH(QString, text);
        // As a value name and as data. A "\" in a name is part of the name, not a key path.
        QVERIFY(SaveRegString(*m_reg, HKEY_LOCAL_MACHINE, BlockIpKey, text, text));
        QCOMPARE(GetRegString(*m_reg, HKEY_LOCAL_MACHINE, BlockIpKey, text), text);
        QStringList names;
        LoadRegList(*m_reg, HKEY_LOCAL_MACHINE, BlockIpKey, names, text);
        QCOMPARE(names, QStringList{text});
        QCOMPARE(m_reg->subKeys(RegRoot::HKLM, BlockIpKey), QStringList());
        SqliteRegistry again(m_path);
        QCOMPARE(GetRegString(again, HKEY_LOCAL_MACHINE, BlockIpKey, text), text);
    }

    void subKeysInNameOrderValuesInWrittenOrder()
    {
        for (const char* k : {"zeta", "Alpha", "beta"})
            QVERIFY(m_reg->createKey(RegRoot::HKCU, QStringLiteral("Software\\T\\") + QLatin1String(k)));
        m_reg->createKey(RegRoot::HKCU, QStringLiteral("Software\\T\\beta\\deeper"));
        QCOMPARE(m_reg->subKeys(RegRoot::HKCU, QStringLiteral("Software\\T")),
                 (QStringList{"Alpha", "beta", "zeta"}));
        QVERIFY(!m_reg->deleteKey(RegRoot::HKCU, QStringLiteral("Software\\T\\beta")));
        QVERIFY(m_reg->deleteKey(RegRoot::HKCU, QStringLiteral("Software\\T\\zeta")));
        // Roots are separate trees.
        QVERIFY(!m_reg->keyExists(RegRoot::HKLM, QStringLiteral("Software\\T")));
    }

    void layoutIsTheDocumentedOne()
    {
        SaveRegString(*m_reg, HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("seclvl"), QStringLiteral("2"));
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(m_path.toUtf8().constData(), &db), SQLITE_OK);
        // What a user does from outside with the sqlite3 tool, as the README shows.
        const char* sql =
            "INSERT INTO vals VALUES('HKLM','SOFTWARE\\Ombrix\\Quendal\\options','active',1,'1') "
            "ON CONFLICT DO UPDATE SET data=excluded.data";
        QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT type, typeof(data), data FROM vals WHERE name='seclvl'", -1, &s, nullptr);
        QCOMPARE(sqlite3_step(s), SQLITE_ROW);
        QCOMPARE(sqlite3_column_int(s, 0), 1);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(s, 1))), QByteArray("text"));
        sqlite3_finalize(s);
        sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr);
        QCOMPARE(sqlite3_step(s), SQLITE_ROW);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))), QByteArray("wal"));
        sqlite3_finalize(s);
        sqlite3_close(db);
        QCOMPARE(GetRegString(*m_reg, HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("active")),
                 QStringLiteral("1"));
    }

    void damagedFileIsLeftAsItWas_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("text") << QByteArray("this is not a database\n");
        QByteArray junk(8192, '\0');
        for (int i = 0; i < junk.size(); ++i)
            junk[i] = char((i * 7919) & 0xFF);
        QTest::newRow("binary") << junk;
        QByteArray header("SQLite format 3");
        header.append('\0');
        header.append(QByteArray(4080, '\xff'));
        QTest::newRow("bad header") << header;
    }
    void damagedFileIsLeftAsItWas()
    {
        QFETCH(QByteArray, bytes);
        const QString path = m_dir.filePath(QStringLiteral("damaged.db"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        }
        {
            SqliteRegistry reg(path);
            QCOMPARE(GetRegString(reg, HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("seclvl")), QString());
            QVERIFY(!SaveRegString(reg, HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("seclvl"), QStringLiteral("2")));
            DeleteRegValue(reg, HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("seclvl"));
            QStringList names;
            LoadRegList(reg, HKEY_LOCAL_MACHINE, OptionsKey, names, QStringLiteral("1"));
            QVERIFY(names.isEmpty());
            QVERIFY(reg.subKeys(RegRoot::HKLM, QString()).isEmpty());
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), bytes);
    }

    // A file that stops being the store while the program runs (written over, cut short,
    // replaced by a folder): the rules read from it still act, what is written meanwhile is
    // kept and read back, not a byte goes to the file, and all is stored once it is whole.
    void aFileDamagedWhileOpenKeepsWhatWasRead_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("kind");
        QTest::newRow("first 4 KB written over") << "overwrite" << int(platform::RegistryDamage::NotDatabase);
        QTest::newRow("cut in half") << "cut" << int(platform::RegistryDamage::Corrupt);
        QTest::newRow("replaced by a folder") << "folder" << int(platform::RegistryDamage::NotRegularFile);
    }
    void aFileDamagedWhileOpenKeepsWhatWasRead()
    {
        QFETCH(QString, how);
        QFETCH(int, kind);
        const QString path = m_dir.filePath(QStringLiteral("running-%1.db").arg(how));
        // Enough rules that half of the file lacks some of them.
        const QByteArray sound = makeRegistryFile(path, 400);
        QVERIFY(sound.size() > 8 * 4096);

        SqliteRegistry reg(path);
        qint64 now = 0;
        reg.setClock([&] { return now; });
        QCOMPARE(GetRegString(reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("198.51.100.7")), QStringLiteral("0"));
        reg.poll();

        const QByteArray native = QFile::encodeName(path);
        if (how == "overwrite") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QByteArray junk(4096, '\0');
            for (int i = 0; i < junk.size(); ++i)
                junk[i] = char((i * 7919 + 13) & 0xFF);
            QCOMPARE(f.write(junk), junk.size());
        } else if (how == "cut") {
            QCOMPARE(::truncate(native.constData(), sound.size() / 2), 0);
        } else {
            QVERIFY(QFile::remove(path));
            QVERIFY(QDir().mkdir(path));
        }
        const QByteArray damaged = QFileInfo(path).isFile() ? [&] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }() : QByteArray();
        const qint64 logSize = QFileInfo(path + QStringLiteral("-wal")).size();

        reg.poll();
        QCOMPARE(int(reg.damage().kind), kind);
        QCOMPARE(GetRegString(reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("203.0.113.9")), QStringLiteral("1"));
        QCOMPARE(GetRegString(reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("198.51.100.7")), QStringLiteral("0"));
        QCOMPARE(GetRegString(reg, HKEY_LOCAL_MACHINE, BlockRemotePortKey, QStringLiteral("1399")), QString(60, QLatin1Char('1')));
        QVERIFY(!SaveRegString(reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("192.0.2.1"), QStringLiteral("1")));
        QCOMPARE(GetRegString(reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("192.0.2.1")), QStringLiteral("1"));
        QVERIFY(reg.keptWritesCause().contains(platform::damageText(reg.damage())));
        now += SqliteRegistry::kRetryMs;
        reg.poll();
        QVERIFY(reg.hasPendingWrites());
        if (how == "folder") {
            QVERIFY(QDir(path).isEmpty());
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), damaged);
        }
        QCOMPARE(QFileInfo(path + QStringLiteral("-wal")).size(), logSize);

        // Mended from outside: the kept write is stored, beside what the file held.
        if (how == "folder")
            QVERIFY(QDir().rmdir(path));
        QVERIFY(writeTestFile(path, sound));
        now += SqliteRegistry::kRetryMs;
        reg.poll();
        QCOMPARE(int(reg.damage().kind), int(platform::RegistryDamage::None));
        QVERIFY(!reg.hasPendingWrites());
        SqliteRegistry fresh(path);
        QCOMPARE(GetRegString(fresh, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("192.0.2.1")), QStringLiteral("1"));
        QCOMPARE(GetRegString(fresh, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("198.51.100.7")), QStringLiteral("0"));
    }

    void writesInsideAReadBatchAreOnDiskAtOnce()
    {
        SaveRegString(*m_reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("a"), QStringLiteral("0"));
        platform::RegistryReadBatch outer(*m_reg);
        platform::RegistryReadBatch inner(*m_reg);
        QCOMPARE(GetRegString(*m_reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("a")), QStringLiteral("0"));
        QVERIFY(SaveRegString(*m_reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("a"), QStringLiteral("1")));
        QCOMPARE(GetRegString(*m_reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("a")), QStringLiteral("1"));
        // Another connection (another program) sees the write while the batch is still open.
        SqliteRegistry other(m_path);
        QCOMPARE(GetRegString(other, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("a")), QStringLiteral("1"));
        DeleteRegValue(*m_reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("a"));
        QCOMPARE(GetRegString(other, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("a")), QString());
        QCOMPARE(GetRegString(*m_reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("a")), QString());
    }

    // Another program holds the file: no write waits long, the kept writes read back at once
    // and in their order, and they are stored once the file is free again.
    void writesAreKeptWhileAnotherProgramHoldsTheFile()
    {
        SaveRegString(*m_reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("198.51.100.1"), QStringLiteral("1"));
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(m_path.toUtf8().constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        const quint64 before = m_reg->generation();

        const struct { const char* name; const char* data; } writes[] = {
            {"203.0.113.9", "1"}, {"203.0.113.9", "0"}, {"198.51.100.1", "0"}, {"192.0.2.7", "1"}};
        for (const auto& w : writes) {
            // The store waits only a moment for the lock; its holder here never lets go, so a
            // write that waited for it would never return. The bound is for a slow machine.
            QElapsedTimer t;
            t.start();
            QVERIFY(!SaveRegString(*m_reg, HKEY_LOCAL_MACHINE, BlockIpKey, QLatin1String(w.name),
                                   QLatin1String(w.data)));
            QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
        }
        QVERIFY(m_reg->hasPendingWrites());
        QVERIFY(m_reg->generation() > before);
        // Read back as they will be stored: the last write of a name wins, places are kept.
        QCOMPARE(GetRegString(*m_reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("203.0.113.9")), QStringLiteral("0"));
        QCOMPARE(GetRegString(*m_reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("198.51.100.1")), QStringLiteral("0"));
        QStringList blocked;
        LoadRegList(*m_reg, HKEY_LOCAL_MACHINE, BlockIpKey, blocked, QStringLiteral("1"));
        QCOMPARE(blocked, QStringList{"192.0.2.7"});
        m_reg->poll();
        QVERIFY(m_reg->hasPendingWrites());

        QCOMPARE(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        // Not before a retry is due (a poll never waits on the lock again at once)...
        m_nowMs += SqliteRegistry::kRetryMs - 1;
        m_reg->poll();
        QVERIFY(m_reg->hasPendingWrites());
        // ...and at the next poll once it is.
        m_nowMs += 1;
        m_reg->poll();
        QVERIFY(!m_reg->hasPendingWrites());
        SqliteRegistry fresh(m_path);
        QCOMPARE(GetRegString(fresh, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("203.0.113.9")), QStringLiteral("0"));
        QStringList names;
        LoadRegList(fresh, HKEY_LOCAL_MACHINE, BlockIpKey, names, QStringLiteral("0"));
        QCOMPARE(names, (QStringList{"198.51.100.1", "203.0.113.9"}));
    }

    // A schema the store cannot write to (a column missing): writes are kept and read back,
    // and stored once the file is mended from outside.
    void writesAreKeptWhileTheSchemaIsDamaged()
    {
        const QString path = m_dir.filePath(QStringLiteral("damaged-schema.db"));
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db,
                              "CREATE TABLE keys (root TEXT NOT NULL, path TEXT NOT NULL COLLATE NOCASE,"
                              " PRIMARY KEY (root, path));"
                              "CREATE TABLE vals (root TEXT NOT NULL, path TEXT NOT NULL COLLATE NOCASE,"
                              " name TEXT NOT NULL COLLATE NOCASE, data BLOB, PRIMARY KEY (root, path, name));",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        SqliteRegistry reg(path);
        qint64 now = 0;
        reg.setClock([&] { return now; });
        QVERIFY(!SaveRegString(reg, HKEY_LOCAL_MACHINE, BlockRemotePortKey, QStringLiteral("4122"), QStringLiteral("1")));
        QCOMPARE(GetRegString(reg, HKEY_LOCAL_MACHINE, BlockRemotePortKey, QStringLiteral("4122")), QStringLiteral("1"));
        QCOMPARE(sqlite3_exec(db,
                              "DROP TABLE vals; CREATE TABLE vals (root TEXT NOT NULL, path TEXT NOT NULL"
                              " COLLATE NOCASE, name TEXT NOT NULL COLLATE NOCASE, type INTEGER NOT NULL,"
                              " data BLOB, PRIMARY KEY (root, path, name));",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
        reg.poll();
        QVERIFY(reg.hasPendingWrites());
        now += SqliteRegistry::kRetryMs;
        reg.poll();
        QVERIFY(!reg.hasPendingWrites());
        SqliteRegistry fresh(path);
        QCOMPARE(GetRegString(fresh, HKEY_LOCAL_MACHINE, BlockRemotePortKey, QStringLiteral("4122")), QStringLiteral("1"));
    }

    // The file deleted, or replaced by another, while the store is open: the next write goes
    // to the file that now has the name, never into the one that is gone.
    void aDeletedOrReplacedFileIsOpenedAgain_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("deleted") << false;
        QTest::newRow("replaced") << true;
    }
    void aDeletedOrReplacedFileIsOpenedAgain()
    {
        QFETCH(bool, replaced);
        SaveRegString(*m_reg, HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("seclvl"), QStringLiteral("1"));
        if (replaced) {
            const QString other = m_path + QStringLiteral(".new");
            {
                SqliteRegistry r(other);
                SaveRegString(r, HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("warnsys"), QStringLiteral("1"));
            }
            QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(m_path).constData()) == 0);
        } else {
            QVERIFY(QFile::remove(m_path));
        }
        const quint64 before = m_reg->generation();
        QVERIFY(SaveRegString(*m_reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("203.0.113.9"), QStringLiteral("1")));
        QVERIFY(m_reg->generation() > before);
        SqliteRegistry fresh(m_path);
        QCOMPARE(GetRegString(fresh, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("203.0.113.9")), QStringLiteral("1"));
        QCOMPARE(GetRegString(fresh, HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("warnsys")),
                 replaced ? QStringLiteral("1") : QString());
        // Reads follow the file that has the name now.
        QCOMPARE(GetRegString(*m_reg, HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("seclvl")), QString());
    }

    // A change made from outside (the sqlite3 tool) is seen at the next poll; a poll with no
    // change, or the program's own writes, are not taken for one.
    void changesFromOutsideAreSeenByThePoll()
    {
        SaveRegString(*m_reg, HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("seclvl"), QStringLiteral("2"));
        m_reg->poll();
        const quint64 g = m_reg->generation();
        m_reg->poll();
        QCOMPARE(m_reg->generation(), g);
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(m_path.toUtf8().constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "UPDATE vals SET data='3' WHERE name='seclvl'", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        m_reg->poll();
        QVERIFY(m_reg->generation() > g);
        QCOMPARE(GetRegString(*m_reg, HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("seclvl")), QStringLiteral("3"));
    }

    // What tells the poll whether to look at the file at all: a write to the file or to one
    // named after it (its log), and a file deleted, put in its place or its folder renamed, are
    // changes; a poll with nothing done, and other files in the folder, are not.
    void fileChangeWatch_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("changed");
        QTest::newRow("nothing") << "nothing" << false;
        QTest::newRow("another file") << "other" << false;
        QTest::newRow("log written") << "wal" << true;
        QTest::newRow("file written") << "write" << true;
        QTest::newRow("deleted") << "delete" << true;
        QTest::newRow("replaced") << "replace" << true;
        QTest::newRow("folder renamed") << "folder" << true;
    }
    void fileChangeWatch()
    {
        QFETCH(QString, action);
        QFETCH(bool, changed);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("reg"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/registry.db");
        const auto write = [](const QString& p, const QByteArray& text) {
            QFile f(p);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Append));
            f.write(text);
        };
        write(path, "x");
        write(path + QStringLiteral("-wal"), "x");
        platform::FileChangeWatch watch(path);
        QVERIFY(watch.changed());  // the first call knows nothing yet
        QVERIFY(!watch.changed());
        if (action == "other") {
            write(folder + QStringLiteral("/other.db"), "y");
        } else if (action == "wal") {
            write(path + QStringLiteral("-wal"), "y");
        } else if (action == "write") {
            write(path, "y");
        } else if (action == "delete") {
            QVERIFY(QFile::remove(path));
        } else if (action == "replace") {
            write(path + QStringLiteral(".new"), "z");
            QVERIFY(::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(),
                             QFile::encodeName(path).constData()) == 0);
        } else if (action == "folder") {
            QVERIFY(QDir().rename(folder, folder + QStringLiteral(".old")));
            QVERIFY(QDir().mkpath(folder));
        }
        QCOMPARE(watch.changed(), changed);
        QVERIFY(!watch.changed() || action == "folder");
        // After the folder was renamed the name is watched afresh, in the new folder.
        if (action == "folder") {
            QVERIFY(!watch.changed());
            write(path, "w");
            QVERIFY(watch.changed());
        }
    }

    // Another program writes over the log while the store runs: nothing of it goes into the
    // file, whether the poll saw it first or the end came at once; the store says so, its
    // rules still act, and once the log is found whole again (here: SQLite drops the frames
    // that are not whole when it opens the file anew) the file gets back what it held.
    void aLogWrittenOverNeverReachesTheFile_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("pollFirst");
        for (bool poll : {true, false}) {
            const char* when = poll ? "seen by the poll" : "then the end";
            QTest::newRow(qPrintable(QStringLiteral("random bytes, %1").arg(QLatin1String(when)))) << "random" << poll;
            QTest::newRow(qPrintable(QStringLiteral("frames zeroed, %1").arg(QLatin1String(when)))) << "zero" << poll;
            QTest::newRow(qPrintable(QStringLiteral("emptied, %1").arg(QLatin1String(when)))) << "empty" << poll;
        }
    }
    void aLogWrittenOverNeverReachesTheFile()
    {
        QFETCH(QString, how);
        QFETCH(bool, pollFirst);
        const QString path = m_dir.filePath(QStringLiteral("log-%1-%2.db").arg(how).arg(pollFirst));
        makeRegistryFile(path, 300);
        auto reg = std::make_unique<SqliteRegistry>(path);
        qint64 now = 0;
        reg->setClock([&] { return now; });
        QVERIFY(SaveRegString(*reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("192.0.2.1"), QStringLiteral("1")));
        for (int i = 0; i < 40; ++i)
            QVERIFY(SaveRegString(*reg, HKEY_LOCAL_MACHINE, BlockRemotePortKey, QString::number(1000 + i), QStringLiteral("0")));
        reg->poll();
        const QString log = path + QStringLiteral("-wal");
        const qint64 logSize = QFileInfo(log).size();
        QVERIFY(logSize > 4096);
        {
            QFile f(log);
            QVERIFY(f.open(QIODevice::ReadWrite));
            if (how == "empty") {
                QVERIFY(f.resize(0));
            } else {
                QByteArray junk(int(logSize), '\0');
                if (how == "random") {
                    for (int i = 0; i < junk.size(); ++i)
                        junk[i] = char((i * 7919 + 13) & 0xFF);
                } else {
                    junk = f.read(32).leftJustified(int(logSize), '\0');  // the header kept
                    QVERIFY(f.seek(0));
                }
                QCOMPARE(f.write(junk), junk.size());
            }
        }
        if (pollFirst) {
            QString err = stderrOf([&] { reg->poll(); });
            QCOMPARE(int(reg->damage().kind), int(platform::RegistryDamage::LogDamaged));
            QVERIFY2(err.contains(QStringLiteral("log")), qPrintable(err));
            QCOMPARE(GetRegString(*reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("203.0.113.9")), QStringLiteral("1"));
            QCOMPARE(GetRegString(*reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("192.0.2.1")), QStringLiteral("1"));
            QCOMPARE(GetRegString(*reg, HKEY_LOCAL_MACHINE, BlockRemotePortKey, QStringLiteral("1039")), QStringLiteral("0"));
        }
        stderrOf([&] { reg->shutDown(); });
        reg.reset();
        // The file alone, as a copy of it would be: whole, with every rule it held.
        const QString alone = m_dir.filePath(QStringLiteral("alone-%1-%2.db").arg(how).arg(pollFirst));
        QVERIFY(QFile::copy(path, alone));
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open_v2(alone.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        QCOMPARE(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_step(s), SQLITE_ROW);
        const QByteArray verdict(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
        sqlite3_close(db);
        QCOMPARE(verdict, QByteArray("ok"));
        SqliteRegistry copy(alone);
        QCOMPARE(GetRegString(copy, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("203.0.113.9")), QStringLiteral("1"));
        QCOMPARE(GetRegString(copy, HKEY_LOCAL_MACHINE, BlockRemotePortKey, QStringLiteral("1299")), QString(60, QLatin1Char('1')));
    }

    // Once the log is whole again, what went with it is stored anew: nothing of the run is lost.
    void whatALostLogHeldIsStoredAgain()
    {
        const QString path = m_dir.filePath(QStringLiteral("lostlog.db"));
        makeRegistryFile(path, 50);
        SqliteRegistry reg(path);
        qint64 now = 0;
        reg.setClock([&] { return now; });
        QVERIFY(SaveRegString(reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("192.0.2.1"), QStringLiteral("1")));
        reg.poll();
        {
            QFile f(path + QStringLiteral("-wal"));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.resize(0));
        }
        stderrOf([&] { reg.poll(); });
        QCOMPARE(int(reg.damage().kind), int(platform::RegistryDamage::LogDamaged));
        QVERIFY(!SaveRegString(reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("192.0.2.2"), QStringLiteral("0")));
        now += SqliteRegistry::kRetryMs;
        stderrOf([&] { reg.poll(); });
        QCOMPARE(int(reg.damage().kind), int(platform::RegistryDamage::None));
        QVERIFY(!reg.hasPendingWrites());
        reg.shutDown();
        SqliteRegistry look(path);
        QCOMPARE(GetRegString(look, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("192.0.2.1")), QStringLiteral("1"));
        QCOMPARE(GetRegString(look, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("192.0.2.2")), QStringLiteral("0"));
        QCOMPARE(GetRegString(look, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("203.0.113.9")), QStringLiteral("1"));
    }

    // A file the program wrote, in a folder that has become read-only (so no log or index can
    // be made beside it): its rules are read and act, writes are kept and said to be so, and
    // stored once the folder can be written again.
    void aReadOnlyFolderIsReadNotLost()
    {
        const QString folder = m_dir.filePath(QStringLiteral("ro"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/registry.db");
        makeRegistryFile(path, 20);
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("-wal")));
        ReadOnlyFolder ro(folder);
        if (!ro.made())
            QSKIP("no way to make a folder read-only here");
        SqliteRegistry reg(path);
        qint64 now = 0;
        reg.setClock([&] { return now; });
        QVERIFY(reg.isOpen());
        QVERIFY(reg.readOnly());
        QCOMPARE(GetRegString(reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("203.0.113.9")), QStringLiteral("1"));
        QCOMPARE(GetRegString(reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("198.51.100.7")), QStringLiteral("0"));
        QVERIFY(!SaveRegString(reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("192.0.2.1"), QStringLiteral("1")));
        QCOMPARE(GetRegString(reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("192.0.2.1")), QStringLiteral("1"));
        QCOMPARE(reg.keptWritesCause(), QStringLiteral("it is read-only"));
        now += SqliteRegistry::kRetryMs;
        reg.poll();
        QVERIFY(reg.hasPendingWrites());
        QVERIFY(QDir(folder).entryList(QDir::Files) == QStringList{QStringLiteral("registry.db")});

        ro.release();
        now += SqliteRegistry::kRetryMs;
        reg.poll();
        QVERIFY(!reg.hasPendingWrites());
        QVERIFY(!reg.readOnly());
        reg.shutDown();
        SqliteRegistry look(path);
        QCOMPARE(GetRegString(look, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("192.0.2.1")), QStringLiteral("1"));
    }

    // Another program's edits, each moved into the file by its own checkpoint (as sqlite3
    // does when it closes): the store checks the pages that moved, not the whole file, and
    // sees the edit. A page of the file written over by other means is still found.
    void aCheckpointIsCheckedByItsPages()
    {
        const QString path = m_dir.filePath(QStringLiteral("edits.db"));
        const QByteArray sound = makeRegistryFile(path, 600);
        SqliteRegistry reg(path);
        reg.setClock([this] { return m_nowMs; });
        reg.poll();
        const int before = reg.wholeFileChecks();
        for (int i = 0; i < 3; ++i) {
            sqlite3* db = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
            const QByteArray sql = "INSERT INTO vals VALUES('HKLM','SOFTWARE\\Ombrix\\Quendal\\block\\ip','192.0.2."
                                   + QByteArray::number(i) + "',1,'1');PRAGMA wal_checkpoint(PASSIVE);";
            QCOMPARE(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
            reg.poll();
            QCOMPARE(GetRegString(reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("192.0.2.%1").arg(i)), QStringLiteral("1"));
        }
        QCOMPARE(reg.wholeFileChecks(), before);
        QCOMPARE(int(reg.damage().kind), int(platform::RegistryDamage::None));

        // A page in the middle written over, no checkpoint: the whole file is read, and the
        // damage found.
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.seek(sound.size() / 2 / 4096 * 4096));
            QCOMPARE(f.write(QByteArray(4096, '\x5a')), qint64(4096));
        }
        stderrOf([&] { reg.poll(); });
        QCOMPARE(reg.wholeFileChecks(), before + 1);
        QCOMPARE(int(reg.damage().kind), int(platform::RegistryDamage::Corrupt));
        QCOMPARE(GetRegString(reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("192.0.2.2")), QStringLiteral("1"));
    }

    void aWriteThatReturnedSurvivesKill9()
    {
        const QString path = m_dir.filePath(QStringLiteral("kill9.db"));
        const pid_t pid = fork();
        if (pid == 0) {
            SqliteRegistry reg(path);
            SaveRegString(reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("203.0.113.9"), QStringLiteral("1"));
            ::kill(::getpid(), SIGKILL);
            ::_exit(1);
        }
        int status = 0;
        QCOMPARE(waitpid(pid, &status, 0), pid);
        QVERIFY(WIFSIGNALED(status));
        SqliteRegistry reg(path);
        QCOMPARE(GetRegString(reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("203.0.113.9")),
                 QStringLiteral("1"));
    }
};

QTEST_GUILESS_MAIN(tst_registry)
#include "tst_registry.moc"
