#include "platform/endsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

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

}  // namespace

struct EndSignals::Saved {
    struct sigaction actions[std::size(kSignals)] = {};
    sig_atomic_t writeFd = -1;
};

EndSignals::EndSignals() : m_saved(std::make_unique<Saved>())
{
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_pipe[0] = m_pipe[1] = -1;
        return;
    }
    m_saved->writeFd = g_writeFd;
    g_writeFd = m_pipe[1];
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &sa, &m_saved->actions[i]);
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
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &m_saved->actions[i], nullptr);
    g_writeFd = m_saved->writeFd;
    m_notifier.reset();
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

}  // namespace platform
