/*
 * Runs a private D-Bus system bus and a Python script that answers on it in systemd's name, for
 * tests of service control. startBus must come first: it writes a bus configuration into the
 * temporary folder, starts dbus-daemon and points DBUS_SYSTEM_BUS_ADDRESS at the address the
 * daemon prints, so this process's system-bus connection goes there. startSystemd then launches
 * the script and waits for its "ready" line. The setters and calls() all go through control(), a
 * blocking call on the script's own object. Both children are killed if the test process dies, and
 * the destructor stops the script before the bus.
 */
#include "support/fakesystemd.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <signal.h>
#include <sys/prctl.h>

namespace {

// Beside this file, reached from the fixtures folder that the build names.
const char kScript[] = SORVANTA_FIXTURES "/../support/fake_systemd.py";

std::unique_ptr<QProcess> childProcess()
{
    auto p = std::make_unique<QProcess>();
    // Ends with the test, also when the test dies.
    p->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    return p;
}

QString python()
{
    // The system's interpreter carries the distribution's D-Bus binding.
    if (QFile::exists(QStringLiteral("/usr/bin/python3")))
        return QStringLiteral("/usr/bin/python3");
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

// Waits until a whole line is buffered. It gives false once the process has ended or a single wait
// passes ms without data; each wait restarts the timeout, so the total can exceed ms.
bool readLine(QProcess& p, QByteArray& line, int ms)
{
    while (!p.canReadLine()) {
        if (p.state() == QProcess::NotRunning || !p.waitForReadyRead(ms))
            return false;
    }
    line = p.readLine().trimmed();
    return true;
}

}  // namespace

FakeSystemd::FakeSystemd() = default;

FakeSystemd::~FakeSystemd()
{
    stopSystemd();
    if (m_bus) {
        m_bus->kill();
        m_bus->waitForFinished(5000);
    }
}

// A failed write of the configuration file returns false without setting why.
bool FakeSystemd::startBus(QString& why)
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty() || !m_dir.isValid()) {
        why = QStringLiteral("dbus-daemon is not installed");
        return false;
    }
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QStringLiteral(
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig>\n"
                "  <listen>unix:path=%1</listen>\n"
                "  <auth>EXTERNAL</auth>\n"
                "  <policy context=\"default\">\n"
                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                "    <allow eavesdrop=\"true\"/>\n"
                "    <allow own=\"*\"/>\n"
                "  </policy>\n"
                "</busconfig>\n")
                .arg(m_dir.filePath(QStringLiteral("bus")))
                .toUtf8());
    f.close();
    m_bus = childProcess();
    // --nofork keeps the daemon itself as the child, so kill() reaches it; --print-address puts
    // the bus address on standard output as the first line read below.
    m_bus->start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                          QStringLiteral("--print-address")});
    QByteArray address;
    if (!m_bus->waitForStarted(20000) || !readLine(*m_bus, address, 20000) || address.isEmpty()) {
        why = QStringLiteral("dbus-daemon did not start: ") + QString::fromLocal8Bit(m_bus->readAllStandardError());
        return false;
    }
    // The variable must be set before anything in this process first opens the system bus; the
    // check below reports the case where that did not hold.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
    if (!QDBusConnection::systemBus().isConnected()) {
        why = QStringLiteral("the system bus was used before the private one started");
        return false;
    }
    return true;
}

bool FakeSystemd::startSystemd(QString& why)
{
    // A second call while the script runs returns true without starting another.
    if (systemdRunning())
        return true;
    const QString py = python();
    if (py.isEmpty()) {
        why = QStringLiteral("python3 is not installed");
        return false;
    }
    m_systemd = childProcess();
    m_systemd->start(py, {QString::fromUtf8(kScript)});
    QByteArray line;
    // The trimmed first line must be exactly "ready".
    if (!m_systemd->waitForStarted(20000) || !readLine(*m_systemd, line, 20000) || line != "ready") {
        why = QStringLiteral("the stand-in for systemd did not start (python3-dbus, python3-gi?): ")
              + QString::fromLocal8Bit(m_systemd->readAllStandardError());
        // Dropping the process keeps systemdRunning() false, so a later call can try again.
        m_systemd.reset();
        return false;
    }
    return true;
}

void FakeSystemd::stopSystemd()
{
    if (!m_systemd)
        return;
    m_systemd->kill();
    m_systemd->waitForFinished(5000);
    m_systemd.reset();
    // The name is free once the bus has seen the connection go.
    QDBusConnection bus = QDBusConnection::systemBus();
    // Polls NameHasOwner up to 100 times, 20 ms apart and up to a second per call, returning as
    // soon as the name is free or the call fails, so a following startSystemd can take the name.
    for (int i = 0; i < 100; ++i) {
        QDBusMessage q = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        q << QStringLiteral("org.freedesktop.systemd1");
        const QDBusMessage r = bus.call(q, QDBus::Block, 1000);
        if (r.type() != QDBusMessage::ReplyMessage || !r.arguments().value(0).toBool())
            return;
        QThread::msleep(20);
    }
}

bool FakeSystemd::systemdRunning() const
{
    return m_systemd && m_systemd->state() == QProcess::Running;
}

bool FakeSystemd::control(const char* method, const QVariantList& args, QVariantList* reply)
{
    QDBusMessage m = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.systemd1"), QStringLiteral("/org/sorvanta/FakeSystemd"),
        QStringLiteral("org.sorvanta.FakeSystemd"), QLatin1String(method));
    m.setArguments(args);
    // Blocks for up to five seconds. Only a reply message counts as success, so an error reply or
    // a timeout gives false, while the reply's arguments are copied in either case.
    const QDBusMessage r = QDBusConnection::systemBus().call(m, QDBus::Block, 5000);
    if (reply)
        *reply = r.arguments();
    return r.type() == QDBusMessage::ReplyMessage;
}

void FakeSystemd::setUnit(const QString& unit, const QString& load, const QString& active,
                          const QString& freezer)
{
    control("SetUnit", {unit, load, active, freezer});
}

void FakeSystemd::setDelay(int ms)
{
    // Sent as uint so that the argument travels as an unsigned 32-bit D-Bus value.
    control("SetDelay", {QVariant::fromValue(uint(ms))});
}

void FakeSystemd::setFailing(bool failing)
{
    control("SetFailing", {failing});
}

void FakeSystemd::setFreezerProperty(bool present)
{
    control("SetFreezerProperty", {present});
}

void FakeSystemd::reset()
{
    control("Reset", {});
}

QStringList FakeSystemd::calls()
{
    QVariantList reply;
    if (!control("Calls", {}, &reply))
        return {};
    // The first reply argument holds the list; a failed call yields an empty list.
    return reply.value(0).toStringList();
}
