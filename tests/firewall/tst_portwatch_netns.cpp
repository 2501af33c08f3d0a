// The port watch for real: a shell loop listing this namespace's TCP connections into a log.
// Runs only in a private network namespace of its own (as root), so the watch sees the test's
// own loopback connections and nothing of the machine's.

#include "firewall/portwatch.h"
#include "platform/portwatch.h"
#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "support/fakeplatform.h"

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

sockaddr_in loopback(quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// A listener on `port` with one connection to it from `clientPort`; all three ends kept.
struct Pair {
    Fd listener, client, server;
};

bool connectPair(Pair& p, quint16 port, quint16 clientPort)
{
    p.listener.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(p.listener.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback(port);
    if (::bind(p.listener.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
        || ::listen(p.listener.fd, 4) != 0)
        return false;
    p.client.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // A fixed client port, so that no chance port number holds the watched digits.
    sockaddr_in c = loopback(clientPort);
    ::setsockopt(p.client.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(p.client.fd, reinterpret_cast<sockaddr*>(&c), sizeof c) != 0
        || ::connect(p.client.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return false;
    p.server.fd = ::accept(p.listener.fd, nullptr, nullptr);
    return p.server.fd >= 0;
}

QString readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Ends a watch with everything it started: it runs in a session, and so a group, of its own.
void endWatch(qint64 pid)
{
    const pid_t group = ::getpgid(pid_t(pid));
    if (group > 1 && group != ::getpgrp())
        ::kill(-group, SIGKILL);
    else
        ::kill(pid_t(pid), SIGKILL);
}

// The process has ended (it is gone, or a zombie waiting for its new parent to reap it).
bool ended(qint64 pid)
{
    const QString stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.isEmpty() || stat.section(QLatin1Char(')'), -1).trimmed().startsWith(QLatin1Char('Z'));
}

bool inPrivateNamespace()
{
    return qEnvironmentVariableIsSet("SORVANTA_NETNS") && ::geteuid() == 0;
}

}  // namespace

class tst_portwatch_netns : public QObject {
    Q_OBJECT
    QList<qint64> watches;

private slots:
    void cleanup()
    {
        for (qint64 pid : std::as_const(watches))
            endWatch(pid);
        watches.clear();
    }

    void watchLogsTheLinesOfItsPort()
    {
        if (!inPrivateNamespace())
            QSKIP("needs root in a private network namespace (ctest runs it so)");
        Pair p21, p2121, other;
        QVERIFY(connectPair(p21, 21, 50021));
        QVERIFY(connectPair(p2121, 2121, 50022));
        QVERIFY(connectPair(other, 4000, 50023));

        // A folder whose name a shell would read as more commands.
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("a b'\"$HOME;touch PWNED;`touch PWNED2`"));
        QVERIFY(QDir().mkpath(folder));
        const QString log = folder + QStringLiteral("/Port21log.log");
        const qint64 pid = platform::startPortWatch(21, log);
        QVERIFY(pid > 0);
        watches << pid;

        QTRY_VERIFY_WITH_TIMEOUT(readAll(log).contains(QStringLiteral(":2121")), 10000);
        const QString text = readAll(log);
        QVERIFY2(text.contains(QStringLiteral("127.0.0.1:21 ")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("127.0.0.1:50021")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("127.0.0.1:50022")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral(":4000")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral(":50023")), qPrintable(text));
        // Every line holds the port's digits after a colon.
        for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            QVERIFY2(line.contains(QStringLiteral(":21")), qPrintable(line));

        // Nothing ran but the watch.
        const QStringList made = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QCOMPARE(made, QStringList{QFileInfo(folder).fileName()});
        QVERIFY(!QFileInfo::exists(QStringLiteral("PWNED")));
        QVERIFY(!QFileInfo::exists(QStringLiteral("PWNED2")));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("Port21log.log")});

        // Every 5 seconds the listing comes again.
        const int lines = text.count(QLatin1Char('\n'));
        QTRY_VERIFY_WITH_TIMEOUT(readAll(log).count(QLatin1Char('\n')) >= 2 * lines, 12000);

        // It keeps running by itself, in a session of its own, until ended from outside.
        QCOMPARE(::getsid(pid_t(pid)), ::getpgid(pid_t(pid)));
        QVERIFY(::getsid(pid_t(pid)) != ::getsid(0));
        QVERIFY(!ended(pid));
        endWatch(pid);
        watches.clear();
        QTRY_VERIFY_WITH_TIMEOUT(ended(pid), 10000);
    }

    void watchWithoutItsFolderEndsAtOnce()
    {
        if (!inPrivateNamespace())
            QSKIP("needs root in a private network namespace (ctest runs it so)");
        QTemporaryDir dir;
        const qint64 pid = platform::startPortWatch(80, dir.filePath(QStringLiteral("missing/Port80log.log")));
        QVERIFY(pid > 0);
        watches << pid;
        // It cannot write anywhere, so it does not stay.
        QTRY_VERIFY_WITH_TIMEOUT(ended(pid), 10000);
    }

    void customButtonStartsTheWatchOnce()
    {
        if (!inPrivateNamespace())
            QSKIP("needs root in a private network namespace (ctest runs it so)");
        Pair p;
        QVERIFY(connectPair(p, 2345, 50031));

        TestPlatform tp;
        QTemporaryDir dir;
        const QString appPath = dir.filePath(QStringLiteral("Sorvanta $x;y")) + QLatin1Char('/');
        QVERIFY(QDir().mkpath(appPath));
        AppContext ctx(tp.make(), appPath);
        ctx.msgBoxAnswerer = [](const MsgBoxRequest&) { return 1; };
        auto* m = new frmMain(ctx);
        ctx.m_frmMain = m;
        m->tmrRefresh->stop();
        PortWatches* pw = m->portWatches;
        pw->startWatch = [this](int port, const QString& path) {
            const qint64 pid = platform::startPortWatch(port, path);
            watches << pid;
            return pid;
        };
        pw->Text1->setText(QStringLiteral("2345"));
        QTest::mouseClick(pw->Command16, Qt::LeftButton);
        QCOMPARE(watches.size(), 1);
        QVERIFY(!pw->Command16->isEnabled());
        QTest::mouseClick(pw->Command16, Qt::LeftButton);
        QCOMPARE(watches.size(), 1);
        // The folder is made for it; the log fills.
        const QString log = appPath + QStringLiteral("protlog/Port2345log.log");
        QTRY_VERIFY_WITH_TIMEOUT(readAll(log).contains(QStringLiteral("127.0.0.1:50031")), 10000);
        delete m;
    }
};

QTEST_MAIN(tst_portwatch_netns)
#include "tst_portwatch_netns.moc"
