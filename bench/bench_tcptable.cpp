// The connection poll reads the TCP table four times a second for as long as the program runs;
// with nothing changed, a read and a comparison with the last one is all it costs.
//
// It opens 500 loopback connection pairs (1,001 rows with the listener) and reads the real table, so it runs only in a
// private network namespace:
//   /work/shared/tools/netns-run env SORVANTA_NETNS=1 build/bench_tcptable

#include "platform/linux/linuxtcptable.h"

#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

bool openConnections(std::vector<int>& fds, int pairs);

// The sockets of one benchmark, open while it runs.
class Connections {
public:
    Connections(benchmark::State& state)
    {
        if (!openConnections(m_fds, int(state.range(0))))
            state.SkipWithError("cannot open the loopback connections");
    }
    ~Connections()
    {
        for (int fd : m_fds) {
            linger l{1, 0};  // reset: no TIME_WAIT rows left for the next benchmark
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            ::close(fd);
        }
    }

private:
    std::vector<int> m_fds;
};

// `pairs` client/server pairs on one loopback listener: 2 * pairs + 1 rows.
bool openConnections(std::vector<int>& fds, int pairs)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int l = ::socket(AF_INET, SOCK_STREAM, 0);
    socklen_t len = sizeof a;
    if (l < 0 || ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, SOMAXCONN) != 0
        || ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return false;
    fds.push_back(l);
    for (int i = 0; i < pairs; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM, 0);
        if (c < 0 || ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return false;
        fds.push_back(c);
        const int s = ::accept(l, nullptr, nullptr);
        if (s < 0)
            return false;
        fds.push_back(s);
    }
    return true;
}

void BM_Read(benchmark::State& state)
{
    Connections connections(state);
    platform::LinuxTcpTable table;
    std::vector<platform::MibTcpRow> rows;
    for (auto _ : state) {
        table.read(rows);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = double(rows.size());
}
// 0 pairs: what the kernel's walk of its connection hash costs on its own.
BENCHMARK(BM_Read)->Arg(0)->Arg(500)->Unit(benchmark::kMicrosecond);

// One tick of an idle poll: read, and find the table unchanged.
void BM_IdlePoll(benchmark::State& state)
{
    Connections connections(state);
    platform::LinuxTcpTable table;
    std::vector<platform::MibTcpRow> previous, current;
    table.read(previous);
    bool same = true;
    for (auto _ : state) {
        table.read(current);
        same = same && current == previous;
        benchmark::DoNotOptimize(same);
    }
    if (!same)
        state.SkipWithError("the table changed while idle");
    state.counters["rows"] = double(current.size());
}
BENCHMARK(BM_IdlePoll)->Arg(500)->Unit(benchmark::kMicrosecond);

// The fallback, for comparison: both /proc texts read and parsed.
void BM_ReadProcFallback(benchmark::State& state)
{
    Connections connections(state);
    std::vector<platform::MibTcpRow> rows;
    for (auto _ : state) {
        rows.clear();
        for (const char* name : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            QFile f{QString::fromLatin1(name)};
            if (f.open(QIODevice::ReadOnly))
                platform::parseProcNetTcp(f.readAll(), name[13] == '6', rows);
        }
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = double(rows.size());
}
BENCHMARK(BM_ReadProcFallback)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("SORVANTA_NETNS")) {
        std::fprintf(stderr,
                     "bench_tcptable opens 500 connections and reads the real TCP table; run it in a\n"
                     "private network namespace:\n"
                     "  /work/shared/tools/netns-run env SORVANTA_NETNS=1 %s\n",
                     argv[0]);
        return 2;
    }
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = std::max<rlim_t>(lim.rlim_cur, std::min<rlim_t>(lim.rlim_max, 4096));
    ::setrlimit(RLIMIT_NOFILE, &lim);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
