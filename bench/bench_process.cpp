// Costs of the process lists on the real /proc with 500 extra processes (children of this
// program, `sleep`): one refresh of the known rows (the main list and the process window's),
// one sweep, one snapshot, and the first fill of an empty list.
//
// With `--run SECONDS [--shown] [--window]` it runs instead as the program does: the main
// list's engine over its list widget (on screen with --shown, else as while the window is in
// the tray or another tab is in front), refresh every 200 ms and sweep every 500 ms (with
// --window also the process window, on screen, with its own engine), until the time is up. bench/process_vs_top.sh
// runs that beside `top -b -d 1` and compares their CPU time.
//
// With `--churn N RATE SECONDS` it only keeps N children of its own (`sleep`) running for that
// long, ending the oldest and starting a new one RATE times a second: the processes that
// start and end under the lists. It signals nothing but its own children.

#include "platform/linux/linuxprocesstable.h"
#include "shell/appcontext.h"
#include "sysmgr/Form1.h"
#include "sysmgr/processengine.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QScopeGuard>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

std::vector<pid_t> g_children;

void startChildren(int n)
{
    char prog[] = "/usr/bin/sleep";
    char arg[] = "100000";
    char* argv[] = {prog, arg, nullptr};
    for (int i = 0; i < n; ++i) {
        pid_t pid = 0;
        if (posix_spawn(&pid, prog, nullptr, nullptr, argv, environ) == 0)
            g_children.push_back(pid);
    }
}

void stopChildren()
{
    for (pid_t pid : g_children)
        ::kill(pid, SIGKILL);
    for (pid_t pid : g_children)
        ::waitpid(pid, nullptr, 0);
    g_children.clear();
}

// A list with its engine; the micro benchmarks give it a table of its own that reads every
// time (no reading shared between refreshes in a tight loop).
struct MainList {
    std::unique_ptr<platform::LinuxProcessTable> own;
    QTreeWidget list;
    QLabel count, memory, status;
    ProcessListEngine engine;
    explicit MainList(ProcessListEngine::Kind kind = ProcessListEngine::Kind::MainList,
                      platform::ProcessTable* shared = nullptr)
        : own(shared ? nullptr : std::make_unique<platform::LinuxProcessTable>(0)),
          engine(shared ? *shared : *own, &list, kind)
    {
        engine.countLabel = &count;
        engine.memoryLabel = &memory;
        engine.statusMemoryLabel = &status;
        engine.AddColumns();
    }
};

void BM_RefreshKnown(benchmark::State& state)
{
    MainList m(state.range(0) ? ProcessListEngine::Kind::ProcessWindow : ProcessListEngine::Kind::MainList);
    m.engine.ListProcess();
    for (auto _ : state)
        m.engine.ListProcess();
    state.counters["rows"] = m.list.topLevelItemCount();
}
BENCHMARK(BM_RefreshKnown)->Arg(0)->Arg(1)->ArgNames({"window"})->Unit(benchmark::kMicrosecond);

void BM_Sweep(benchmark::State& state)
{
    MainList m;
    m.engine.ListProcess();
    for (auto _ : state)
        m.engine.CheckProcess();
    state.counters["rows"] = m.list.topLevelItemCount();
}
BENCHMARK(BM_Sweep)->Unit(benchmark::kMicrosecond);

void BM_Snapshot(benchmark::State& state)
{
    platform::LinuxProcessTable table(0);
    std::vector<qint32> pids;
    for (auto _ : state)
        table.snapshot(pids);
    state.counters["processes"] = double(pids.size());
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMicrosecond);

void BM_FirstFill(benchmark::State& state)
{
    for (auto _ : state) {
        MainList m;
        m.engine.ListProcess();
        benchmark::DoNotOptimize(m.list.topLevelItemCount());
    }
}
BENCHMARK(BM_FirstFill)->Unit(benchmark::kMillisecond)->Iterations(5);

// The program's own timing: shown list, real timers.
int runAsProgram(int seconds, bool window, bool shown)
{
    // One table for both lists, as the program has.
    platform::Platform p;
    p.processTable = std::make_unique<platform::LinuxProcessTable>();
    // The program's folder holds the description file (the build's top folder).
    AppContext ctx(std::move(p), QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/..")) + QLatin1Char('/'));
    MainList m(ProcessListEngine::Kind::MainList, ctx.platform().processTable.get());
    m.list.resize(320, 260);
    if (shown)
        m.list.show();
    QTimer refresh, sweep;
    QObject::connect(&refresh, &QTimer::timeout, [&] { m.engine.ListProcess(); });
    QObject::connect(&sweep, &QTimer::timeout, [&] { m.engine.CheckProcess(); });
    m.engine.ListProcess();
    refresh.start(200);
    sweep.start(500);

    if (window)
        ctx.processForm()->show();
    // How often the lists are painted, for the report.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    m.list.viewport()->installEventFilter(&counter);
    if (window)
        ctx.processForm()->List1->viewport()->installEventFilter(&counter);
    QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
    const int r = qApp->exec();
    std::fprintf(stderr, "list paints: %d in %d s\n", counter.paints, seconds);
    return r;
}

// Keeps `n` children, `rate` of them replaced a second, for `seconds`.
int churn(int n, int rate, int seconds)
{
    startChildren(n);
    const qint64 stepNs = 1000000000LL / std::max(1, rate);
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    const qint64 endSec = next.tv_sec + seconds;
    size_t oldest = 0;
    while (next.tv_sec < endSec) {
        qint64 ns = next.tv_nsec + stepNs;
        next.tv_sec += ns / 1000000000;
        next.tv_nsec = long(ns % 1000000000);
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
        if (g_children.empty())
            break;
        // The oldest ends and is reaped; a new one takes its place in the ring. SIGTERM waits
        // meanwhile, so that no child started after its handler ran outlives the program.
        sigset_t term, was;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &term, &was);
        const auto unblock = qScopeGuard([&] { ::sigprocmask(SIG_SETMASK, &was, nullptr); });
        const pid_t old = g_children[oldest];
        ::kill(old, SIGKILL);
        ::waitpid(old, nullptr, 0);
        char prog[] = "/usr/bin/sleep";
        char arg[] = "100000";
        char* argv[] = {prog, arg, nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, prog, nullptr, nullptr, argv, environ) == 0) {
            g_children[oldest] = pid;
            oldest = (oldest + 1) % g_children.size();
        } else {
            g_children.erase(g_children.begin() + qsizetype(oldest));
            if (oldest >= g_children.size())
                oldest = 0;
        }
    }
    stopChildren();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 5 && std::strcmp(argv[1], "--churn") == 0) {
        // Ended with SIGTERM by the script: its children go with it.
        std::signal(SIGTERM, [](int) {
            for (pid_t pid : g_children)
                ::kill(pid, SIGKILL);
            ::_exit(0);
        });
        return churn(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "--run") == 0) {
        bool window = false, shown = false;
        for (int i = 3; i < argc; ++i) {
            window |= std::strcmp(argv[i], "--window") == 0;
            shown |= std::strcmp(argv[i], "--shown") == 0;
        }
        return runAsProgram(std::atoi(argv[2]), window, shown);
    }

    startChildren(500);
    ::usleep(200000);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stopChildren();
    return 0;
}
