#include "platform/linux/netlinkwatch.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

NetlinkWatch::NetlinkWatch(QObject* parent) : QObject(parent)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return;
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    if (QCoreApplication::instance()) {
        m_notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &NetlinkWatch::drain);
    }
}

NetlinkWatch::~NetlinkWatch()
{
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void NetlinkWatch::drain()
{
    // What a notification says does not matter: whoever asks reads afresh. A lost one (the
    // socket's buffer overflowed) counts as a change too.
    char buf[8192];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && errno == ENOBUFS)) {
            ++m_generation;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
}

quint64 NetlinkWatch::generation()
{
    if (m_fd < 0)
        return ++m_generation;
    if (!m_notifier)
        drain();
    return m_generation;
}

NetChanges& netChanges()
{
    // Lives as long as the application object, or for the run when there is none.
    static QPointer<NetlinkWatch> watch;
    if (!watch)
        watch = new NetlinkWatch(QCoreApplication::instance());
    return *watch;
}

}  // namespace platform
