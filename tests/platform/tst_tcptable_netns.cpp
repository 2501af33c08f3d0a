// The real TCP table on loopback connections this test opens itself. It reads and cuts real
// sockets, so it runs only inside its own network namespace as root (ctest sees to that).

#include "platform/linux/cuthelperclient.h"
#include "platform/linux/linuxtcptable.h"
#include "support/netadmin.h"
#include "support/testhelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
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
        const int fd = add(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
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
        const int fd = add(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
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
        const int fd = add(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = loopback();
        a.sin_port = htons(port);
        return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? fd : -1;
    }
    int connect6(const char* addr, quint16 port)
    {
        const int fd = add(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, addr, &a.sin6_addr);
        a.sin6_port = htons(port);
        return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? fd : -1;
    }
    // A client bound to the loopback interface, as SO_BINDTODEVICE binds it.
    int connectBound4(quint16 port)
    {
        const int fd = add(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        static const char lo[] = "lo";
        if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, lo, sizeof lo - 1) != 0)
            return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = loopback();
        a.sin_port = htons(port);
        return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? fd : -1;
    }
    int accept(int listener) { return add(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)); }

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

// The helper built beside this test.
std::string helperPath()
{
    return (QCoreApplication::applicationDirPath() + QStringLiteral("/sorvanta-cut")).toStdString();
}

// Cuts in this process, which holds the right, or through the helper.
struct Cutter {
    explicit Cutter(bool helper) : throughHelper(helper) {}
    bool throughHelper;
    platform::LinuxTcpTable table;
    platform::CutHelperClient helper{helperPath(), 20000};  // a slow machine is no hung helper
    platform::CutResult cut(const MibTcpRow& row)
    {
        return throughHelper ? helper.cut(platform::cutTarget(row)) : table.cut(row);
    }
};

QByteArray statusLine(pid_t pid, const char* name)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(qsizetype(std::strlen(name))).trimmed();
    }
    return {};
}

