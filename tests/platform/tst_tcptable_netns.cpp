// The real TCP table on loopback connections this test opens itself. It reads and cuts real
// sockets, so it runs only inside its own network namespace as root (ctest sees to that).

#include "platform/linux/linuxtcptable.h"

#include <QFile>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

using platform::MibTcpRow;

namespace {

quint32 loopback()
{
    return htonl(INADDR_LOOPBACK);
}

// Every socket the test opens; reset at the end of each test, so no TIME_WAIT row is left
// for the next one.
class Sockets {
public:
    ~Sockets()
    {
        while (!m_fds.empty())
            reset(m_fds.back());
    }
    int add(int fd)
    {
        if (fd >= 0)
            m_fds.push_back(fd);
        return fd;
    }
    // Closes with a reset, so the socket leaves the table at once instead of lingering.
    void reset(int fd)
    {
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd);
        std::erase(m_fds, fd);
    }

    int listener4()
    {
        const int fd = add(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = loopback();
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0)
            return -1;
        return fd;
    }
    // An IPv6 listener on `addr` ("::" dual-stack, or "::ffff:127.0.0.1").
    int listener6(const char* addr)
    {
        const int fd = add(::socket(AF_INET6, SOCK_STREAM, 0));
        int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, addr, &a.sin6_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0)
            return -1;
        return fd;
    }
    int connect4(quint16 port)
    {
        const int fd = add(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = loopback();
        a.sin_port = htons(port);
        return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? fd : -1;
    }
    int connect6(const char* addr, quint16 port)
    {
        const int fd = add(::socket(AF_INET6, SOCK_STREAM, 0));
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, addr, &a.sin6_addr);
        a.sin6_port = htons(port);
        return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? fd : -1;
    }
    int accept(int listener) { return add(::accept(listener, nullptr, nullptr)); }

private:
    std::vector<int> m_fds;
};

quint16 localPort(int fd)
{
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

const MibTcpRow* find(const std::vector<MibTcpRow>& rows, quint16 local, quint16 remote)
{
    for (const MibTcpRow& r : rows) {
        if (r.dwLocalPort == htons(local) && r.dwRemotePort == htons(remote))
            return &r;
    }
    return nullptr;
}

int countPort(const std::vector<MibTcpRow>& rows, quint16 port)
{
    return int(std::count_if(rows.begin(), rows.end(), [port](const MibTcpRow& r) {
        return r.dwLocalPort == htons(port) || r.dwRemotePort == htons(port);
    }));
}

// The errno of a read on a socket: 0 when it would merely block.
int readError(int fd)
{
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    return n < 0 && errno != EAGAIN ? errno : 0;
}

std::vector<MibTcpRow> withoutCookies(std::vector<MibTcpRow> rows)
{
    for (MibTcpRow& r : rows)
        r.cookie = 0;
    std::sort(rows.begin(), rows.end(), [](const MibTcpRow& a, const MibTcpRow& b) {
        return std::tie(a.family, a.dwLocalAddr, a.dwLocalPort, a.dwRemoteAddr, a.dwRemotePort, a.dwState)
             < std::tie(b.family, b.dwLocalAddr, b.dwLocalPort, b.dwRemoteAddr, b.dwRemotePort, b.dwState);
    });
    return rows;
}

}  // namespace

class TestTcpTableNetns : public QObject {
    Q_OBJECT

