#include "platform/linux/cuthelperclient.h"

#include <poll.h>
#include <sys/stat.h>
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

long long monotonicMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// What the budget is measured in: the thread's real time, whatever clock decides the rest.
long long realUs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

bool exists(const std::string& path)
{
    struct stat st{};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

}  // namespace

CutHelperClient::CutHelperClient(std::string helperPath, int budgetMs, Clock clock)
    : m_path(helperPath.empty() ? besideExecutable("sorvanta-cut") : std::move(helperPath))
    , m_budgetMs(budgetMs)
    , m_clock(clock ? std::move(clock) : Clock(monotonicMs))
{
}

CutHelperClient::~CutHelperClient()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    // The closed pair ends it at once; one that does not end is killed.
    if (m_pid > 0) {
        bool ended = false;
        for (int i = 0; i < 20 && !ended; ++i) {
            const pid_t r = ::waitpid(m_pid, nullptr, WNOHANG);
            ended = r == m_pid || (r < 0 && errno != EINTR);
            if (!ended)
                ::usleep(5000);
        }
        if (!ended)
            m_dying.push_back(m_pid);
        m_pid = -1;
    }
    for (pid_t pid : m_dying) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

bool CutHelperClient::start()
{
    m_started = true;
    service();
    return waitFor(&CutHelperClient::greeted);
}

bool CutHelperClient::spawn()
{
    if (!exists(m_path)) {
        m_unusable = true;
        if (m_trouble == CutTrouble::None)
            m_trouble = CutTrouble::Missing;
        return false;
    }
    if (::access(m_path.c_str(), X_OK) != 0) {
        m_unusable = true;
        if (m_trouble == CutTrouble::None)
            m_trouble = CutTrouble::NotExecutable;
        return false;
    }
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
    const bool restart = m_spawned;
    m_spawned = true;
    m_spawnedAt = m_clock();
    if (rc != 0) {
        ::close(sv[0]);
        m_unusable = true;
        if (m_trouble == CutTrouble::None)
            m_trouble = CutTrouble::NotExecutable;
        return false;
    }
    m_fd = sv[0];
    m_pid = pid;
    m_greeted = false;
    m_awaiting = false;
    // A helper started again greets between polls: no poll waits for it.
    m_waitedOut = restart;
    m_pending.clear();
    return true;
}

void CutHelperClient::stop()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_greeted = false;
    m_awaiting = false;
    m_pending.clear();
    if (m_pid > 0) {
        // Ours, and not reaped yet: the pid cannot name another process.
        ::kill(m_pid, SIGKILL);
        m_dying.push_back(m_pid);
        m_pid = -1;
    }
    reap();
}

void CutHelperClient::reap()
{
    std::erase_if(m_dying, [](pid_t pid) {
        pid_t r;
        do {
            r = ::waitpid(pid, nullptr, WNOHANG);
        } while (r < 0 && errno == EINTR);
        return r != 0;
    });
}

void CutHelperClient::giveUp(CutTrouble why)
{
    if (m_trouble == CutTrouble::None)
        m_trouble = why;
    stop();
}

void CutHelperClient::contradicted()
{
    if (m_trouble == CutTrouble::None)
        m_trouble = CutTrouble::Broken;
}

void CutHelperClient::handleLine(std::string_view line)
{
    if (!m_greeted) {
        // It greets only when it holds the right to cut.
        if (line == kCutReady.substr(0, kCutReady.size() - 1)) {
            m_greeted = true;
            m_waitedOut = false;
        }
        else
            giveUp(CutTrouble::Broken);
        return;
    }
    CutResult result;
    if (!m_awaiting || !parseCutAnswer(line, result)) {
        giveUp(CutTrouble::Broken);
        return;
    }
    m_answer = result;
    m_awaiting = false;
    m_waitedOut = false;
}

void CutHelperClient::receive(long long waitMs)
{
    pollfd p{m_fd, POLLIN, 0};
    const long long start = realUs();
    int r;
    do {
        r = ::poll(&p, 1, int(waitMs));
    } while (r < 0 && errno == EINTR && waitMs == 0);
    m_spentUs += realUs() - start;
    if (r <= 0)
        return;
    char buf[256];
    const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        // It ended. Before its greeting that is how it says it lacks the right.
        const bool greeted = m_greeted;
        stop();
        if (!greeted) {
            m_unusable = true;
            if (m_trouble == CutTrouble::None)
                m_trouble = CutTrouble::NoRight;
        }
        return;
    }
    m_pending.append(buf, size_t(n));
    size_t eol;
    while (m_fd >= 0 && (eol = m_pending.find('\n')) != std::string::npos) {
        const std::string line = m_pending.substr(0, eol);
        m_pending.erase(0, eol + 1);
        handleLine(line);
    }
    if (m_pending.size() > 64)
        giveUp(CutTrouble::Broken);  // no answer is that long
}

bool CutHelperClient::waitFor(bool (CutHelperClient::*done)() const)
{
    for (;;) {
        if (m_fd < 0)
            return false;
        if ((this->*done)())
            return true;
        // What one stretch waited for in vain is not waited for again: it is only looked for.
        const long long leftUs = m_waitedOut ? 0 : budgetLeftUs();
        if (leftUs <= 0) {
            receive(0);
            const bool ok = m_fd >= 0 && (this->*done)();
            m_waitedOut = !ok && m_fd >= 0;
            return ok;
        }
        receive((leftUs + 999) / 1000);
    }
}

void CutHelperClient::service()
{
    reap();
    if (m_fd >= 0)
        receive(0);
    const long long now = m_clock();
    if (m_fd >= 0 && ((!m_greeted && now - m_spawnedAt >= kOverdueMs)
                      || (m_awaiting && now - m_askedAt >= kOverdueMs)))
        giveUp(CutTrouble::NoAnswer);
    if (m_fd < 0 && m_started && !m_unusable && (!m_spawned || now - m_spawnedAt >= kRestartMs))
        spawn();
}

CutResult CutHelperClient::cut(const CutTarget& target)
{
    m_started = true;
    service();
    // An answer still due to an earlier request comes first: one request at a time, so no late
    // answer is ever taken for this one.
    if (!waitFor(&CutHelperClient::greeted) || !waitFor(&CutHelperClient::answered))
        return CutResult::Refused;
    const std::string request = formatCutRequest(target);
    ssize_t n;
    do {
        n = ::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n != ssize_t(request.size())) {
        giveUp(CutTrouble::NoAnswer);  // it does not even take its input
        return CutResult::Refused;
    }
    m_awaiting = true;
    m_waitedOut = false;
    m_askedAt = m_clock();
    if (!waitFor(&CutHelperClient::answered))
        return CutResult::Refused;
    return m_answer;
}

}  // namespace platform
