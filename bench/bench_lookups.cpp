// What the address line costs while the program runs: every second one user-name lookup
// (Timer1) and one local-address lookup (Timer10), and the label's new text. Beside it, for a
// ratio measured in the same run, one read of the TCP table, which the connection poll does
// four times a second.
//
// The table read sees the real table, so run it in a private network namespace:
//   bench/netns-run build/bench_lookups

#include "benchmain.h"
#include "platform/linux/linuxtcptable.h"
#include "platform/sysinfo.h"

#include <QApplication>
#include <QLabel>

#include <benchmark/benchmark.h>

namespace {

void BM_UserName(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::userName());
}
BENCHMARK(BM_UserName);

void BM_LocalAddress(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::localAddress());
}
BENCHMARK(BM_LocalAddress);

// One second of the address line: both lookups and the label's text, as the two timers do.
void BM_AddressLineSecond(benchmark::State& state)
{
    QLabel label;
    label.setTextFormat(Qt::PlainText);
    const QString external = QStringLiteral("198.51.100.23");
    for (auto _ : state) {
        const QString local = platform::localAddress();
        label.setText(QStringLiteral("当前用户:") + platform::userName() + QStringLiteral(" 内网IP:")
                      + local + QStringLiteral(" 外网IP:") + external);
    }
}
BENCHMARK(BM_AddressLineSecond);

void BM_TcpTableRead(benchmark::State& state)
{
    platform::LinuxTcpTable table;
    std::vector<platform::MibTcpRow> rows;
    for (auto _ : state) {
        table.read(rows);
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_TcpTableRead);

}  // namespace

int main(int argc, char** argv)
{
    return runWidgetBenchmarks(argc, argv);
}
