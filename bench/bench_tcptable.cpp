// The connection poll reads the TCP table four times a second for as long as the program runs;
// with nothing changed, a read and a comparison with the last one is all it costs.
//
// It opens up to 9,900 loopback connection pairs and reads and cuts the real table, so it runs
// only in a private network namespace:
//   bench/netns-run build/bench_tcptable

#include "platform/linux/cuthelperclient.h"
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
#include <map>
#include <string>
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
BENCHMARK(BM_Read)->Arg(0)->Arg(500)->Arg(9900)->Unit(benchmark::kMicrosecond);

// The cut of one connection while `pairs` others are open (9,400 pairs and the 500 to cut: about
// 19,800 rows, within a file limit of 20,000): named by
// its addresses, ports and cookie, in this process (way 0) or through the helper sorvanta-cut
// beside this program (way 1); and, way 2, after a read of the whole table, as each cut once did
// to find its row again.
constexpr int kVictims = 500;
void BM_Cut(benchmark::State& state)
{
    Connections background(state);
    std::vector<int> fds;
    if (!openConnections(fds, kVictims)) {
        state.SkipWithError("cannot open the connections to cut");
        return;
    }
    platform::LinuxTcpTable table;
    std::vector<platform::MibTcpRow> rows;
    table.read(rows);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fds[0], reinterpret_cast<sockaddr*>(&a), &len);
    std::map<quint16, platform::MibTcpRow> byPort;  // client ends, by their local port
    for (const auto& r : rows) {
        if (r.dwRemotePort == a.sin_port)
            byPort[quint16(r.dwLocalPort)] = r;
    }
    std::vector<platform::MibTcpRow> victims;
    for (size_t i = 1; i < fds.size(); i += 2) {
        ::getsockname(fds[i], reinterpret_cast<sockaddr*>(&a), &len);
        victims.push_back(byPort[a.sin_port]);
    }
    platform::CutHelperClient helper;
    const int way = int(state.range(1));
    size_t next = 0, cut = 0;
    for (auto _ : state) {
        const platform::MibTcpRow& v = victims[next++ % victims.size()];
        bool ok;
        if (way == 1) {
            ok = helper.cut(platform::cutTarget(v)) == platform::CutResult::Cut;
        } else {
            if (way == 2)
                table.read(rows);
            ok = table.cut(v) == platform::CutResult::Cut;
        }
        cut += ok ? 1 : 0;
    }
    for (int fd : fds)
        ::close(fd);
    if (cut != size_t(state.iterations()))
        state.SkipWithError("not every connection was cut (is the helper there, with the right?)");
}
BENCHMARK(BM_Cut)
    ->ArgsProduct({{9400}, {0, 1, 2}})
    ->ArgNames({"pairs", "way"})
    ->Iterations(kVictims)
    ->Unit(benchmark::kMicrosecond);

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
                     "bench_tcptable opens connections and reads and cuts the real TCP table; run it in a\n"
                     "private network namespace:\n"
                     "  bench/netns-run %s\n",
                     argv[0]);
        return 2;
    }
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;  // the cut benchmark holds close to 20,000 sockets
    ::setrlimit(RLIMIT_NOFILE, &lim);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
