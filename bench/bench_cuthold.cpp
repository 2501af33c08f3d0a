// How long the window's thread is held by polls that cut through a helper that
// misbehaves: the program's poll (a read of the table, then a cut of each
// blocked connection) four times a second against stand-ins for `sorvanta-cut`
// that hang before or after greeting, answer after 1.9 s, or lie. Prints, per
// stand-in, the first poll (start-up), the longest poll and the time held in
// all over the run.
//
// It opens loopback connections and runs as root without CAP_NET_ADMIN in
// effect, so it runs only in a private network namespace:
//   netns-run build/bench_cuthold [SECONDS]

#include "platform/linux/linuxtcptable.h"

#include <linux/capability.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// This process takes the helper's way: CAP_NET_ADMIN leaves its effective set.
bool lowerNetAdmin() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0)
    return false;
  data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
  return ::syscall(SYS_capset, &header, data) == 0;
}

quint16 portOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  return ntohs(a.sin_port);
}

} // namespace

int main(int argc, char **argv) {
  {
    // Nothing but lo: a private network namespace.
    std::ifstream dev("/proc/net/dev");
    std::string line;
    int interfaces = 0;
    while (std::getline(dev, line))
      interfaces += line.find(':') != std::string::npos;
    if (!std::getenv("SORVANTA_NETNS") && interfaces > 1) {
      std::fprintf(stderr, "refusing to run: this namespace has interfaces "
                           "besides lo (use netns-run)\n");
      return 2;
    }
  }
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  if (!lowerNetAdmin()) {
    std::fprintf(stderr, "cannot lower CAP_NET_ADMIN\n");
    return 2;
  }

  // Three blocked connections: the client ends of three loopback pairs.
  const int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      ::listen(l, 16) != 0)
    return 1;
  a.sin_port = htons(portOf(l));
  std::vector<quint16> clients;
  for (int i = 0; i < 3; ++i) {
    const int c = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::accept(l, nullptr, nullptr) < 0)
      return 1;
    clients.push_back(portOf(c));
  }

  char dirTemplate[] = "/tmp/bench_cuthold.XXXXXX";
  const std::string dir = ::mkdtemp(dirTemplate);
  const struct {
    const char *name;
    const char *script;
  } helpers[] = {
      {"hangs before greeting", "exec sleep 600"},
      {"hangs after greeting", "echo ready; exec sleep 600"},
      {"answers after 1.9 s",
       "echo ready; while read l; do sleep 1.9; echo done; done"},
      {"lies \"gone\"", "echo ready; while read l; do echo gone; done"},
  };
  std::printf("%-24s %12s %12s %14s %8s\n", "helper", "first poll",
              "longest poll", "held in all", "run");
  for (const auto &h : helpers) {
    const std::string path = dir + "/sorvanta-cut";
    std::ofstream(path) << "#!/bin/sh\n" << h.script << "\n";
    ::chmod(path.c_str(), 0700);
    double first = -1, longest = 0, total = 0;
    int cutsReported = 0;
    {
      platform::LinuxTcpTable table(path);
      std::vector<platform::MibTcpRow> rows;
      const auto start = Clock::now();
      auto next = start;
      while (msSince(start) < seconds * 1000.0) {
        const auto poll = Clock::now();
        table.read(rows);
        auto reported = [](platform::CutResult r) {
          return r == platform::CutResult::Cut || r == platform::CutResult::Gone;
        };
        for (const auto &r : rows) {
          for (quint16 p : clients) {
            if (r.dwLocalPort == htons(p) && reported(table.cut(r)))
              ++cutsReported;
          }
        }
        for (const auto &answer : table.takeCutAnswers())
          cutsReported += reported(answer.result);
        const double held = msSince(poll);
        if (first < 0)
          first = held;
        longest = std::max(longest, held);
        total += held;
        next += std::chrono::milliseconds(250);
        std::this_thread::sleep_until(std::max(next, Clock::now()));
      }
    }
    std::printf("%-24s %9.0f ms %9.0f ms %11.0f ms %6d s   (cuts reported done "
                "or gone: %d)\n",
                h.name, first, longest, total, seconds, cutsReported);
    ::unlink(path.c_str());
  }
  ::rmdir(dir.c_str());
  return 0;
}
