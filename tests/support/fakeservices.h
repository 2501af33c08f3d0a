#pragma once

#include "platform/servicemanager.h"

#include <QHash>
#include <QStringList>

// A service control manager in memory: states by service name, and every request recorded.
class FakeServiceManager final : public platform::ServiceManager {
public:
    QHash<QString, int> states;
    QStringList calls;  // "start NAME", "stop NAME", "status NAME"

    int queryStatus(const QString& service) override
    {
        calls << QStringLiteral("status ") + service;
        return states.value(service, platform::SERVICE_STATE_UNKNOWN);
    }
    bool start(const QString& service) override
    {
        calls << QStringLiteral("start ") + service;
        return states.contains(service);
    }
    bool stop(const QString& service) override
    {
        calls << QStringLiteral("stop ") + service;
        return states.contains(service);
    }
};
