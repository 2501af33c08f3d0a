// A real interface that comes into the program's network namespace with counts it made in
// another one: the traffic engine, reading the real interface table, shows those counts in its
// totals but not as one second's transfer. It makes interfaces and namespaces, so it runs only
// as root inside its own network namespace (ctest sees to that).

#include "platform/linux/linuxiftable.h"
#include "shell/appcontext.h"
#include "support/fakeplatform.h"
#include "traffic/frmMain2.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Runs a command with its arguments; true when it ended with 0.
bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString netnsOf(qint64 pid)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/ns/net").arg(pid));
}

}  // namespace

class TestIfArrival : public QObject {
    Q_OBJECT

private slots:
    void movedInInterfaceMovesNothing()
    {
        if (!qEnvironmentVariableIsSet("SORVANTA_NETNS") || ::geteuid() != 0)
            QSKIP("makes interfaces and namespaces: only as root in a private network namespace");
        for (const char* tool : {"ip", "unshare", "nsenter"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP("needs ip, unshare and nsenter");
        }

        // A second namespace, held by a child of this test for as long as the test needs it.
        QProcess holder;
        holder.start(QStringLiteral("unshare"), {QStringLiteral("--net"), QStringLiteral("--"),
                                                 QStringLiteral("sleep"), QStringLiteral("120")});
        QVERIFY(holder.waitForStarted(10000));
        const auto stopHolder = qScopeGuard([&] {
            holder.kill();
            holder.waitForFinished(10000);
        });
        const QString pid = QString::number(holder.processId());
        const QString ours = netnsOf(::getpid());
        QDeadlineTimer deadline(10000);
        while (netnsOf(holder.processId()) == ours && !deadline.hasExpired())
            QThread::msleep(5);
        QVERIFY(netnsOf(holder.processId()) != ours);
        const auto there = [&](QStringList args) {
            return run(QStringLiteral("nsenter"), QStringList{QStringLiteral("-t"), pid, QStringLiteral("-n"),
                                                              QStringLiteral("ip")}
                                                      + args);
        };
        const auto here = [](const QString& args) { return run(QStringLiteral("ip"), args.split(QLatin1Char(' '))); };

        // A veth pair: sva here, svb there, where it receives what is sent from here.
        QVERIFY(run(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("sva"),
                                           QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                                           QStringLiteral("name"), QStringLiteral("svb"), QStringLiteral("netns"),
                                           pid}));
        QVERIFY(here(QStringLiteral("addr add 10.213.0.1/24 dev sva")));
        QVERIFY(here(QStringLiteral("link set sva up")));
        QVERIFY(there({QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("10.213.0.2/24"),
                       QStringLiteral("dev"), QStringLiteral("svb")}));
        QVERIFY(there({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("svb"), QStringLiteral("up")}));
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9);
        to.sin_addr.s_addr = inet_addr("10.213.0.2");
        const QByteArray payload(1400, 'x');
        for (int i = 0; i < 2000; ++i) {
            ::sendto(fd, payload.constData(), size_t(payload.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            if (i % 50 == 0)
                QThread::msleep(1);  // the first ones wait for the neighbour's address
        }
        ::close(fd);

        // The engine, on the real table of this namespace, takes its first step.
        TestPlatform tp;
        platform::Platform p = tp.make();
        p.ifTable = std::make_unique<platform::LinuxIfTable>(QByteArrayLiteral("/sys/class/net"),
                                                             QByteArrayLiteral("/proc/net/dev"), 1000, nullptr,
                                                             platform::dumpLinkTable);
        AppContext ctx(std::move(p), tp.appPath());
        qint64 clock = 1700000000;
        frmMain2* e = ctx.engineForm();
        e->now = [&clock] { return clock; };
        e->LastUpdateTime = clock;
        ++clock;
        e->tmrUpdate_Timer();
        const qint64 before = e->Label1->text().toLongLong();

        // svb comes here with what it received there.
        QVERIFY(there({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("svb"), QStringLiteral("netns"),
                       QString::number(::getpid())}));
        ++clock;
        e->tmrUpdate_Timer();
        const qint64 total = e->Label1->text().toLongLong();
        const qint64 moved = e->Label6->text().toLongLong();
        // Its counts are in the totals...
        QVERIFY2(total - before > 1000000, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(total)));
        // ... but not in the bytes of the step, nor in the peak.
        QVERIFY2(moved < 100000, qPrintable(e->Label6->text()));
        QVERIFY(e->meter().DownloadSpeedTop() < 100000);
    }
};

QTEST_MAIN(TestIfArrival)
#include "tst_ifarrival_netns.moc"