bool waitGone(pid_t pid, int ms)
{
    for (int i = 0; i < ms / 10; ++i) {
        const QByteArray state = statusLine(pid, "State:");
        if (state.isEmpty() || state.startsWith('Z'))
            return true;
        ::usleep(10000);
    }
    return false;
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
        QTest::addColumn<bool>("throughHelper");
        for (bool helper : {false, true}) {
            const char* way = helper ? ", through the helper" : "";
            QTest::addRow("IPv4 client end%s", way) << false << false << true << helper;
            QTest::addRow("IPv4 server end%s", way) << false << true << true << helper;
            QTest::addRow("mapped server end%s", way) << true << true << true << helper;
            QTest::addRow("IPv4, row without cookie%s", way) << false << false << false << helper;
            QTest::addRow("mapped, row without cookie%s", way) << true << true << false << helper;
        }
    }
    // The cut end's owner sees ECONNABORTED; the row leaves the table; a second cut finds it gone.
    void cut()
    {
        QFETCH(bool, mapped);
        QFETCH(bool, serverEnd);
        QFETCH(bool, withCookie);
        QFETCH(bool, throughHelper);
        Sockets s;
        const int l = mapped ? s.listener6("::") : s.listener4();
        QVERIFY(l >= 0);
        const quint16 lport = localPort(l);
        const int c = s.connect4(lport);
        const int a = s.accept(l);
        QVERIFY(c >= 0 && a >= 0);
        const quint16 cport = localPort(c);
        const int victim = serverEnd ? a : c;

        Cutter cutter{throughHelper};
        platform::LinuxTcpTable& table = cutter.table;
        std::vector<MibTcpRow> rows;
        QVERIFY(table.read(rows));
        const MibTcpRow* found = serverEnd ? find(rows, lport, cport) : find(rows, cport, lport);
        QVERIFY(found);
        MibTcpRow row = *found;
        row.dwState = 12;
        if (!withCookie)
            row.cookie = 0;  // as the /proc fallback reads it

        QCOMPARE(cutter.cut(row), platform::CutResult::Cut);
        QCOMPARE(readError(victim), ECONNABORTED);
        QVERIFY(table.read(rows));
        QVERIFY(serverEnd ? !find(rows, lport, cport) : !find(rows, cport, lport));
        QVERIFY(mapped || find(rows, lport, 0));  // the listener stays
        QCOMPARE(cutter.cut(row), platform::CutResult::Gone);
        QCOMPARE(cutter.helper.helperPid() > 0, throughHelper);
    }

    // A row whose connection is gone cuts nothing, not even the listener on the same port that
    // the kernel's look-up would fall back to, and says it is gone.
    void cutOfVanishedRowTouchesNothing_data()
    {
        QTest::addColumn<bool>("throughHelper");
        QTest::newRow("in this process") << false;
        QTest::newRow("through the helper") << true;
    }
    void cutOfVanishedRowTouchesNothing()
    {
        QFETCH(bool, throughHelper);
        Sockets s;
        const int l = s.listener4();
        const quint16 lport = localPort(l);
        const int c = s.connect4(lport);
        const int a = s.accept(l);
        QVERIFY(c >= 0 && a >= 0);
        const quint16 cport = localPort(c);

        Cutter cutter{throughHelper};
        platform::LinuxTcpTable& table = cutter.table;
        std::vector<MibTcpRow> rows;
        QVERIFY(table.read(rows));
        const MibTcpRow row = *find(rows, lport, cport);
        s.reset(a);
        s.reset(c);
        QVERIFY(table.read(rows));
        QCOMPARE(countPort(rows, cport), 0);

        QCOMPARE(cutter.cut(row), platform::CutResult::Gone);
        MibTcpRow noCookie = row;
        noCookie.cookie = 0;
        QCOMPARE(cutter.cut(noCookie), platform::CutResult::Gone);
        QVERIFY(table.read(rows));
        QVERIFY(find(rows, lport, 0));

        // A live connection with another socket's cookie is not cut either.
        const int c2 = s.connect4(lport);
        QVERIFY(c2 >= 0 && s.accept(l) >= 0);
        QVERIFY(table.read(rows));
        MibTcpRow stale = *find(rows, localPort(c2), lport);
        stale.cookie = row.cookie;
        QCOMPARE(cutter.cut(stale), platform::CutResult::Gone);
        QCOMPARE(readError(c2), 0);
    }

    // A connection bound to an interface is cut like any other, whoever cuts; with no right at
    // all it stays, and its cut is refused, never taken for gone.
    void cutOfBoundConnection_data()
    {
        QTest::addColumn<int>("way");
        QTest::newRow("in this process") << 0;
        QTest::newRow("helper by itself") << 1;
        QTest::newRow("through the helper") << 2;
        QTest::newRow("with no right at all") << 3;
    }
    void cutOfBoundConnection()
    {
        QFETCH(int, way);
        Sockets s;
        const int l = s.listener4();
        QVERIFY(l >= 0);
        const quint16 lport = localPort(l);
        const int c = s.connectBound4(lport);
        QVERIFY(c >= 0 && s.accept(l) >= 0);
        const quint16 cport = localPort(c);

        std::optional<WithoutEffectiveNetAdmin> unprivileged;
        if (way >= 2) {
            unprivileged.emplace();
            QVERIFY(unprivileged->ok());
        }
        QTemporaryFile err;  // what the table says on standard error
        QVERIFY(err.open());
        const int saved = ::dup(STDERR_FILENO);
        ::dup2(err.handle(), STDERR_FILENO);
        platform::LinuxTcpTable table(way == 3 ? std::string("/nonexistent/sorvanta-cut") : helperPath(), 20000);
        platform::CutHelperClient helper(helperPath(), 20000);
        // A cut through the helper ends with its answer.
        auto cut = [&](const MibTcpRow& row) {
            if (way == 1)
                return helper.cut(platform::cutTarget(row));
            const platform::CutResult said = table.cut(row);
            if (said != platform::CutResult::Pending)
                return said;
            const auto answers = table.takeCutAnswers();
            return answers.size() == 1 ? answers[0].result : platform::CutResult::Pending;
        };
        std::vector<MibTcpRow> rows;
        const bool read = table.read(rows);
        const MibTcpRow* found = find(rows, cport, lport);
        const MibTcpRow row = found ? *found : MibTcpRow{};
        const platform::CutResult first = found ? cut(row) : platform::CutResult::Refused;
        const int error = readError(c);
        table.read(rows);
        const bool listed = find(rows, cport, lport);
        const platform::CutResult second = found ? cut(row) : platform::CutResult::Refused;
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        QVERIFY(read && found);
        QCOMPARE(row.ifIndex, quint32(::if_nametoindex("lo")));
        if (way == 3) {
            QCOMPARE(first, platform::CutResult::Refused);
            QCOMPARE(second, platform::CutResult::Refused);
            QCOMPARE(error, 0);
            QVERIFY(listed);
            return;
        }
        QCOMPARE(first, platform::CutResult::Cut);
        QCOMPARE(error, ECONNABORTED);
        QVERIFY(!listed);
        QCOMPARE(second, platform::CutResult::Gone);
        err.seek(0);
        QCOMPARE(err.readAll(), QByteArray());  // a helper that cuts is never doubted
    }

    // Stand-ins for the helper that lie, hang, are slow, missing or cannot cut: whatever they
    // say, a connection that stays open is never reported cut or gone; the program stops one
    // that does not answer once it is a second overdue on its clock, and says once what is
    // wrong, on standard error and to the window.
    void fakeHelperNeverCutsInWords_data()
    {
        using platform::CutTrouble;
        QTest::addColumn<QByteArray>("script");  // empty: no helper; "-": one not executable
        QTest::addColumn<int>("trouble");
        QTest::addColumn<int>("budgetMs");
        const int slow = 300;  // only where the answer is sure not to come
        QTest::newRow("lies gone") << QByteArray("echo ready; while read l; do echo gone; done")
                                   << int(CutTrouble::Broken) << 20000;
        QTest::newRow("lies done") << QByteArray("echo ready; while read l; do echo done; done")
                                   << int(CutTrouble::Broken) << 20000;
        QTest::newRow("hangs before greeting") << QByteArray("exec sleep 30") << int(CutTrouble::NoAnswer) << slow;
        QTest::newRow("hangs after greeting")
            << QByteArray("echo ready; exec sleep 30") << int(CutTrouble::NoAnswer) << slow;
        QTest::newRow("slow") << QByteArray("echo ready; while read l; do sleep 2; echo done; done")
                              << int(CutTrouble::NoAnswer) << slow;
        QTest::newRow("missing") << QByteArray() << int(CutTrouble::Missing) << 20000;
        QTest::newRow("not executable") << QByteArray("-") << int(CutTrouble::NotExecutable) << 20000;
        QTest::newRow("without the right") << QByteArray("exit 2") << int(CutTrouble::NoRight) << 20000;
    }
    void fakeHelperNeverCutsInWords()
    {
        QFETCH(QByteArray, script);
        QFETCH(int, trouble);
        QFETCH(int, budgetMs);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sorvanta-cut"));
        QVERIFY(writeStandInHelper(path, dir.path(), script));
        Sockets s;
        const int l = s.listener4();
        const quint16 lport = localPort(l);
        std::vector<int> clients;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(s.connect4(lport));
            QVERIFY(clients.back() >= 0 && s.accept(l) >= 0);
        }

        WithoutEffectiveNetAdmin unprivileged;
        QVERIFY(unprivileged.ok());
        QTemporaryFile err;
        QVERIFY(err.open());
        const int saved = ::dup(STDERR_FILENO);
        ::dup2(err.handle(), STDERR_FILENO);
        QByteArray results;
        std::vector<platform::CutTroubleReport> told;
        {
            long long now = 0;
            platform::LinuxTcpTable table(path.toStdString(), budgetMs, [&now] { return now; });
            // Four polls, a second apart on the table's clock, each cutting the three; a cut
            // the helper has not answered yet ends in a later poll's answers. A last poll takes
            // what is still in flight: a helper that has not answered it by then is stopped.
            auto answers = [&] {
                for (const platform::CutAnswer& a : table.takeCutAnswers())
                    results += "CGRP"[int(a.result)];
            };
            for (int poll = 0; poll < 5; ++poll) {
                std::vector<MibTcpRow> rows;
                table.read(rows);
                told.push_back(table.takeCutTrouble());
                for (int c : clients) {
                    const MibTcpRow* row = poll == 4 ? nullptr : find(rows, localPort(c), lport);
                    const platform::CutResult said = row ? table.cut(*row) : platform::CutResult::Pending;
                    if (poll < 4 && said != platform::CutResult::Pending)
                        results += "CGRP"[int(said)];
                    if (poll < 4 && !row)
                        results += '?';
                }
                answers();
                now += 1000;
            }
            told.push_back(table.takeCutTrouble());
        }
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        QCOMPARE(results, QByteArray(12, 'R'));
        for (int c : clients)
            QCOMPARE(readError(c), 0);
        QStringList reports;
        for (const auto& r : told) {
            if (r.why != platform::CutTrouble::None)
                reports << QString::number(int(r.why)) + QLatin1Char(' ') + r.helperPath;
        }
        QCOMPARE(reports, QStringList{QString::number(trouble) + QLatin1Char(' ') + path});
        err.seek(0);
        const QByteArray said = err.readAll();
        QCOMPARE(said.count("cannot cut"), 1);
        QVERIFY(said.contains(QFile::encodeName(path)));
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

    // The helper keeps CAP_NET_ADMIN and nothing else, even started by root, can gain nothing,
    // and has nothing open but its end of the pair.
    void helperHoldsOnlyTheRightToCut()
    {
        platform::CutHelperClient helper(helperPath(), 20000);
        platform::CutTarget gone;
        QVERIFY(platform::parseCutRequest("127.0.0.1 1 127.0.0.1 2 0 0", gone));
        QCOMPARE(helper.cut(gone), platform::CutResult::Gone);
        const pid_t pid = helper.helperPid();
        QVERIFY(pid > 0);
        QCOMPARE(statusLine(pid, "CapEff:"), QByteArray("0000000000001000"));
        QCOMPARE(statusLine(pid, "CapPrm:"), QByteArray("0000000000001000"));
        QCOMPARE(statusLine(pid, "CapInh:"), QByteArray("0000000000000000"));
        QCOMPARE(statusLine(pid, "CapAmb:"), QByteArray("0000000000000000"));
        QCOMPARE(statusLine(pid, "NoNewPrivs:"), QByteArray("1"));
        // Its end of the pair, the program's standard error and its own netlink socket.
        const QString fdDir = QStringLiteral("/proc/%1/fd/").arg(pid);
        QStringList fds = QDir(fdDir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        fds.sort();
        QCOMPARE(fds, (QStringList{"0", "1", "2", "3"}));
        QCOMPARE(QFile::symLinkTarget(fdDir + "0"), QFile::symLinkTarget(fdDir + "1"));
        QVERIFY(QFile::symLinkTarget(fdDir + "3").contains(QStringLiteral("socket:")));
        QFileInfo exe(QString::fromStdString(helperPath()));
        QCOMPARE(exe.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther), QFile::Permissions());
    }

    // Every line gets one answer in order, whatever comes in and however it is split; only a
    // well-formed request cuts. The end of its input ends it.
    void helperAnswersEveryLine()
    {
        Sockets s;
        const int l = s.listener4();
        const quint16 lport = localPort(l);
        const int c = s.connect4(lport);
        QVERIFY(c >= 0 && s.accept(l) >= 0);
        platform::CutTarget live;
        live.localAddr = live.remoteAddr = loopback();
        live.localPort = htons(localPort(c));
        live.remotePort = htons(lport);
        const QByteArray request = QByteArray::fromStdString(platform::formatCutRequest(live));

        QProcess helper;
        helper.start(QString::fromStdString(helperPath()), {});
        QVERIFY(helper.waitForStarted());
        QVERIFY(helper.waitForReadyRead(20000));
        QCOMPARE(helper.readLine(), QByteArray("ready\n"));
        // Each of the first four holds the request, and none of them cuts.
        const QList<QByteArray> writes = {
            "garbage\n",
            QByteArray(3000, '1'), QByteArray(3000, '2') + ' ' + request,  // longer than any read
            request.chopped(1) + '\0' + '\n',
            "\n",
            request.left(20), request.mid(20),  // split in two writes
            request + request,                  // two in one write; the second finds it gone
            "127.0.0.1 " + QByteArray::number(lport) + " 127.0.0.1 9 0 0\n",  // the listener's port
        };
        for (const QByteArray& w : writes) {
            helper.write(w);
            QVERIFY(helper.waitForBytesWritten(20000));
            QTest::qWait(20);
        }
        QByteArray answers;
        QElapsedTimer t;
        t.start();
        while (answers.count('\n') < 8 && t.elapsed() < 20000) {
            helper.waitForReadyRead(50);
            answers += helper.readAll();
        }
        QCOMPARE(answers, QByteArray("failed\nfailed\nfailed\nfailed\ndone\ngone\ngone\ngone\n"));
        QCOMPARE(readError(c), ECONNABORTED);
        QVERIFY(s.connect4(lport) >= 0);  // the listener stays
        helper.closeWriteChannel();
        QVERIFY(helper.waitForFinished(20000));
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), 0);
    }

    // The helper dies with the program even while another process keeps its input open.
    void helperEndsWithItsParent()
    {
        int report[2];
        QCOMPARE(::pipe(report), 0);
        const pid_t parent = ::fork();
        QVERIFY(parent >= 0);
        if (parent == 0) {
            platform::CutHelperClient helper(helperPath(), 20000);
            platform::CutTarget gone;
            platform::parseCutRequest("127.0.0.1 1 127.0.0.1 2 0 0", gone);
            helper.cut(gone);
            const pid_t pids[2] = {helper.helperPid(), ::fork()};
            if (pids[1] == 0) {  // holds the pair open, and so the helper's input
                ::pause();
                ::_exit(0);
            }
            (void)!::write(report[1], pids, sizeof pids);
            ::_exit(0);  // no clean-up: as a crash would
        }
        ::close(report[1]);
        pid_t pids[2] = {-1, -1};
        QCOMPARE(::read(report[0], pids, sizeof pids), ssize_t(sizeof pids));
        ::close(report[0]);
        ::waitpid(parent, nullptr, 0);
        QVERIFY(pids[0] > 0 && pids[1] > 0);
        const bool gone = waitGone(pids[0], 20000);
        ::kill(pids[1], SIGKILL);
        QVERIFY(gone);
    }

    // Without the right, in this process or in the helper, nothing is cut, the cut says it was
    // refused (or that the connection is gone, when it is), and the program says once why. This
    // takes the right from the test for good: it runs last.
    void withoutTheRightNothingIsCut()
    {
        QVERIFY(dropNetAdminForGood());
        Sockets s;
        const int l = s.listener4();
        const quint16 lport = localPort(l);
        const int c = s.connect4(lport);
        QVERIFY(c >= 0 && s.accept(l) >= 0);

        QTemporaryFile err;
        QVERIFY(err.open());
        const int saved = ::dup(STDERR_FILENO);
        ::dup2(err.handle(), STDERR_FILENO);
        platform::LinuxTcpTable table(helperPath(), 20000);
        std::vector<MibTcpRow> rows;
        const bool read = table.read(rows);  // it says so as it starts
        err.seek(0);
        const QByteArray atStart = err.readAll();
        const MibTcpRow* row = find(rows, localPort(c), lport);
        const auto refused = platform::CutResult::Refused;
        const platform::CutResult cut1 = row ? table.cut(*row) : refused;
        const platform::CutResult cut2 = row ? table.cut(*row) : refused;
        MibTcpRow gone = row ? *row : MibTcpRow{};
        gone.dwRemotePort = htons(9);  // no connection has these ports
        const platform::CutResult cutOfGone = table.cut(gone);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        QVERIFY(read && row);
        QVERIFY(atStart.contains("cannot cut"));
        QCOMPARE(cut1, refused);
        QCOMPARE(cut2, refused);
        QCOMPARE(cutOfGone, platform::CutResult::Gone);
        QCOMPARE(readError(c), 0);
        err.seek(0);
        const QByteArray said = err.readAll();
        QCOMPARE(said.count("cannot cut"), 1);
        QVERIFY(said.contains("sorvanta-cut"));
    }
};

QTEST_GUILESS_MAIN(TestTcpTableNetns)
#include "tst_tcptable_netns.moc"
