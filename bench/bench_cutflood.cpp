// The main window's poll cutting a flood of blocked connections: the program's own window and
// connection table, driven four times a second as its timer drives them, each poll timed. It
// cuts by itself when it holds CAP_NET_ADMIN (root), otherwise through its helper. Started by
// bench/cut_live.py flood, which opens the connections first and watches them end:
//   bench_cutflood APPDIR PORT SECONDS [HELPER]
// APPDIR (writable) holds the registry file and the activity log; PORT is blocked as a remote
// port (and allowed as a local one). At the end it prints one line: the polls, the longest
// and the median poll, and the records "已断开连接" and "断开连接失败" of the log.
// It cuts real connections, so it runs only in a private network namespace.

#include "firewall/modNetstat.h"
#include "platform/linux/linuxtcptable.h"
#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "shell/modReg.h"
#include "shell/msgbox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    {
        std::ifstream dev("/proc/net/dev");
        std::string line;
        int interfaces = 0;
        while (std::getline(dev, line))
            interfaces += line.find(':') != std::string::npos;
        if (!std::getenv("SORVANTA_NETNS") && interfaces > 1) {
            std::fprintf(stderr, "refusing to run: this namespace has interfaces besides lo (use bench/netns-run)\n");
            return 2;
        }
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s APPDIR PORT SECONDS [HELPER]\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const QString port = QString::fromLatin1(argv[2]);
    const int seconds = std::atoi(argv[3]);
    const std::string helper = argc > 4 ? argv[4] : "";

    platform::Platform p = platform::makeLinuxPlatform(dir + QStringLiteral("/registry.db"));
    p.tcpTable = std::make_unique<platform::LinuxTcpTable>(helper);
    AppContext ctx(std::move(p), dir);
    ctx.msgBoxAnswerer = [](const MsgBoxRequest&) { return 1; };
    SaveRegString(ctx.registry(), HKEY_LOCAL_MACHINE, BlockRemotePortKey, port, QStringLiteral("1"));
    SaveRegString(ctx.registry(), HKEY_LOCAL_MACHINE, BlockLocalPortKey, port, QStringLiteral("0"));
    auto* m = new frmMain(ctx);
    ctx.m_frmMain = m;
    InitTcpStateNames(m->TcpStateText);
    m->tmrRefresh->stop();  // polled here, timed
    m->LoadSettings();

    std::vector<double> polls;
    QElapsedTimer run;
    run.start();
    qint64 next = 0;
    while (run.elapsed() < seconds * 1000LL) {
        QElapsedTimer poll;
        poll.start();
        m->tmrRefresh_Timer();
        polls.push_back(double(poll.nsecsElapsed()) / 1e6);
        next += 250;
        while (run.elapsed() < next) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
    }
    delete m;

    QFile log(dir + QStringLiteral("/VZlog.log"));
    const QString text = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    std::vector<double> sorted = polls;
    std::sort(sorted.begin(), sorted.end());
    std::printf("polls %zu longest %.1f median %.1f cut_records %lld failure_records %lld\n", polls.size(),
                sorted.empty() ? 0.0 : sorted.back(), sorted.empty() ? 0.0 : sorted[sorted.size() / 2],
                (long long)text.count(QStringLiteral(",\"已断开连接\"")),
                (long long)text.count(QStringLiteral(",\"断开连接失败\"")));
    return 0;
}
