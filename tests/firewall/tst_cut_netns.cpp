// A real connection cut by the whole rule check with the real connection table. Runs only in a
// private network namespace of its own (as root), so nothing outside it is touched.

#include "firewall/activitylog.h"
#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "shell/modReg.h"
#include "platform/linux/linuxtcptable.h"
#include "support/netadmin.h"
#include "support/testhelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The errno a read on the socket gives (0: still open, nothing to read). Reading takes the
// error, so a socket once seen cut is not read again.
int readError(int fd)
{
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return n < 0 && errno != EAGAIN ? errno : 0;
}

// A quoted word for /bin/sh.
QByteArray shellWord(const QString& s)
{
    return "'" + QFile::encodeName(s).replace("'", "'\\''") + "'";
}

}  // namespace

class tst_cut_netns : public QObject {
    Q_OBJECT

    // Blocks the remote port of a loopback connection (with `bothEnds`, its peer address, so
    // that both ends are blocked) and has the whole program judge it. Gives the log's text and
    // the errno the client's end sees (0: still open).
    void judgeBlockedConnection(QString& logText, int& clientError, bool bothEnds = false)
    {
        Fd listener, client, server;
        listener.fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        QCOMPARE(::listen(listener.fd, 4), 0);
        socklen_t len = sizeof addr;
        ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len);
        const QString port = QString::number(ntohs(addr.sin_port));

