#include "platform/linux/cuthelperclient.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

extern char** environ;

namespace platform {

namespace {

std::string besideExecutable(const char* name)
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    std::string path(self, size_t(n));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    path.resize(slash + 1);
    return path + name;
}

long long nowMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

CutHelperClient::CutHelperClient(std::string helperPath, int answerTimeoutMs)
    : m_path(helperPath.empty() ? besideExecutable("sorvanta-cut") : std::move(helperPath))
    , m_timeoutMs(answerTimeoutMs)
{
}

CutHelperClient::~CutHelperClient()
{
    stop();
}

bool CutHelperClient::start()
{
    if (m_fd >= 0)
        return true;
    if (m_unusable || !spawn()) {
        m_unusable = true;
        return false;
    }
    return true;
}

bool CutHelperClient::spawn()
{
    if (m_path.empty() || ::access(m_path.c_str(), X_OK) != 0)
        return false;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return false;

    // The helper's standard input and output are its end of the pair (it closes anything else it
    // inherits), and it starts with the default signal dispositions.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, sv[1], STDOUT_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {m_path.data(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, m_path.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(sv[1]);
    if (rc != 0) {
        ::close(sv[0]);
        return false;
    }
    m_fd = sv[0];
    m_pid = pid;

    // It greets only when it holds the right to cut.
    std::string greeting;
    if (!readLine(greeting) || greeting + '\n' != kCutReady) {
        stop();
        return false;
    }
    return true;
}

void CutHelperClient::stop()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_pending.clear();
    if (m_pid <= 0)
        return;
    // The closed pair ends it at once; one that does not end is killed.
    for (int i = 0; i < 20; ++i) {
        const pid_t r = ::waitpid(m_pid, nullptr, WNOHANG);
        if (r == m_pid || (r < 0 && errno != EINTR)) {
            m_pid = -1;
            return;
        }
        ::usleep(5000);
    }
    ::kill(m_pid, SIGKILL);
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

bool CutHelperClient::readLine(std::string& line)
{
    const long long deadline = nowMs() + m_timeoutMs;
    for (;;) {
        const size_t eol = m_pending.find('\n');
        if (eol != std::string::npos) {
            line.assign(m_pending, 0, eol);
            m_pending.erase(0, eol + 1);
            return true;
        }
        if (m_pending.size() > 64)
            return false;
        const long long left = deadline - nowMs();
        if (left <= 0)
            return false;
        pollfd p{m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, int(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        char buf[128];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        m_pending.append(buf, size_t(n));
    }
}

CutResult CutHelperClient::cut(const CutTarget& target)
{
    const std::string request = formatCutRequest(target);
    // A helper that ended since the last cut is replaced; one that breaks down twice in a row
    // (no answer in time, or one that is neither answer) is not asked again.
    while (!m_unusable) {
        if (!start())
            return CutResult::Refused;
        ssize_t n;
        do {
            n = ::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        std::string answer;
        CutResult result;
        if (n == ssize_t(request.size()) && readLine(answer) && parseCutAnswer(answer, result)) {
            m_breakdowns = 0;
            return result;
        }
        stop();
        if (++m_breakdowns >= 2)
            m_unusable = true;
    }
    return CutResult::Refused;
}

}  // namespace platform
