#pragma once

#include "platform/servicemanager.h"

#include <QHash>
#include <QStringList>

#include <memory>

// A service control manager in memory that answers at once: states by service name, and every
// request recorded.
class FakeServiceManager final : public platform::ServiceManager {
public:
    QHash<QString, int> states;
    QStringList calls;  // "start NAME", "stop NAME", "status NAME"

    void queryStatus(const QString& service, QObject*, std::function<void(int)> done) override
    {
        calls << QStringLiteral("status ") + service;
        done(states.value(service, platform::SERVICE_STATE_UNKNOWN));
    }
    void start(const QString& service) override { calls << QStringLiteral("start ") + service; }
    void stop(const QString& service) override { calls << QStringLiteral("stop ") + service; }
};

// A manager in front of another that counts the state requests and their answers, so that a
// test can wait for every answer, whatever it is.
class CountingServiceManager final : public platform::ServiceManager {
public:
    explicit CountingServiceManager(std::unique_ptr<platform::ServiceManager> inner) : m_inner(std::move(inner)) {}
    int asked = 0;
    int answered = 0;

    void queryStatus(const QString& service, QObject* context, std::function<void(int)> done) override
    {
        ++asked;
        m_inner->queryStatus(service, context, [this, done = std::move(done)](int state) {
            ++answered;
            done(state);
        });
    }
    void start(const QString& service) override { m_inner->start(service); }
    void stop(const QString& service) override { m_inner->stop(service); }

private:
    std::unique_ptr<platform::ServiceManager> m_inner;
};
