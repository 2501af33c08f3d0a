// A real connection cut by the whole rule check with the real connection table. Runs only in a
// private network namespace of its own (as root), so nothing outside it is touched.

#include "firewall/activitylog.h"
#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "shell/modReg.h"
#include "support/netadmin.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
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
