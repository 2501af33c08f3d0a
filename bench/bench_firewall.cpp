// The firewall's costs: a forced rebuild of a large table at level 2 against large block lists,
// and the start-up with a large activity log.

#include "benchmain.h"
#include "firewall/activitylog.h"
#include "firewall/frmOptions.h"
#include "firewall/logview.h"
#include "platform/linux/sqliteregistry.h"
#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "shell/frmSplash.h"
#include "shell/modReg.h"
#include "support/fakeplatform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>

namespace {

platform::MibTcpRow row(quint32 state, quint32 remote, quint16 localPort, quint16 remotePort)
{
    platform::MibTcpRow r;
    r.dwState = state;
    r.dwLocalAddr = htonl(0xC0000201);  // 192.0.2.1
    r.dwRemoteAddr = htonl(remote);
    r.dwLocalPort = htons(localPort);
    r.dwRemotePort = htons(remotePort);
    return r;
}

struct Bench {
    QTemporaryDir dir;
    FakeTcpTable* tcp = nullptr;
    std::unique_ptr<AppContext> ctx;

    Bench()
    {
        platform::Platform p;
        p.registry = std::make_unique<platform::SqliteRegistry>(dir.filePath(QStringLiteral("registry.db")));
        auto t = std::make_unique<FakeTcpTable>();
        tcp = t.get();
        p.tcpTable = std::move(t);
        ctx = std::make_unique<AppContext>(std::move(p), dir.path());
        ctx->msgBoxAnswerer = [](const MsgBoxRequest&) { return 1; };
        ctx->endProcess = [](int) {};
    }
};

long vmKb(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// Start-up of the whole program (to the main window shown) with 100,000 records in the log.
// Registered first, so the peak memory is the start-up's own.
void BM_StartupWith100kLogRecords(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Bench b;
        {
            QFile f(b.dir.filePath(QStringLiteral("VZlog.log")));
            f.open(QIODevice::WriteOnly);
            const char* messages[] = {"已断开连接", "允许连接", "全部禁止连接"};
            QByteArray all;
            for (int i = 0; i < 100000; ++i) {
                all += QStringLiteral("\"%1:%2:%3-2006-5-1\",\"203.0.%4.%5\",\"%6\",\"%7\",\"%8\"\r\n")
                           .arg(i / 3600 % 24).arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                           .arg(i % 60, 2, 10, QLatin1Char('0')).arg(i / 256 % 256).arg(i % 256)
                           .arg(1024 + i % 60000).arg(80 + i % 3).arg(QString::fromUtf8(messages[i % 3]))
                           .toUtf8();
            }
            f.write(all);
        }
        b.tcp->rows = {row(5, 0xCB007109, 80, 4122)};
        const long rssBefore = vmKb("VmRSS:");
        state.ResumeTiming();

        frmSplash* splash = b.ctx->splashForm();
        benchmark::DoNotOptimize(splash);

        state.PauseTiming();
        frmMain* m = b.ctx->mainForm();
        if (!m->isVisible() || m->ListView2->model()->rowCount() != 100000)
            state.SkipWithError("main window not shown with the log");
        state.counters["rss_MB"] = double(vmKb("VmRSS:")) / 1024.0;
        state.counters["rss_growth_MB"] = double(vmKb("VmRSS:") - rssBefore) / 1024.0;
        state.counters["peak_MB"] = double(vmKb("VmHWM:")) / 1024.0;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartupWith100kLogRecords)->Unit(benchmark::kMillisecond)->Iterations(3);

// A forced rebuild of 1,000 rows at level 2 with 10,000 entries in the three block lists.
void BM_RebuildLevel2_1000Rows_10000Rules(benchmark::State& state)
{
    Bench b;
    platform::Registry& reg = b.ctx->registry();
    // 1,000 peers allowed (so no alert opens), then 9,000 other rules spread over the lists.
    for (int i = 0; i < 1000; ++i)
        SaveRegString(reg, HKEY_LOCAL_MACHINE, BlockIpKey, IpToString(htonl(0xCB000000u + quint32(i))),
                      QStringLiteral("0"));
    for (int i = 0; i < 3000; ++i) {
        SaveRegString(reg, HKEY_LOCAL_MACHINE, BlockIpKey, IpToString(htonl(0xC6336400u + quint32(i))),
                      QStringLiteral("1"));
        SaveRegString(reg, HKEY_LOCAL_MACHINE, BlockRemotePortKey, QString::number(20000 + i),
                      QStringLiteral("1"));
        SaveRegString(reg, HKEY_LOCAL_MACHINE, BlockLocalPortKey, QString::number(30000 + i),
                      QStringLiteral("1"));
    }
    for (int i = 0; i < 1000; ++i)
        b.tcp->rows.push_back(row(5, 0xCB000000u + quint32(i), quint16(40000 + i), quint16(1024 + i)));

    auto* m = new frmMain(*b.ctx);
    b.ctx->m_frmMain = m;
    InitTcpStateNames(m->TcpStateText);
    m->tmrRefresh->stop();
    m->LoadSettings();
    m->show();
    QCoreApplication::processEvents();

    for (auto _ : state) {
        m->RefreshTable(true);
        // The list's own work: layout and paint of the rebuilt rows.
        m->ListView1->viewport()->repaint();
        QCoreApplication::processEvents();
    }
    if (!b.tcp->cuts.empty() || !m->openAlerts().isEmpty() || m->connectionModel->rowCount() != 1000)
        state.SkipWithError("the rows were not all left alone");
    delete m;
}
BENCHMARK(BM_RebuildLevel2_1000Rows_10000Rules)->Unit(benchmark::kMillisecond);

// One poll of a table at level 2 in which 50 connections have closed and 50 others opened
// since the last (200 new connections a second at four polls a second); rows: the first
// argument; the list shown or hidden in the tray: the second.
void BM_PollWith50New(benchmark::State& state)
{
    const int n = int(state.range(0));
    Bench b;
    SaveRegString(b.ctx->registry(), HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("127.0.0.1"),
                  QStringLiteral("0"));
    for (int i = 0; i < n; ++i)
        b.tcp->rows.push_back(row(5, 0x7F000001u, quint16(20000 + i % 40000), quint16(1024 + i % 60000)));
    auto* m = new frmMain(*b.ctx);
    b.ctx->m_frmMain = m;
    InitTcpStateNames(m->TcpStateText);
    m->tmrRefresh->stop();
    m->LoadSettings();
    if (state.range(1))
        m->show();
    m->tmrRefresh_Timer();
    QCoreApplication::processEvents();
    quint32 next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Spread over the table, as the kernel's hash order spreads new connections.
        for (int k = 0; k < 50; ++k) {
            auto& r = b.tcp->rows[size_t((next * 397 + quint32(k) * 401) % quint32(n))];
            r.dwRemotePort = htons(quint16(40000 + (next++ % 20000)));
        }
        state.ResumeTiming();
        m->tmrRefresh_Timer();
        m->ListView1->viewport()->repaint();
        QCoreApplication::processEvents();
    }
    if (!b.tcp->cuts.empty() || !m->openAlerts().isEmpty() || m->connectionModel->rowCount() != n)
        state.SkipWithError("the rows were not all left alone");
    delete m;
}
BENCHMARK(BM_PollWith50New)->ArgsProduct({{2400, 20000}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return runWidgetBenchmarks(argc, argv);
}
