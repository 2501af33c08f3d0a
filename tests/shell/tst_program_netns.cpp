// The program itself, started as a session starts it and ended by the session's signals. It
// runs in the test's private network namespace, over a registry file of its own.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sqlite3.h>
#include <thread>
#include <unistd.h>

namespace {

bool inPrivateNamespace()
{
    return qEnvironmentVariableIsSet("SORVANTA_NETNS") && ::geteuid() == 0;
}

// Whether the process handles `sig` itself by now.
bool catches(qint64 pid, int sig)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (sig - 1)) & 1;
    }
    return false;
}

// Whether the process has `path` open.
bool holdsOpen(qint64 pid, const QString& path)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == path)
            return true;
    }
    return false;
}

// The text of one value of the registry file `copy` (with its side files, if any).
QByteArray valueIn(const QString& copy, const char* name)
{
    sqlite3* db = nullptr;
    QByteArray out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open_v2(copy.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, "SELECT data FROM vals WHERE name = ?1", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
        out = sqlite3_step(st) == SQLITE_ROW ? QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)))
                                             : QByteArray("(no row)");
    } else {
        out = QByteArray("(") + sqlite3_errmsg(db) + ')';
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// The same in a copy of the registry file alone, without its side files.
QByteArray valueInCopyOf(const QString& file, const char* name)
{
    QTemporaryDir elsewhere;
    const QString copy = elsewhere.filePath(QStringLiteral("registry.db"));
    return QFile::copy(file, copy) ? valueIn(copy, name) : QByteArray("(no file)");
}

// Starts the program on Qt's offscreen platform with `arguments`, its registry file, home and
// settings in `dir`.
void start(QProcess& program, const QTemporaryDir& dir, const QStringList& arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("SORVANTA_REGISTRY"), dir.filePath(QStringLiteral("registry.db")));
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QCoreApplication::applicationDirPath() + QStringLiteral("/sorvanta"), arguments);
}

}  // namespace

class tst_program_netns : public QObject {
    Q_OBJECT

private slots:
    // A session's end, whenever it comes, ends the program as the program ends: status 0.
    // "first": as soon as the program has caught it, or has opened its registry file (which
    // would come after that), the signal goes at once. "running": once the program has
    // stored its first settings; then the file alone holds them after the end.
    void signalAtAnyMomentEndsWithZero_data()
    {
        QTest::addColumn<int>("sig");
        QTest::addColumn<QString>("moment");
        QTest::newRow("SIGTERM, first") << int(SIGTERM) << "first";
        QTest::newRow("SIGINT, first") << int(SIGINT) << "first";
        QTest::newRow("SIGTERM, running") << int(SIGTERM) << "running";
        QTest::newRow("SIGHUP, running") << int(SIGHUP) << "running";
    }
    void signalAtAnyMomentEndsWithZero()
    {
        if (!inPrivateNamespace())
            QSKIP("runs the program only inside a private network namespace, as root");
        QFETCH(int, sig);
        QFETCH(QString, moment);
        QTemporaryDir dir;
        const QString registry = dir.filePath(QStringLiteral("registry.db"));
        QProcess program;
        start(program, dir, {});
        QVERIFY(program.waitForStarted(20000));
        const qint64 pid = program.processId();

        QElapsedTimer waited;
        waited.start();
        if (moment == "first") {
            while (!catches(pid, sig) && !holdsOpen(pid, registry) && waited.elapsed() < 20000)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            while (valueIn(registry, "seclvl") != "2" && waited.elapsed() < 20000)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            QCOMPARE(valueIn(registry, "seclvl"), QByteArray("2"));
        }
        QCOMPARE(::kill(pid_t(pid), sig), 0);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        if (moment == "running") {
            // The options dialog's load stored the level; the file alone holds it now.
            QVERIFY(!QFileInfo::exists(registry + QStringLiteral("-wal")));
            QCOMPARE(valueInCopyOf(registry, "seclvl"), QByteArray("2"));
        }
    }

    // The command line is not read, Qt's own options included: with them the program starts,
    // runs and ends as without. (A platform named there that does not exist would end it at
    // once; one that does would run it without window or tray.)
    void commandLineIsNotRead_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("-platform") << QStringList{QStringLiteral("-platform"), QStringLiteral("nosuchplatform")};
        QTest::newRow("--platform, -reverse")
            << QStringList{QStringLiteral("-reverse"), QStringLiteral("--platform"), QStringLiteral("nosuchplatform")};
    }
    void commandLineIsNotRead()
    {
        if (!inPrivateNamespace())
            QSKIP("runs the program only inside a private network namespace, as root");
        QFETCH(QStringList, arguments);
        QTemporaryDir dir;
        const QString registry = dir.filePath(QStringLiteral("registry.db"));
        QProcess program;
        start(program, dir, arguments);
        QVERIFY(program.waitForStarted(20000));
        QElapsedTimer waited;
        waited.start();
        while (valueIn(registry, "seclvl") != "2" && !program.waitForFinished(20) && waited.elapsed() < 20000) {
        }
        QCOMPARE(program.state(), QProcess::Running);
        QCOMPARE(valueIn(registry, "seclvl"), QByteArray("2"));
        QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_program_netns)
#include "tst_program_netns.moc"
