#include "platform/endsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace platform {

namespace {

// Signals whose default action ends the program and that come from outside it, not from a
// fault of its own: each ends it as "E&退出" does, so the registry file is closed whole. The
// ones that make a core file for a fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS,
// SIGTRAP) keep their default, and so does SIGQUIT, which asks for that core file. SIGXCPU
// warns that the CPU limit is near: the time left is for a clean end.
std::vector<int> endingSignals()
{
    std::vector<int> out = {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO};
#ifdef SIGPWR
    out.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
    out.push_back(SIGSTKFLT);
#endif
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        out.push_back(sig);
    return out;
}

// Signals that stand for a failed write: a pipe without a reader (standard error read by a
// program that has gone) and a file past the size limit. The write then fails with EPIPE or
// EFBIG, as any failed write, and the program goes on. A handler that does nothing, unlike
// an ignore, is not passed on: the programs it starts get the default back at their exec.
constexpr int kWriteSignals[] = {SIGPIPE, SIGXFSZ};

// Where the handler writes; a handler may do little more than that.
volatile sig_atomic_t g_writeFd = -1;

void onSignal(int sig)
{
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    if (g_writeFd >= 0) {
        const ssize_t n = ::write(g_writeFd, &b, 1);
        (void)n;  // a full pipe already holds a signal to handle
    }
    errno = saved;
}

void onFailedWrite(int) {}

}  // namespace

struct EndSignals::Saved {
    // The actions replaced, by signal number, to be put back.
    std::vector<std::pair<int, struct sigaction>> actions;
    sig_atomic_t writeFd = -1;

    void take(int sig, void (*handler)(int), bool overIgnore)
    {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0)
            return;
        // An ignore that the program was started with (nohup, a background job) is the
        // starter's wish.
        if (old.sa_handler == SIG_IGN && !(old.sa_flags & SA_SIGINFO) && !overIgnore)
            return;
        struct sigaction sa {};
        sa.sa_handler = handler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        if (::sigaction(sig, &sa, nullptr) == 0)
            actions.emplace_back(sig, old);
    }
};

EndSignals::EndSignals() : m_saved(std::make_unique<Saved>())
{
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_pipe[0] = m_pipe[1] = -1;
        return;
    }
    m_saved->writeFd = g_writeFd;
    g_writeFd = m_pipe[1];
    // SIGTERM is the session's end: it is taken even from an ignore, so that log-out ends
    // the program whole instead of by the SIGKILL that follows.
    for (const int sig : endingSignals())
        m_saved->take(sig, onSignal, sig == SIGTERM);
    for (const int sig : kWriteSignals)
        m_saved->take(sig, onFailedWrite, false);
}

EndSignals::EndSignals(std::function<void(int)> handler) : EndSignals()
{
    listen(std::move(handler));
}

bool EndSignals::pending() const
{
    if (m_pipe[0] < 0)
        return false;
    pollfd p{m_pipe[0], POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

void EndSignals::listen(std::function<void(int)> handler)
{
    m_onSignal = std::move(handler);
    if (m_pipe[0] < 0 || m_notifier)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { deliver(); });
}

void EndSignals::deliver()
{
    unsigned char buf[16];
    ssize_t n;
    while ((n = ::read(m_pipe[0], buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (m_onSignal)
                m_onSignal(buf[i]);
        }
    }
}

EndSignals::~EndSignals()
{
    if (m_pipe[1] < 0)
        return;
    for (const auto& [sig, action] : m_saved->actions)
        ::sigaction(sig, &action, nullptr);
    g_writeFd = m_saved->writeFd;
    m_notifier.reset();
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

}  // namespace platform
