#pragma once

#include "platform/iftable.h"

#include <QObject>

class QSocketNotifier;

namespace platform {

// Follows the kernel's link and IPv4 address notifications (rtnetlink). The socket is drained
// as notifications come, from the event loop; without an event loop, at each generation().
// Where the socket cannot be made, every call counts as a change.
class NetlinkWatch final : public QObject, public NetChanges {
public:
    explicit NetlinkWatch(QObject* parent = nullptr);
    ~NetlinkWatch() override;
    quint64 generation() override;
    bool following() const { return m_fd >= 0; }

private:
    void drain();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    quint64 m_generation = 0;
};

}  // namespace platform
