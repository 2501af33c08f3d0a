#pragma once

#include <QString>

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

// The service control manager of this machine. Each call opens the manager with full access
// (only an administrator has it) and the service by its name, does one thing and closes both.
// A failure gives the empty result and never throws; no call blocks for more than a few seconds.
class ServiceManager {
public:
    virtual ~ServiceManager() = default;

    // The service's current state; SERVICE_STATE_UNKNOWN when the manager or the service
    // cannot be opened or the query fails.
    virtual int queryStatus(const QString& service) = 0;
    // Asks for the service to be started or stopped, without waiting for it. True when the
    // manager took the request.
    virtual bool start(const QString& service) = 0;
    virtual bool stop(const QString& service) = 0;
};

// Whether the program runs with an administrator's rights: the effective user is root.
bool effectiveUserIsRoot();

}  // namespace platform
