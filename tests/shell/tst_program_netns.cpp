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
#include <fcntl.h>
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

// One of the signal masks of /proc/PID/status ("SigIgn", "SigCgt").
quint64 signalMask(qint64 pid, const QByteArray& name)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().toULongLong(nullptr, 16);
    }
    return 0;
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

}  // namespace

class tst_program_netns : public QObject {
    Q_OBJECT

private slots:
    // A session's end, or any other signal from outside whose default would end it, ends the
    // program as the program ends, whenever it comes: status 0. "first": as soon as the
    // program has caught it, or has opened its registry file (which would come after that),
    // the signal goes at once. "running": once the program has stored its first settings;
    // then the file alone holds them after the end.
    void signalAtAnyMomentEndsWithZero_data()
    {
        QTest::addColumn<int>("sig");
        QTest::addColumn<QString>("moment");
        QTest::newRow("SIGTERM, first") << int(SIGTERM) << "first";
        QTest::newRow("SIGINT, first") << int(SIGINT) << "first";
        QTest::newRow("SIGTERM, running") << int(SIGTERM) << "running";
        QTest::newRow("SIGHUP, running") << int(SIGHUP) << "running";
        QTest::newRow("SIGUSR1, first") << int(SIGUSR1) << "first";
        QTest::newRow("SIGUSR1, running") << int(SIGUSR1) << "running";
        QTest::newRow("SIGUSR2, running") << int(SIGUSR2) << "running";
        QTest::newRow("SIGALRM, running") << int(SIGALRM) << "running";
        QTest::newRow("SIGPROF, running") << int(SIGPROF) << "running";
        QTest::newRow("SIGXCPU, running") << int(SIGXCPU) << "running";
        QTest::newRow("SIGRTMIN, running") << int(SIGRTMIN) << "running";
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
        program.setProcessEnvironment(programEnvironment(dir));
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(programPath(), {});
        QVERIFY(program.waitForStarted(20000));
        const qint64 pid = program.processId();

        QElapsedTimer waited;
        waited.start();
        if (moment == "first") {
            while (!catches(pid, sig) && !holdsOpen(pid, registry) && waited.elapsed() < 20000)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            QVERIFY(waitUntilRunning(program, registry));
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
        program.setProcessEnvironment(programEnvironment(dir));
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(programPath(), arguments);
        QVERIFY(program.waitForStarted(20000));
        QVERIFY(waitUntilRunning(program, registry));
        QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    // Standard error a pipe whose reader has gone (a terminal closed, a log reader ended):
    // the messages are lost, the program runs on and still ends whole.
    void aStandardErrorWithoutReaderDoesNotEndIt()
    {
        if (!inPrivateNamespace())
            QSKIP("runs the program only inside a private network namespace, as root");
        QTemporaryDir dir;
        const QString registry = dir.filePath(QStringLiteral("registry.db"));
        int err[2];
        QCOMPARE(::pipe2(err, O_CLOEXEC), 0);
        ::close(err[0]);
        QProcessEnvironment env = programEnvironment(dir);
        // Messages from the first moment on: each plugin that Qt loads is told.
        env.insert(QStringLiteral("QT_DEBUG_PLUGINS"), QStringLiteral("1"));
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const int writeEnd = err[1];
        // Started as a shell starts it: SIGPIPE at its default, whatever the test's own is.
        program.setChildProcessModifier([writeEnd] {
            ::dup2(writeEnd, 2);
            ::signal(SIGPIPE, SIG_DFL);
        });
        program.start(programPath(), {});
        ::close(err[1]);
        QVERIFY(program.waitForStarted(20000));
        QVERIFY(waitUntilRunning(program, registry));
        QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(registry + QStringLiteral("-wal")));
    }

    // Started with SIGHUP and SIGINT ignored (nohup, a background job of a script), the
    // program keeps them ignored; the other signals that would end it end it whole.
    void anInheritedIgnoreStays()
    {
        if (!inPrivateNamespace())
            QSKIP("runs the program only inside a private network namespace, as root");
        QTemporaryDir dir;
        const QString registry = dir.filePath(QStringLiteral("registry.db"));
        QProcess program;
        program.setProcessEnvironment(programEnvironment(dir));
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("trap '' HUP INT; exec \"$0\""),
                                                  programPath()});
        QVERIFY(program.waitForStarted(20000));
        QVERIFY(waitUntilRunning(program, registry));
        const qint64 pid = program.processId();
        const quint64 ignored = signalMask(pid, "SigIgn");
        const quint64 caught = signalMask(pid, "SigCgt");
        auto bit = [](int sig) { return quint64(1) << (sig - 1); };
        QVERIFY(ignored & bit(SIGHUP));
        QVERIFY(ignored & bit(SIGINT));
        QVERIFY(caught & bit(SIGTERM));
        QVERIFY(caught & bit(SIGUSR1));
        QCOMPARE(::kill(pid_t(pid), SIGUSR1), 0);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(registry + QStringLiteral("-wal")));
    }

private:
    static QString programPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/sorvanta"); }

    // The program's own registry, home and configuration, on the offscreen platform.
    static QProcessEnvironment programEnvironment(const QTemporaryDir& dir)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("SORVANTA_REGISTRY"), dir.filePath(QStringLiteral("registry.db")));
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        return env;
    }

    // Until the program has stored its first settings (or has ended).
    static bool waitUntilRunning(QProcess& program, const QString& registry)
    {
        QElapsedTimer waited;
        waited.start();
        while (valueIn(registry, "seclvl") != "2" && waited.elapsed() < 20000
               && !program.waitForFinished(20))
            ;
        return program.state() == QProcess::Running && valueIn(registry, "seclvl") == "2";
    }
};

QTEST_GUILESS_MAIN(tst_program_netns)
#include "tst_program_netns.moc"
