// The rule check over the real connection table, with real loopback connections: what the user
// decides acts on a connection that is open now, while the table stays quiet. Runs only in a
// private network namespace of its own (as root), so nothing outside it is touched.

#include "firewall/frmAlert.h"
#include "platform/linux/sqliteregistry.h"
#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "shell/modReg.h"
#include "shell/msgbox.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One established loopback connection: the client's end, the server's end.
struct Connection {
    struct {
        int fd = -1;
    } listener, client, server;
    QString port;  // the server's port
    ~Connection()
    {
        for (int fd : {listener.fd, client.fd, server.fd}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    bool open()
    {
        listener.fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
            || ::listen(listener.fd, 4) != 0)
            return false;
        socklen_t len = sizeof addr;
        ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = QString::number(ntohs(addr.sin_port));
        client.fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(client.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return false;
        server.fd = ::accept(listener.fd, nullptr, nullptr);
        return server.fd >= 0;
    }
    // Whether the client's end was cut: aborted itself, or reset by the cut of the other end.
    // Reading takes the error, so the answer is kept.
    bool aborted()
    {
        pollfd p{client.fd, POLLIN, 0};
        if (!cut && ::poll(&p, 1, 0) == 1) {
            char byte;
            const ssize_t n = ::recv(client.fd, &byte, 1, MSG_DONTWAIT);
            cut = n == -1 && (errno == ECONNABORTED || errno == ECONNRESET);
        }
        return cut;
    }
    bool cut = false;
};

}  // namespace

class tst_firewall_netns : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<AppContext> m_ctx;
    frmMain* m = nullptr;

    QString registryPath() const { return m_dir.filePath(QStringLiteral("registry.db")); }

    void start()
    {
        m_ctx = std::make_unique<AppContext>(platform::makeLinuxPlatform(registryPath()), m_dir.path());
        m_ctx->msgBoxAnswerer = [](const MsgBoxRequest&) { return int(vbOK); };
        m = new frmMain(*m_ctx);
        m_ctx->m_frmMain = m;
        InitTcpStateNames(m->TcpStateText);
        m->tmrRefresh->stop();  // the test drives the poll
        m->LoadSettings();
    }

private slots:
    void init()
    {
        if (!qEnvironmentVariableIsSet("SORVANTA_NETNS") || geteuid() != 0)
            QSKIP("needs root in a private network namespace (ctest runs it so)");
        QFile::remove(registryPath());
    }
    void cleanup()
    {
        delete m;
        m = nullptr;
        m_ctx.reset();
    }

    // "禁止通行" on the alert of an open connection: cut at the next poll, though no other
    // connection opens or closes.
    void aDenialCutsAtTheNextPollOfAQuietTable()
    {
        Connection c;
        QVERIFY(c.open());
        start();
        std::vector<platform::MibTcpRow> rows;
        m_ctx->tcpTable().read(rows);
        if (rows.empty())
            QSKIP("the connection table cannot be read on this build");
        // The server's end is allowed; the client's end is asked about.
        SaveRegString(m_ctx->registry(), HKEY_LOCAL_MACHINE, BlockLocalPortKey, c.port, QStringLiteral("0"));
        m->tmrRefresh_Timer();
        QCOMPARE(m->openAlerts().size(), 1);
        frmAlert* alert = m->openAlerts().first();
        QCOMPARE(alert->RemP, c.port);
        alert->Command5->click();
        QVERIFY(!c.aborted());
        m->tmrRefresh_Timer();
        QTRY_VERIFY_WITH_TIMEOUT(c.aborted(), 10000);
    }

    // A block written from outside (the sqlite3 tool) acts at the next poll.
    void aRuleFromOutsideCutsAtTheNextPoll()
    {
        Connection c;
        QVERIFY(c.open());
        start();
        SaveRegString(m_ctx->registry(), HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("127.0.0.1"), QStringLiteral("0"));
        m->tmrRefresh_Timer();
        m->tmrRefresh_Timer();
        QVERIFY(m->openAlerts().isEmpty());
        QVERIFY(!c.aborted());
        {
            platform::SqliteRegistry outside(registryPath());
            SaveRegString(outside, HKEY_LOCAL_MACHINE, BlockRemotePortKey, c.port, QStringLiteral("1"));
        }
        m->tmrRefresh_Timer();
        QTRY_VERIFY_WITH_TIMEOUT(c.aborted(), 10000);
    }
};

QTEST_MAIN(tst_firewall_netns)
#include "tst_firewall_netns.moc"
