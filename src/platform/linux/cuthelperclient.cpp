#include "platform/linux/cuthelperclient.h"

#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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
    return waitFor([this] { return greeted(); });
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
    m_pending.clear();
    m_unwritten.clear();
    // What it held will never be answered.
    while (!m_inFlight.empty())
        answer(CutResult::Refused);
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

void CutHelperClient::answer(CutResult result)
{
    Request r = std::move(m_inFlight.front());
    m_inFlight.pop_front();
    if (!r.dropped)
        m_answers.push_back({r.id, r.target, result});
    // The next one is due from now: a helper that works through a long queue is not late.
    m_headSince = m_clock();
}

void CutHelperClient::handleLine(std::string_view line)
{
    if (!m_greeted) {
        // It greets only when it holds the right to cut.
        if (line == kCutReady.substr(0, kCutReady.size() - 1)) {
            m_greeted = true;
            m_waitedOut = false;
            m_headSince = m_clock();
        }
        else
            giveUp(CutTrouble::Broken);
        return;
    }
    CutResult result;
    if (m_inFlight.empty() || !parseCutAnswer(line, result)) {
        giveUp(CutTrouble::Broken);
        return;
    }
    answer(result);
    m_waitedOut = false;
}

void CutHelperClient::flush()
{
    while (m_fd >= 0 && !m_unwritten.empty()) {
        const ssize_t n = ::send(m_fd, m_unwritten.data(), m_unwritten.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;  // the rest when it has read some
        if (n <= 0) {
            // Ended: reading says how (before its greeting, for want of the right).
            m_unwritten.clear();
            receive(0);
            if (m_fd >= 0)
                giveUp(CutTrouble::NoAnswer);  // it does not even take its input
            return;
        }
        m_unwritten.erase(0, size_t(n));
    }
}

void CutHelperClient::receive(long long waitMs)
{
    pollfd p{m_fd, short(POLLIN | (m_unwritten.empty() ? 0 : POLLOUT)), 0};
    const long long start = realUs();
    int r;
    do {
        r = ::poll(&p, 1, int(waitMs));
    } while (r < 0 && errno == EINTR && waitMs == 0);
    m_spentUs += realUs() - start;
    if (r <= 0)
        return;
    if (p.revents & POLLOUT) {
        flush();
        if (m_fd < 0)
            return;
    }
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
        return;
    // Everything that has come: a long queue's answers arrive by the thousand.
    for (;;) {
        char buf[4096];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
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
        size_t at = 0;
        while (m_fd >= 0 && (eol = m_pending.find('\n', at)) != std::string::npos) {
            handleLine(std::string_view(m_pending).substr(at, eol - at));
            at = eol + 1;
        }
        if (m_fd < 0)
            return;
        m_pending.erase(0, at);
        if (m_pending.size() > 64) {
            giveUp(CutTrouble::Broken);  // no answer is that long
            return;
        }
        if (size_t(n) < sizeof buf)
            return;
    }
}

template <typename Done>
bool CutHelperClient::waitFor(Done done)
{
    for (;;) {
        if (done())
            return true;
        if (m_fd < 0)
            return false;
        // What one stretch waited for in vain is not waited for again: it is only looked for.
        const long long leftUs = m_waitedOut ? 0 : budgetLeftUs();
        if (leftUs <= 0) {
            receive(0);
            const bool ok = done();
            m_waitedOut = !ok && m_fd >= 0;
            return ok;
        }
        receive((leftUs + 999) / 1000);
    }
}

void CutHelperClient::service()
{
    reap();
    if (m_fd >= 0) {
        flush();
        if (m_fd >= 0)
            receive(0);
    }
    const long long now = m_clock();
    if (m_fd >= 0 && ((!m_greeted && now - m_spawnedAt >= kOverdueMs)
                      || (m_greeted && !m_inFlight.empty() && now - m_headSince >= kOverdueMs)))
        giveUp(CutTrouble::NoAnswer);
    if (m_fd < 0 && m_started && !m_unusable && (!m_spawned || now - m_spawnedAt >= kRestartMs))
        spawn();
}

unsigned long long CutHelperClient::send(const CutTarget& target)
{
    m_started = true;
    service();
    // A helper that is starting takes the request once it has greeted; none that is not
    // running (or not started again yet) takes any.
    waitFor([this] { return greeted(); });
    if (m_fd < 0 || m_inFlight.size() >= kMaxInFlight)
        return 0;
    if (m_inFlight.empty())
        m_headSince = m_clock();
    m_inFlight.push_back({++m_lastId, target, false});
    m_unwritten += formatCutRequest(target);
    flush();
    return m_lastId;
}

std::vector<CutHelperClient::Answer> CutHelperClient::takeAnswers()
{
    service();
    waitFor([this] { return m_inFlight.empty(); });
    return std::exchange(m_answers, {});
}

CutResult CutHelperClient::cut(const CutTarget& target)
{
    const unsigned long long id = send(target);
    if (id == 0)
        return CutResult::Refused;
    auto mine = [this, id] {
        return std::find_if(m_answers.begin(), m_answers.end(), [id](const Answer& a) { return a.id == id; });
    };
    if (!waitFor([&] { return mine() != m_answers.end(); })) {
        for (Request& r : m_inFlight) {
            if (r.id == id)
                r.dropped = true;  // its answer, when it comes, is not the next one's
        }
        return CutResult::Refused;
    }
    const auto it = mine();
    const CutResult result = it->result;
    m_answers.erase(it);
    return result;
}

}  // namespace platform
