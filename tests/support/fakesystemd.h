#pragma once

// A private D-Bus with a stand-in for systemd on it (tests/support/fake_systemd.py). Starting
// the bus points this process's system bus at it, so it must come before any use of the
// system bus. Both processes end with the object, or with the test process. The object speaks
// to the stand-in over a connection of its own, made again after the bus restarted.

#include <QDBusConnection>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class FakeSystemd {
public:
    FakeSystemd();
    ~FakeSystemd();

    // False, with the reason, when this machine cannot run it (no dbus-daemon, no python3
    // with its D-Bus binding).
    bool startBus(QString& why);
    // The bus goes away, as when its daemon ends, and comes back at the same address, without
    // the stand-in; false when it did not come back.
    bool restartBus();
    QByteArray address() const { return m_address; }
    bool startSystemd(QString& why);
    // The manager leaves the bus, as when systemd goes away.
    void stopSystemd();
    bool systemdRunning() const;

    // The table the stand-in answers from. `load`: loaded, not-found, masked ...;
    // `active`: active, inactive, activating ...; `freezer`: running, frozen ...
    void setUnit(const QString& unit, const QString& load, const QString& active,
                 const QString& freezer = QStringLiteral("running"));
    void setDelay(int ms);
    // While on, the stand-in keeps every answer back; switched off, it gives them all.
    void setHold(bool hold);
    void setFailing(bool failing);
    void setFreezerProperty(bool present);
    void reset();
    // Every call the manager received, as "StartUnit a.service replace".
    QStringList calls();

private:
    bool control(const char* method, const QVariantList& args, QVariantList* reply = nullptr);
    bool runDaemon(QString& why);
    QDBusConnection controlBus();

    QTemporaryDir m_dir;
    QByteArray m_address;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_systemd;
};
