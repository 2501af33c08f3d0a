// sorvanta-cut: the one part of Sorvanta that may cut connections. The program, which runs
// without privileges, starts it and writes one request a line on its standard input; it answers
// each on its standard output with "done", "gone" (the connection was not there any more) or
// "failed" (it stays: refused, or the line is no request). It holds CAP_NET_ADMIN (a file
// capability) and nothing else, takes nothing but well-formed requests, and ends with the
// program: at the end of its input, or by a signal when the program dies.

#include "platform/linux/sockcut.h"

#include <linux/capability.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace {

// Keeps CAP_NET_ADMIN only, also when started by root, and never gains more.
bool keepOnlyNetAdmin()
{
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    data[CAP_NET_ADMIN / 32].effective = data[CAP_NET_ADMIN / 32].permitted = 1u << (CAP_NET_ADMIN % 32);
    if (::syscall(SYS_capset, &header, data) != 0)
        return false;
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

bool writeAll(std::string_view s)
{
    while (!s.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, s.data(), s.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        s.remove_prefix(size_t(n));
    }
    return true;
}

}  // namespace

int main()
{
    // The right is lost on the exec of the helper that the program started, so it is asked for
    // here; a parent that died before this line closed the input already.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    ::close_range(STDERR_FILENO + 1, ~0u, 0);

    if (!platform::haveNetAdmin() || !keepOnlyNetAdmin())
        return 2;
    if (!writeAll(platform::kCutReady))
        return 1;

    platform::SockCutter cutter;
    std::string line;
    bool overlong = false;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;  // the program has gone
        for (std::string_view chunk(buf, size_t(n)); !chunk.empty();) {
            const size_t eol = chunk.find('\n');
            const std::string_view part = chunk.substr(0, eol);
            // A line longer than any request is dropped as it comes, and answered at its end.
            if (!overlong && line.size() + part.size() <= platform::kCutRequestMax)
                line.append(part);
            else
                overlong = true;
            if (eol == std::string_view::npos)
                break;
            chunk.remove_prefix(eol + 1);
            platform::CutTarget target;
            const platform::CutResult result = !overlong && platform::parseCutRequest(line, target)
                ? cutter.cut(target)
                : platform::CutResult::Refused;
            line.clear();
            overlong = false;
            if (!writeAll(platform::cutAnswer(result)))
                return 1;
        }
    }
}