    // The three ways of reading the table: one netlink dump for both families, one dump per
    // family (kernels without the older request form), and /proc when netlink fails.
    static void addWays()
    {
        QTest::addColumn<int>("way");
        QTest::newRow("single walk") << 0;
        QTest::newRow("per family") << 1;
        QTest::newRow("proc") << 2;
    }
    static void useWay(platform::LinuxTcpTable& table, int way)
    {
        table.m_singleWalk = way == 0;
        if (way == 2)
            table.m_protocol = -1;  // no such netlink protocol: the socket cannot be opened
    }

private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("SORVANTA_NETNS") || ::geteuid() != 0)
            QSKIP("reads and cuts real connections: only as root in a private network namespace");
        // Room for the large table's sockets.
        rlimit lim{};
        ::getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur = std::max<rlim_t>(lim.rlim_cur, std::min<rlim_t>(lim.rlim_max, 4096));
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }

    void readsConnectionInMibForm_data() { addWays(); }
    void readsConnectionInMibForm()
    {
        QFETCH(int, way);
        Sockets s;
        const int l = s.listener4();
        QVERIFY(l >= 0);
        const quint16 lport = localPort(l);
        const int c = s.connect4(lport);
        QVERIFY(c >= 0 && s.accept(l) >= 0);
        const quint16 cport = localPort(c);

        platform::LinuxTcpTable table;
        useWay(table, way);
        std::vector<MibTcpRow> rows;
        QVERIFY(table.read(rows));
        const MibTcpRow* client = find(rows, cport, lport);
        QVERIFY(client);
        QCOMPARE(client->dwState, quint32(5));
        QCOMPARE(client->dwLocalAddr, loopback());
        QCOMPARE(client->dwRemoteAddr, loopback());
        QCOMPARE(client->family, quint8(AF_INET));
        QCOMPARE(client->cookie != 0, way != 2);
        const MibTcpRow* server = find(rows, lport, cport);
        QVERIFY(server && server->dwState == 5);
        const MibTcpRow* listening = find(rows, lport, 0);
        QVERIFY(listening);
        QCOMPARE(listening->dwState, quint32(2));
        QCOMPARE(listening->dwRemoteAddr, quint32(0));
        QCOMPARE(rows.size(), size_t(3));
    }

    // IPv6 sockets are listed only when IPv4-mapped; a dual-stack listener on :: is not.
    void listsOnlyMappedIpv6_data() { addWays(); }
    void listsOnlyMappedIpv6()
    {
        QFETCH(int, way);
        Sockets s;
        const int dual = s.listener6("::");
        const int mapped = s.listener6("::ffff:127.0.0.1");
        QVERIFY(dual >= 0 && mapped >= 0);
        const quint16 dport = localPort(dual), mport = localPort(mapped);
        const int c4 = s.connect4(dport);
        const int c6 = s.connect6("::1", dport);
        QVERIFY(c4 >= 0 && c6 >= 0 && s.accept(dual) >= 0 && s.accept(dual) >= 0);

        platform::LinuxTcpTable table;
        useWay(table, way);
        std::vector<MibTcpRow> rows;
        QVERIFY(table.read(rows));
        const MibTcpRow* accepted = find(rows, dport, localPort(c4));
        QVERIFY(accepted);
        QCOMPARE(accepted->family, quint8(AF_INET6));
        QCOMPARE(accepted->dwState, quint32(5));
        QCOMPARE(accepted->dwLocalAddr, loopback());
        QCOMPARE(accepted->dwRemoteAddr, loopback());
        QVERIFY(find(rows, localPort(c4), dport));  // the IPv4 client end
        QVERIFY(!find(rows, dport, 0));
        QCOMPARE(countPort(rows, localPort(c6)), 0);
        const MibTcpRow* mappedListener = find(rows, mport, 0);
        QVERIFY(mappedListener);
        QCOMPARE(mappedListener->dwState, quint32(2));
        QCOMPARE(mappedListener->family, quint8(AF_INET6));
        QCOMPARE(mappedListener->dwLocalAddr, loopback());
        QCOMPARE(rows.size(), size_t(3));
    }

    void cut_data()
    {
        QTest::addColumn<bool>("mapped");
        QTest::addColumn<bool>("serverEnd");
        QTest::addColumn<bool>("withCookie");
        QTest::newRow("IPv4 client end") << false << false << true;
        QTest::newRow("IPv4 server end") << false << true << true;
        QTest::newRow("mapped server end") << true << true << true;
        QTest::newRow("IPv4, row without cookie") << false << false << false;
        QTest::newRow("mapped, row without cookie") << true << true << false;
    }
    // The cut end's owner sees ECONNABORTED; the row leaves the table; a second cut finds nothing.
    void cut()
    {
        QFETCH(bool, mapped);
        QFETCH(bool, serverEnd);
        QFETCH(bool, withCookie);
        Sockets s;
        const int l = mapped ? s.listener6("::") : s.listener4();
        QVERIFY(l >= 0);
        const quint16 lport = localPort(l);
        const int c = s.connect4(lport);
        const int a = s.accept(l);
        QVERIFY(c >= 0 && a >= 0);
        const quint16 cport = localPort(c);
        const int victim = serverEnd ? a : c;

        platform::LinuxTcpTable table;
        std::vector<MibTcpRow> rows;
        QVERIFY(table.read(rows));
        const MibTcpRow* found = serverEnd ? find(rows, lport, cport) : find(rows, cport, lport);
        QVERIFY(found);
        MibTcpRow row = *found;
        row.dwState = 12;
        if (!withCookie)
            row.cookie = 0;  // as the /proc fallback reads it

        QVERIFY(table.cut(row));
        QCOMPARE(readError(victim), ECONNABORTED);
        QVERIFY(table.read(rows));
        QVERIFY(serverEnd ? !find(rows, lport, cport) : !find(rows, cport, lport));
        QVERIFY(mapped || find(rows, lport, 0));  // the listener stays
        QVERIFY(!table.cut(row));
    }

    // A row whose connection is gone cuts nothing, not even the listener on the same port that
    // the kernel's look-up would fall back to.
    void cutOfVanishedRowTouchesNothing()
    {
        Sockets s;
        const int l = s.listener4();
        const quint16 lport = localPort(l);
        const int c = s.connect4(lport);
        const int a = s.accept(l);
        QVERIFY(c >= 0 && a >= 0);
        const quint16 cport = localPort(c);

        platform::LinuxTcpTable table;
        std::vector<MibTcpRow> rows;
        QVERIFY(table.read(rows));
        const MibTcpRow row = *find(rows, lport, cport);
        s.reset(a);
        s.reset(c);
        QVERIFY(table.read(rows));
        QCOMPARE(countPort(rows, cport), 0);

        QVERIFY(!table.cut(row));
        MibTcpRow noCookie = row;
        noCookie.cookie = 0;
        QVERIFY(!table.cut(noCookie));
        QVERIFY(table.read(rows));
        QVERIFY(find(rows, lport, 0));

        // A live connection with another socket's cookie is not cut either.
        const int c2 = s.connect4(lport);
        QVERIFY(c2 >= 0 && s.accept(l) >= 0);
        QVERIFY(table.read(rows));
        MibTcpRow stale = *find(rows, localPort(c2), lport);
        stale.cookie = row.cookie;
        QVERIFY(!table.cut(stale));
        QCOMPARE(readError(c2), 0);
    }

    // However many rows there are, all are read, and both ways of reading agree.
    void readsLargeTableWhole_data() { addWays(); }
    void readsLargeTableWhole()
    {
        QFETCH(int, way);
        Sockets s;
        const int l = s.listener4();
        QVERIFY(l >= 0);
        const quint16 lport = localPort(l);
        const int pairs = 600;
        for (int i = 0; i < pairs; ++i)
            QVERIFY(s.connect4(lport) >= 0 && s.accept(l) >= 0);

        platform::LinuxTcpTable table;
        useWay(table, way);
        std::vector<MibTcpRow> rows;
        QVERIFY(table.read(rows));
        QCOMPARE(rows.size(), size_t(2 * pairs + 1));
        QCOMPARE(table.m_singleWalk, way == 0);  // the way asked for is the way taken
        QCOMPARE(countPort(rows, lport), 2 * pairs + 1);

        std::vector<MibTcpRow> fromProc;
        for (const char* name : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            QFile f{QString::fromLatin1(name)};
            QVERIFY(f.open(QIODevice::ReadOnly));
            platform::parseProcNetTcp(f.readAll(), name[13] == '6', fromProc);
        }
        QVERIFY(withoutCookies(rows) == withoutCookies(fromProc));

        // The next poll reuses the vector's storage.
        const MibTcpRow* storage = rows.data();
        const std::vector<MibTcpRow> before = rows;
        QVERIFY(table.read(rows));
        QCOMPARE(rows.data(), storage);
        QVERIFY(rows == before);
    }
};

QTEST_GUILESS_MAIN(TestTcpTableNetns)
#include "tst_tcptable_netns.moc"
