#include "platform/linux/systemdservicemanager.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDeadlineTimer>

#include <algorithm>

#include <unistd.h>

namespace platform {

bool effectiveUserIsRoot()
{
    return geteuid() == 0;
}

namespace {

const QString kService = QStringLiteral("org.freedesktop.systemd1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManager = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString kUnit = QStringLiteral("org.freedesktop.systemd1.Unit");

QString unitName(const QString& service)
{
    return service + QStringLiteral(".service");
}

// One call within what is left of the operation's time; an error or a late answer gives an
// error message.
QDBusMessage callWithin(QDBusConnection& bus, const QDBusMessage& msg, const QDeadlineTimer& deadline)
{
    const qint64 left = deadline.remainingTime();
    if (left == 0)
        return QDBusMessage::createError(QDBusError::Timeout, QString());
    return bus.call(msg, QDBus::Block, int(std::clamp<qint64>(left, 1, 60000)));
}

QDBusMessage managerCall(const char* method)
{
    return QDBusMessage::createMethodCall(kService, kManagerPath, kManager, QLatin1String(method));
}

}  // namespace

std::optional<QDBusConnection> SystemdServiceManager::openManager(const QString& service) const
{
    // Full access to the manager is an administrator's; without a bus there is no manager.
    if (service.isEmpty() || !m_isAdmin())
        return std::nullopt;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return std::nullopt;
    return bus;
}

SystemdServiceManager::SystemdServiceManager(std::function<bool()> isAdmin, int timeoutMs)
    : m_isAdmin(std::move(isAdmin)), m_timeoutMs(timeoutMs)
{
}

int serviceStateFromUnit(const QVariantMap& p)
{
    const QString load = p.value(QStringLiteral("LoadState")).toString();
    if (load != QLatin1String("loaded") && load != QLatin1String("masked"))
        return SERVICE_STATE_UNKNOWN;
    // A frozen unit is paused whatever it was doing. Newer systemd adds "-by-parent" when a
    // slice above the unit was frozen.
    const QString freezer = p.value(QStringLiteral("FreezerState")).toString();
    if (freezer.startsWith(QLatin1String("freezing")))
        return SERVICE_PAUSE_PENDING;
    if (freezer.startsWith(QLatin1String("frozen")))
        return SERVICE_PAUSED;
    if (freezer.startsWith(QLatin1String("thawing")))
        return SERVICE_CONTINUE_PENDING;
    // "refreshing" (newer systemd) is a running unit whose mounted images are being renewed.
    const QString active = p.value(QStringLiteral("ActiveState")).toString();
    if (active == QLatin1String("active") || active == QLatin1String("reloading")
        || active == QLatin1String("refreshing"))
        return SERVICE_RUNNING;
    if (active == QLatin1String("inactive") || active == QLatin1String("failed"))
        return SERVICE_STOPPED;
    if (active == QLatin1String("activating"))
        return SERVICE_START_PENDING;
    if (active == QLatin1String("deactivating"))
        return SERVICE_STOP_PENDING;
    return SERVICE_STATE_UNKNOWN;
}

int SystemdServiceManager::queryStatus(const QString& service)
{
    std::optional<QDBusConnection> bus = openManager(service);
    if (!bus)
        return SERVICE_STATE_UNKNOWN;
    const QDeadlineTimer deadline(m_timeoutMs);

    QDBusMessage load = managerCall("LoadUnit");
    load << unitName(service);
    const QDBusMessage loaded = callWithin(*bus, load, deadline);
    if (loaded.type() != QDBusMessage::ReplyMessage || loaded.arguments().size() != 1)
        return SERVICE_STATE_UNKNOWN;
    const QDBusObjectPath path = qvariant_cast<QDBusObjectPath>(loaded.arguments().at(0));
    if (path.path().isEmpty())
        return SERVICE_STATE_UNKNOWN;

    QDBusMessage get = QDBusMessage::createMethodCall(kService, path.path(),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("GetAll"));
    get << kUnit;
    const QDBusMessage props = callWithin(*bus, get, deadline);
    if (props.type() != QDBusMessage::ReplyMessage || props.arguments().size() != 1)
        return SERVICE_STATE_UNKNOWN;
    const QVariant arg = props.arguments().at(0);
    if (!arg.canConvert<QDBusArgument>())
        return SERVICE_STATE_UNKNOWN;
    const QDBusArgument dbusArg = arg.value<QDBusArgument>();
    if (dbusArg.currentSignature() != QLatin1String("a{sv}"))
        return SERVICE_STATE_UNKNOWN;
    return serviceStateFromUnit(qdbus_cast<QVariantMap>(dbusArg));
}

bool SystemdServiceManager::control(const char* method, const QString& service)
{
    std::optional<QDBusConnection> bus = openManager(service);
    if (!bus)
        return false;
    QDBusMessage msg = managerCall(method);
    // The answer names the queued job; nobody waits for it.
    msg << unitName(service) << QStringLiteral("replace");
    return callWithin(*bus, msg, QDeadlineTimer(m_timeoutMs)).type() == QDBusMessage::ReplyMessage;
}

bool SystemdServiceManager::start(const QString& service)
{
    return control("StartUnit", service);
}

bool SystemdServiceManager::stop(const QString& service)
{
    return control("StopUnit", service);
}

}  // namespace platform
