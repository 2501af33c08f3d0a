// A real connection cut by the whole rule check with the real connection table. Runs only in a
// private network namespace of its own (as root), so nothing outside it is touched.

#include "firewall/activitylog.h"
#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "shell/modReg.h"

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
private slots:
    void blockedRemotePortIsCut()
    {
        if (!qEnvironmentVariableIsSet("SORVANTA_NETNS") || geteuid() != 0)
            QSKIP("needs root in a private network namespace (ctest runs it so)");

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

        auto* m = new frmMain(ctx);
        ctx.m_frmMain = m;
        InitTcpStateNames(m->TcpStateText);
        m->tmrRefresh->stop();
        m->LoadSettings();
        m->RefreshTable(true);

        pollfd p{client.fd, POLLIN, 0};
        QVERIFY(::poll(&p, 1, 2000) == 1);
        char byte;
        const ssize_t n = ::recv(client.fd, &byte, 1, 0);
        const int err = errno;
        QCOMPARE(n, ssize_t(-1));
        QCOMPARE(err, ECONNABORTED);

        QFile log(dir.filePath(QStringLiteral("VZlog.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QVERIFY(text.contains(QStringLiteral("\",\"127.0.0.1\",\"") + port));
        QVERIFY(text.contains(QStringLiteral("已断开连接")));
        delete m;
    }
};

QTEST_MAIN(tst_cut_netns)
#include "tst_cut_netns.moc"
