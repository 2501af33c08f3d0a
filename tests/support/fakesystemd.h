#pragma once

// A private D-Bus with a stand-in for systemd on it (tests/support/fake_systemd.py). Starting
// the bus points this process's system bus at it, so it must come before any use of the
// system bus. Both processes end with the object, or with the test process.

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
    bool startSystemd(QString& why);
    // The manager leaves the bus, as when systemd goes away.
    void stopSystemd();
    bool systemdRunning() const;

    // The table the stand-in answers from. `load`: loaded, not-found, masked ...;
    // `active`: active, inactive, activating ...; `freezer`: running, frozen ...
    void setUnit(const QString& unit, const QString& load, const QString& active,
                 const QString& freezer = QStringLiteral("running"));
    void setDelay(int ms);
    void setFailing(bool failing);
    void setFreezerProperty(bool present);
    void reset();
    // Every call the manager received, as "StartUnit a.service replace".
    QStringList calls();

private:
    bool control(const char* method, const QVariantList& args, QVariantList* reply = nullptr);

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_systemd;
};
