#pragma once

#include "platform/servicemanager.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QThread>
#include <QVariantMap>

#include <functional>

namespace platform {

// The service control manager as systemd on the system bus. A service is the unit of its
// name with ".service" appended; the name travels only as a call argument.
//
// The bus is spoken to on a thread of the manager's own, so that a bus that accepts and then
// stays silent, answers half a message or closes holds that thread only, and for no longer
// than the time bound; the asking thread gets "unknown" when the bound has passed. The
// connection is the manager's own, made for one request and closed after it; it asks the bus
// for no signals.
class SystemdServiceManager final : public ServiceManager {
public:
    // `isAdmin` decides whether the manager may be opened; `timeoutMs` bounds the whole of
    // one request, the connection and every bus call included. `busAddress` is the system
    // bus's address as D-Bus writes it; empty: DBUS_SYSTEM_BUS_ADDRESS, or the well-known
    // socket when that is not set.
    explicit SystemdServiceManager(std::function<bool()> isAdmin = effectiveUserIsRoot,
                                   int timeoutMs = 2000, QString busAddress = QString());
    ~SystemdServiceManager() override;
    Q_DISABLE_COPY_MOVE(SystemdServiceManager)

    void queryStatus(const QString& service, QObject* context, std::function<void(int)> done) override;
    void start(const QString& service) override;
    void stop(const QString& service) override;

private:
    class Worker;
    class Relay;
    void control(const char* method, const QString& service);

    std::function<bool()> m_isAdmin;
    int m_timeoutMs;
    QThread m_thread;
    Worker* m_worker;  // lives on m_thread
    Relay* m_relay;    // lives on the manager's own thread
};

// The Windows state of a unit from its properties (LoadState, ActiveState and, where the
// systemd has it, FreezerState).
int serviceStateFromUnit(const QVariantMap& unitProperties);

// Whether a D-Bus server listens at the Unix socket `address` ("unix:path=..." or
// "unix:abstract=...") and lets this process in: it takes the EXTERNAL authentication and
// answers Hello, all before `deadline`. False as soon as it closes, answers something else or
// when `cancelFd` (an eventfd, or -1) becomes readable.
bool probeDBusServer(const QByteArray& address, const QDeadlineTimer& deadline, int cancelFd = -1);

}  // namespace platform
