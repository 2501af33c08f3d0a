// The rule check makes three GetRegString lookups a row; with large block lists each must stay
// cheap.

#include "platform/linux/sqliteregistry.h"
#include "shell/modReg.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// One registry shared by every benchmark through fixture(): a seed value plus 10,000 names under
// BlockIpKey in a SQLite file inside a temporary folder.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<platform::SqliteRegistry> reg;
    Fixture()
    {
        reg = std::make_unique<platform::SqliteRegistry>(dir.filePath(QStringLiteral("bench.db")));
        reg->setValue(platform::RegRoot::HKLM, BlockIpKey, QStringLiteral("seed"), platform::REG_SZ, "1");
        for (int i = 0; i < 10000; ++i) {
            const QString name = QStringLiteral("10.%1.%2.%3").arg(i / 65536).arg((i / 256) % 256).arg(i % 256);
            reg->setValue(platform::RegRoot::HKLM, BlockIpKey, name, platform::REG_SZ, i % 2 ? "1" : "0");
        }
    }
};

Fixture& fixture()
{
    // Built on the first call, before that benchmark's timed loop, so the 10,000 writes are never
    // timed.
    static Fixture f;
    return f;
}

void BM_GetRegString_hit(benchmark::State& state)
{
    auto& reg = *fixture().reg;
    const QString name = QStringLiteral("10.0.19.137");
    for (auto _ : state)
        benchmark::DoNotOptimize(GetRegString(reg, HKEY_LOCAL_MACHINE, BlockIpKey, name));
}
BENCHMARK(BM_GetRegString_hit);

void BM_GetRegString_miss(benchmark::State& state)
{
    auto& reg = *fixture().reg;
    // Outside the 10.x range, so this name is never stored.
    const QString name = QStringLiteral("203.0.113.9");
    for (auto _ : state)
        benchmark::DoNotOptimize(GetRegString(reg, HKEY_LOCAL_MACHINE, BlockIpKey, name));
}
BENCHMARK(BM_GetRegString_miss);

void BM_GetRegString_hit_in_batch(benchmark::State& state)
{
    auto& reg = *fixture().reg;
    const QString name = QStringLiteral("10.0.19.137");
    // The batch spans the whole timed loop and is ended afterwards, so the later benchmarks read
    // outside it.
    reg.beginReadBatch();
    for (auto _ : state)
        benchmark::DoNotOptimize(GetRegString(reg, HKEY_LOCAL_MACHINE, BlockIpKey, name));
    reg.endReadBatch();
}
BENCHMARK(BM_GetRegString_hit_in_batch);

void BM_LoadRegList_10000(benchmark::State& state)
{
    auto& reg = *fixture().reg;
    for (auto _ : state) {
        // A fresh list each pass, so every pass fills it from empty.
        QStringList names;
        LoadRegList(reg, HKEY_LOCAL_MACHINE, BlockIpKey, names, QStringLiteral("1"));
        benchmark::DoNotOptimize(names);
    }
}
BENCHMARK(BM_LoadRegList_10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
