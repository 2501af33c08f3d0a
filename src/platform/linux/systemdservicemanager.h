#pragma once

#include "platform/servicemanager.h"

#include <QDBusConnection>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace platform {

// The service control manager as systemd on the system bus. A service is the unit of its
// name with ".service" appended; the name travels only as a call argument.
class SystemdServiceManager final : public ServiceManager {
public:
    // `isAdmin` decides whether the manager may be opened; `timeoutMs` bounds the whole of
    // one operation, every bus call included.
    explicit SystemdServiceManager(std::function<bool()> isAdmin = effectiveUserIsRoot,
                                   int timeoutMs = 2000);

    int queryStatus(const QString& service) override;
    bool start(const QString& service) override;
    bool stop(const QString& service) override;

private:
    std::optional<QDBusConnection> openManager(const QString& service) const;
    bool control(const char* method, const QString& service);

    std::function<bool()> m_isAdmin;
    int m_timeoutMs;
};

// The Windows state of a unit from its properties (LoadState, ActiveState and, where the
// systemd has it, FreezerState).
int serviceStateFromUnit(const QVariantMap& unitProperties);

}  // namespace platform
