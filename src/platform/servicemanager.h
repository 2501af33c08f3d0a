#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace platform {

// Service states as the Windows service control manager numbers them.
enum ServiceState : int {
    SERVICE_STATE_UNKNOWN = 0,  // the state could not be read
    SERVICE_STOPPED = 1,
    SERVICE_START_PENDING = 2,
    SERVICE_STOP_PENDING = 3,
    SERVICE_RUNNING = 4,
    SERVICE_CONTINUE_PENDING = 5,
    SERVICE_PAUSE_PENDING = 6,
    SERVICE_PAUSED = 7,
};

// The service control manager of this machine. Each request opens the manager with full access
// (only an administrator has it) and the service by its name, does one thing and closes both.
// A failure gives the empty result and never throws. No request holds the asking thread: what
// the manager does may take time (a bus that hangs), the thread goes on meanwhile.
class ServiceManager {
public:
    virtual ~ServiceManager() = default;

    // Asks for the service's current state. `done` gets it on `context`'s thread, at the latest
    // when the manager's time bound has passed since the request, and at once when the manager
    // knows it at once; SERVICE_STATE_UNKNOWN when the manager or the service cannot be opened,
    // the query fails or no answer came in time. It is called once, and never once `context`
    // is gone.
    virtual void queryStatus(const QString& service, QObject* context, std::function<void(int)> done) = 0;
    // Asks for the service to be started or stopped, without waiting for the manager or the
    // service. A request the manager could not take within its time bound is dropped.
    virtual void start(const QString& service) = 0;
    virtual void stop(const QString& service) = 0;
};

// Whether the program runs with an administrator's rights: the effective user is root.
bool effectiveUserIsRoot();

}  // namespace platform
