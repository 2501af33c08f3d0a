// Costs of the traffic and CPU displays' readings: one read of a 20-interface table (a sysfs
// tree like the kernel's, built in a temporary folder), the real table of this machine (its
// interfaces from sysfs or from the kernel's link table, side by side), a reading through the
// interface reader classes, and one CPU sample.

#include "platform/linux/linuxiftable.h"
#include "platform/linux/linuxperfquery.h"
#include "traffic/ipHelper.h"
#include "traffic/trafficmeter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(data);
}

// A sysfs-like tree with `n` interfaces, each with the attribute and statistics files the
// reader opens, and the counters file beside it (dir/dev).
QString makeTree(QTemporaryDir& dir, int n)
{
    const QString root = dir.path() + QStringLiteral("/net");
    QByteArray dev = "Inter-|   Receive |  Transmit\n face |bytes packets ...\n";
    for (int i = 0; i < n; ++i)
        dev += "  eth" + QByteArray::number(i)
               + ": 123456789012 1234567 0 0 0 0 0 12 98765432109 7654321 0 0 0 0 0 0\n";
    writeFile(dir.path() + QStringLiteral("/dev"), dev);
    for (int i = 0; i < n; ++i) {
        const QString d = root + QStringLiteral("/eth%1").arg(i);
        QDir().mkpath(d + QStringLiteral("/statistics"));
        writeFile(d + "/ifindex", QByteArray::number(i + 1) + '\n');
        writeFile(d + "/type", "1\n");
        writeFile(d + "/mtu", "1500\n");
        writeFile(d + "/speed", "1000\n");
        writeFile(d + "/address", "00:0c:29:3a:0b:01\n");
        writeFile(d + "/flags", "0x1003\n");
        writeFile(d + "/operstate", "up\n");
        writeFile(d + "/ifalias", "\n");
        for (const char* s : {"rx_bytes", "rx_packets", "multicast", "rx_dropped", "rx_errors",
                              "rx_nohandler", "tx_bytes", "tx_packets", "tx_dropped", "tx_errors"})
            writeFile(d + "/statistics/" + s, "123456789012\n");
    }
    return root;
}

// The steady state: the interfaces are known; counters anew, attributes from the last refresh.
void BM_IfTableRead20(benchmark::State& state)
{
    QTemporaryDir dir;
    platform::LinuxIfTable table(makeTree(dir, 20).toLocal8Bit(), (dir.path() + "/dev").toLocal8Bit());
    std::vector<platform::MibIfRow> rows;
    for (auto _ : state) {
        table.read(rows);
        benchmark::DoNotOptimize(rows.data());
    }
    if (rows.size() != 20 || rows[5].dwInOctets != 123456789012ull)
        state.SkipWithError("tree not read");
}
BENCHMARK(BM_IfTableRead20)->Unit(benchmark::kMicrosecond);

// A reading that also refreshes one interface's attributes (at most one a second does).
void BM_IfTableRead20WithRefresh(benchmark::State& state)
{
    QTemporaryDir dir;
    platform::LinuxIfTable table(makeTree(dir, 20).toLocal8Bit(), (dir.path() + "/dev").toLocal8Bit(), 0);
    std::vector<platform::MibIfRow> rows;
    for (auto _ : state) {
        table.read(rows);
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_IfTableRead20WithRefresh)->Unit(benchmark::kMicrosecond);

// The first reading, when every interface is new.
void BM_IfTableFirstRead20(benchmark::State& state)
{
    QTemporaryDir dir;
    const QByteArray root = makeTree(dir, 20).toLocal8Bit();
    const QByteArray devPath = (dir.path() + "/dev").toLocal8Bit();
    std::vector<platform::MibIfRow> rows;
    for (auto _ : state) {
        platform::LinuxIfTable table(root, devPath);
        table.read(rows);
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_IfTableFirstRead20)->Unit(benchmark::kMicrosecond);

void BM_IfTableReadThisMachine(benchmark::State& state)
{
    platform::LinuxIfTable table;
    std::vector<platform::MibIfRow> rows;
    for (auto _ : state) {
        table.read(rows);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["interfaces"] = double(rows.size());
}
BENCHMARK(BM_IfTableReadThisMachine)->Unit(benchmark::kMicrosecond);

// This machine's table as the program reads it, with the interfaces from sysfs (arg 0) or from
// the kernel's link table (arg 1): in the steady state (no change of a link; the counters alone
// are read) and when every reading follows a change (the interfaces listed anew each time).
class FixedChanges final : public platform::NetChanges {
public:
    explicit FixedChanges(bool always) : m_always(always) {}
    quint64 generation() override { return m_always ? ++m_value : m_value; }

private:
    bool m_always;
    quint64 m_value = 0;
};

void readThisMachine(benchmark::State& state, bool changeEveryTime)
{
    FixedChanges changes(changeEveryTime);
    platform::LinuxIfTable table(QByteArrayLiteral("/sys/class/net"), QByteArrayLiteral("/proc/net/dev"), 1000,
                                 &changes, state.range(0) ? platform::LinkDump(platform::dumpLinkTable)
                                                          : platform::LinkDump());
    std::vector<platform::MibIfRow> rows;
    for (auto _ : state) {
        table.read(rows);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["interfaces"] = double(rows.size());
}
void BM_IfTableThisMachineSteady(benchmark::State& state)
{
    readThisMachine(state, false);
}
BENCHMARK(BM_IfTableThisMachineSteady)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
void BM_IfTableThisMachineListed(benchmark::State& state)
{
    readThisMachine(state, true);
}
BENCHMARK(BM_IfTableThisMachineListed)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// What one engine step pays: a reading through the classes, the bytes moved by each interface,
// the totals and the texts.
void BM_EngineStep20(benchmark::State& state)
{
    QTemporaryDir dir;
    platform::LinuxIfTable table(makeTree(dir, 20).toLocal8Bit(), (dir.path() + "/dev").toLocal8Bit());
    CIpHelper helper(&table);
    TrafficMeter meter;
    for (auto _ : state) {
        const auto list = helper.Interfaces();
        const auto s = meter.step(*list);
        benchmark::DoNotOptimize(TotalKbText(helper.BytesReceived64()));
        benchmark::DoNotOptimize(RateText(s.downloadDelta));
    }
}
BENCHMARK(BM_EngineStep20)->Unit(benchmark::kMicrosecond);

// The bytes moved, interface by interface, of one 20-interface reading: the share of the step
// above that the arithmetic takes.
void BM_TrafficMeterStep20(benchmark::State& state)
{
    QTemporaryDir dir;
    platform::LinuxIfTable table(makeTree(dir, 20).toLocal8Bit(), (dir.path() + "/dev").toLocal8Bit());
    CIpHelper helper(&table);
    const auto list = helper.Interfaces();
    TrafficMeter meter;
    for (auto _ : state)
        benchmark::DoNotOptimize(meter.step(*list));
}
BENCHMARK(BM_TrafficMeterStep20)->Unit(benchmark::kMicrosecond);

void BM_CpuSample(benchmark::State& state)
{
    platform::LinuxPerfData data;
    auto q = data.openQuery();
    const quint32 c = q->addCounter(QStringLiteral("\\Processor(0)\\% Processor Time"));
    quint32 status = 0;
    for (auto _ : state) {
        q->collect();
        benchmark::DoNotOptimize(q->value(c, &status));
    }
}
BENCHMARK(BM_CpuSample)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
