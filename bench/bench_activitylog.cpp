// The activity log with a large file (default 1 GB, about 16 M records; SORVANTA_BIGLOG_MB sets
// another size), measured beside `wc -l` on the same file in the same run: indexing the whole
// file, the longest stall of the event loop while the load runs in steps (what the connection
// poll would wait), writing one record with the whole log on show, emptying it ("清除记录"),
// and the index's memory per
// record. The file is made once in /tmp and removed at the end.
//   build/bench_activitylog   (offscreen: QT_QPA_PLATFORM=offscreen)

#include "benchmain.h"
#include "firewall/activitylog.h"
#include "firewall/logview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

QTemporaryDir* g_dir = nullptr;

QString bigLog()
{
    if (!g_dir) {
        g_dir = new QTemporaryDir(QStringLiteral("/tmp/sorvanta-bench-log-XXXXXX"));
        const qint64 target = qEnvironmentVariableIntValue("SORVANTA_BIGLOG_MB") > 0
            ? qint64(qEnvironmentVariableIntValue("SORVANTA_BIGLOG_MB")) << 20
            : qint64(1) << 30;
        const char* const messages[] = {"已断开连接", "允许连接", "全部禁止连接", "禁止所有连接", "异常连接中断"};
        QByteArray chunk;
        for (int i = 0; i < 100000; ++i) {
            chunk += formatLogLine({QStringLiteral("%1:%2:%3-2026/12/14").arg(i / 3600 % 24).arg(i / 60 % 60, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0')),
                                    QStringLiteral("10.%1.%2.%3").arg(i >> 16 & 255).arg(i >> 8 & 255).arg(i & 255),
                                    QString::number(1024 + i % 60000), QString::number(80 + i % 3),
                                    QString::fromUtf8(messages[i % 5])},
                                   platform::AnsiCodec("UTF-8"));
        }
        QFile f(g_dir->filePath(QStringLiteral("VZlog.log")));
        if (f.open(QIODevice::WriteOnly)) {
            for (qint64 n = 0; n + chunk.size() <= target; n += chunk.size())
                f.write(chunk);
        }
    }
    return g_dir->filePath(QStringLiteral("VZlog.log"));
}

// Milliseconds `wc -l` takes on the file.
double wcMs(const QString& path)
{
    QElapsedTimer t;
    t.start();
    QProcess wc;
    wc.start(QStringLiteral("wc"), {QStringLiteral("-l"), path});
    wc.waitForFinished(-1);
    return double(t.nsecsElapsed()) / 1e6;
}

void BM_IndexWholeLog(benchmark::State& state)
{
    const QString path = bigLog();
    double wc = 0, ours = 0;
    qsizetype records = 0, bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        wc += wcMs(path);
        ActivityLog log(path, platform::AnsiCodec("UTF-8"));
        QElapsedTimer t;
        t.start();
        state.ResumeTiming();
        log.load();
        log.finishLoading();
        state.PauseTiming();
        ours += double(t.nsecsElapsed()) / 1e6;
        records = log.size();
        bytes = log.indexBytes();
        state.ResumeTiming();
    }
    state.counters["records"] = double(records);
    state.counters["index_bytes_per_record"] = double(bytes) / double(records);
    state.counters["wc_l_ms"] = wc / double(state.iterations());
    state.counters["ratio_to_wc_l"] = ours / wc;
}
BENCHMARK(BM_IndexWholeLog)->Unit(benchmark::kMillisecond)->Iterations(3);

// The load in steps from the event loop, with a 10 ms timer standing in for the connection poll:
// its longest wait is what judging waits for at most while the log loads.
void BM_StepwiseLoadStall(benchmark::State& state)
{
    const QString path = bigLog();
    double worst = 0, wc = 0;
    for (auto _ : state) {
        wc += wcMs(path);
        ActivityLog log(path, platform::AnsiCodec("UTF-8"));
        ActivityLogModel model(log, false);
        LogListView view;
        view.resize(560, 280);
        view.setModel(&model);
        view.show();
        QElapsedTimer since;
        QTimer tick;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            worst = std::max(worst, double(since.nsecsElapsed()) / 1e6);
            since.restart();
        });
        since.start();
        tick.start();
        QElapsedTimer t;
        t.start();
        log.load();
        while (log.loading())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        state.counters["load_ms"] = double(t.nsecsElapsed()) / 1e6;
        state.counters["rows"] = model.rowCount();
    }
    state.counters["worst_poll_wait_ms"] = worst;
    state.counters["wc_l_ms"] = wc / double(state.iterations());
}
BENCHMARK(BM_StepwiseLoadStall)->Unit(benchmark::kMillisecond)->Iterations(1);

// One record written while the whole log is on show in both lists: the write, the index and the
// repaint of the list.
void BM_AppendWithWholeLogShown(benchmark::State& state)
{
    QTemporaryDir dir(QStringLiteral("/tmp/sorvanta-bench-append-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("VZlog.log"));
    QFile::copy(bigLog(), path);
    ActivityLog log(path, platform::AnsiCodec("UTF-8"));
    log.load();
    log.finishLoading();
    ActivityLogModel all(log, false), fileOnly(log, true);
    LogListView a, b;
    a.setModel(&all);
    b.setModel(&fileOnly);
    a.resize(560, 280);
    b.resize(460, 270);
    a.show();
    b.show();
    a.scrollToBottom();
    const ActivityLogRecord r{QStringLiteral("9:05:07-2026/12/14"), QStringLiteral("203.0.113.9"),
                              QStringLiteral("4122"), QStringLiteral("80"), QStringLiteral("已断开连接")};
    for (auto _ : state) {
        log.append(r);
        a.scrollToBottom();
        a.repaint();
        b.repaint();
    }
    state.counters["rows"] = all.rowCount();
}
BENCHMARK(BM_AppendWithWholeLogShown)->Unit(benchmark::kMicrosecond)->Iterations(200);

// "清除记录" with the whole log loaded: the file is emptied and a nameless copy keeps the records
// for the main window's list.
void BM_ClearWholeLog(benchmark::State& state)
{
    QTemporaryDir dir(QStringLiteral("/tmp/sorvanta-bench-clear-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("VZlog.log"));
    double wc = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(path);
        QFile::copy(bigLog(), path);
        wc += wcMs(path);
        auto log = std::make_unique<ActivityLog>(path, platform::AnsiCodec("UTF-8"));
        log->load();
        log->finishLoading();
        state.ResumeTiming();
        log->clearFile();
        state.PauseTiming();
        if (log->size() == 0 || log->at(log->size() - 1).message.isEmpty())
            state.SkipWithError("the cleared records are gone from the main list");
        log.reset();  // frees the old file's blocks: not part of the clear
        state.ResumeTiming();
    }
    state.counters["wc_l_ms"] = wc / double(state.iterations());
}
BENCHMARK(BM_ClearWholeLog)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv)
{
    const int rc = runWidgetBenchmarks(argc, argv);
    delete g_dir;
    return rc;
}