        client.fd = ::socket(AF_INET, SOCK_STREAM, 0);
        QCOMPARE(::connect(client.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        server.fd = ::accept(listener.fd, nullptr, nullptr);
        QVERIFY(server.fd >= 0);

        QTemporaryDir dir;
        AppContext ctx(platform::makeLinuxPlatform(dir.filePath(QStringLiteral("registry.db"))),
                       dir.path());
        ctx.msgBoxAnswerer = [](const MsgBoxRequest&) { return 1; };
        std::vector<platform::MibTcpRow> rows;
        ctx.tcpTable().read(rows);
        if (rows.empty())
            QSKIP("the connection table cannot be read on this build");

        // The client's connection goes to the blocked port; the server's end is allowed.
        SaveRegString(ctx.registry(), HKEY_LOCAL_MACHINE, BlockRemotePortKey, port, QStringLiteral("1"));
        SaveRegString(ctx.registry(), HKEY_LOCAL_MACHINE, BlockLocalPortKey, port, QStringLiteral("0"));
        if (bothEnds)
            SaveRegString(ctx.registry(), HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("127.0.0.1"),
                          QStringLiteral("1"));

        auto* m = new frmMain(ctx);
        ctx.m_frmMain = m;
        InitTcpStateNames(m->TcpStateText);
        m->tmrRefresh->stop();
        m->LoadSettings();
        m->RefreshTable(true);

        pollfd p{client.fd, POLLIN, 0};
        char byte;
        clientError = ::poll(&p, 1, 2000) == 1 && ::recv(client.fd, &byte, 1, MSG_DONTWAIT) < 0 ? errno : 0;
        // A cut handed to the helper is recorded when its answer comes, at a later poll.
        QTRY_VERIFY_WITH_TIMEOUT((m->tmrRefresh_Timer(), QFile::exists(dir.filePath(QStringLiteral("VZlog.log")))),
                                 10000);

        QFile log(dir.filePath(QStringLiteral("VZlog.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        logText = QString::fromUtf8(log.readAll());
        QVERIFY(logText.contains(QStringLiteral("\",\"127.0.0.1\",\"") + port));
        delete m;
    }

private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("SORVANTA_NETNS") || geteuid() != 0)
            QSKIP("needs root in a private network namespace (ctest runs it so)");
    }

    void blockedRemotePortIsCut()
    {
        QString log;
        int clientError = 0;
        judgeBlockedConnection(log, clientError);
        QCOMPARE(clientError, ECONNABORTED);
        QVERIFY(log.contains(QStringLiteral("已断开连接")));
        QVERIFY(!log.contains(QStringLiteral("断开连接失败")));
    }

    // Both ends of a pair blocked: cutting the first resets the second, which is gone by its
    // own cut. Both are recorded as cut, neither as a failure.
    void bothEndsBlocked()
    {
        QString log;
        int clientError = 0;
        judgeBlockedConnection(log, clientError, true);
        QVERIFY(clientError == ECONNABORTED || clientError == ECONNRESET);
        QCOMPARE(log.count(QStringLiteral("已断开连接")), 2);
        QVERIFY2(!log.contains(QStringLiteral("断开连接失败")), qPrintable(log));
    }

    // A helper that cuts but answers late (well within the second it is allowed), and one that
    // refuses the first request: ten blocked connections opened at once, on a table that
    // stays quiet meanwhile, are all cut, each recorded as cut once, and a late answer is
    // never a failure. A real refusal is recorded once, and the connection is cut later.
    void lateOrRefusingHelperCutsEveryConnection_data()
    {
        QTest::addColumn<QString>("delay");
        QTest::addColumn<int>("refusals");
        QTest::newRow("answers 0.4 s late") << QStringLiteral("0.4") << 0;
        QTest::newRow("answers 0.9 s late") << QStringLiteral("0.9") << 0;
        // Each connection's first cut refused: the table stays quiet after the first poll.
        QTest::newRow("refuses once, then cuts") << QStringLiteral("0") << 10;
    }
    void lateOrRefusingHelperCutsEveryConnection()
    {
        QFETCH(QString, delay);
        QFETCH(int, refusals);
        QTemporaryDir dir;
        const QString stand = dir.filePath(QStringLiteral("late cut"));
        const QString real = QCoreApplication::applicationDirPath() + QStringLiteral("/sorvanta-cut");
        const QString script = QStringLiteral(SORVANTA_FIXTURES "/../support/late_cut_helper.py");
        QVERIFY(writeHelper(stand, dir.path(),
                            "exec python3 " + shellWord(script) + ' ' + delay.toLatin1() + ' '
                                + QByteArray::number(refusals) + ' ' + shellWord(real)));

        Fd listener;
        listener.fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        QCOMPARE(::listen(listener.fd, 64), 0);
        socklen_t len = sizeof addr;
        ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len);
        const QString port = QString::number(ntohs(addr.sin_port));
        constexpr int kCount = 10;
        Fd clients[kCount], servers[kCount];
        for (int i = 0; i < kCount; ++i) {
            clients[i].fd = ::socket(AF_INET, SOCK_STREAM, 0);
            QCOMPARE(::connect(clients[i].fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            servers[i].fd = ::accept(listener.fd, nullptr, nullptr);
            QVERIFY(servers[i].fd >= 0);
        }

        // The program takes the helper's way, as a normal user's does.
        WithoutEffectiveNetAdmin unprivileged;
        QVERIFY(unprivileged.ok());
        QTemporaryDir appDir;
        platform::Platform p = platform::makeLinuxPlatform(appDir.filePath(QStringLiteral("registry.db")));
        // The table's clock stands until the stand-in has greeted (python starts slowly on a
        // loaded machine), then follows the real one: the late answers are what is tested.
        const QString ready = dir.filePath(QStringLiteral("ready"));
        QElapsedTimer since;
        p.tcpTable = std::make_unique<platform::LinuxTcpTable>(
            stand.toStdString(), platform::CutHelperClient::kDefaultBudgetMs, [&]() -> long long {
                if (!since.isValid() && QFile::exists(ready))
                    since.start();
                return since.isValid() ? since.elapsed() + 1000 : 0;
            });
        AppContext ctx(std::move(p), appDir.path());
        ctx.msgBoxAnswerer = [](const MsgBoxRequest&) { return 1; };
        SaveRegString(ctx.registry(), HKEY_LOCAL_MACHINE, BlockRemotePortKey, port, QStringLiteral("1"));
        SaveRegString(ctx.registry(), HKEY_LOCAL_MACHINE, BlockLocalPortKey, port, QStringLiteral("0"));
        auto* m = new frmMain(ctx);
        ctx.m_frmMain = m;
        InitTcpStateNames(m->TcpStateText);
        m->tmrRefresh->stop();  // the test runs the poll, a quarter second apart
        m->LoadSettings();

        const QString logPath = appDir.filePath(QStringLiteral("VZlog.log"));
        auto records = [&logPath](const QString& message) {
            QFile log(logPath);
            if (!log.open(QIODevice::ReadOnly))
                return -1;
            return int(QString::fromUtf8(log.readAll()).count(QStringLiteral(",\"") + message + QLatin1Char('"')));
        };
        int errors[kCount] = {};
        auto allCut = [&] {
            for (int i = 0; i < kCount; ++i) {
                if (!errors[i])
                    errors[i] = readError(clients[i].fd);
            }
            return std::all_of(std::begin(errors), std::end(errors), [](int e) { return e != 0; });
        };
        QElapsedTimer waited;
        waited.start();
        while (!(allCut() && records(QStringLiteral("已断开连接")) >= kCount) && waited.elapsed() < 20000) {
            m->tmrRefresh_Timer();
            QTest::qWait(250);
        }
        // A few more polls: nothing more is recorded.
        for (int i = 0; i < 6; ++i) {
            m->tmrRefresh_Timer();
            QTest::qWait(250);
        }
        delete m;
        for (int e : errors)
            QCOMPARE(e, ECONNABORTED);
        QCOMPARE(records(QStringLiteral("已断开连接")), kCount);
        QCOMPARE(records(QStringLiteral("断开连接失败")), refusals);
    }

    // A program without the right, and a helper without it, cut nothing and record no cut.
    // This takes the right from the test for good: it runs last.
    void withoutTheRightTheCutIsRecordedAsFailed()
    {
        QVERIFY(dropNetAdminForGood());
        QString log;
        int clientError = -1;
        judgeBlockedConnection(log, clientError);
        QCOMPARE(clientError, 0);
        QVERIFY(log.contains(QStringLiteral("断开连接失败")));
        QVERIFY(!log.contains(QStringLiteral("已断开连接")));
    }
};

QTEST_MAIN(tst_cut_netns)
#include "tst_cut_netns.moc"
