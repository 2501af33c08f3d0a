#include "platform/linux/qttrayicon.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSystemTrayIcon>

namespace platform {

namespace {

TrayIcon::Activation activation(QSystemTrayIcon::ActivationReason reason, bool statusNotifier)
{
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        return TrayIcon::Activation::DoubleClick;
    case QSystemTrayIcon::Context:
        return TrayIcon::Activation::Context;
    case QSystemTrayIcon::Trigger:
        // A StatusNotifierItem host has no double click: its activation comes as a trigger.
        return statusNotifier ? TrayIcon::Activation::Activate : TrayIcon::Activation::Trigger;
    default:
        return TrayIcon::Activation::Other;
    }
}

}  // namespace

bool QtTrayIcon::statusNotifierHostRegistered()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

QtTrayIcon::QtTrayIcon() = default;
QtTrayIcon::~QtTrayIcon()
{
    delete m_icon.data();
}

void QtTrayIcon::add(const QIcon& icon, const QString& tip)
{
    // No notification area now: the program runs without an icon, as it would have if the
    // taskbar were missing. Nothing watches for one to appear later.
    if (m_icon || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    // Qt makes the same choice once, when the first icon is made.
    m_statusNotifier = statusNotifierHostRegistered();
    m_icon = new QSystemTrayIcon(icon);
    m_icon->setToolTip(tip);
    // No context menu of Qt's own: the right button is handed on, and the program pops up
    // its own menu at once.
    QObject::connect(m_icon.data(), &QSystemTrayIcon::activated, m_icon.data(),
                     [this](QSystemTrayIcon::ActivationReason reason) { dispatch(reason); });
    m_icon->show();
}

void QtTrayIcon::dispatch(QSystemTrayIcon::ActivationReason reason)
{
    if (!m_handler || m_removeAsked)
        return;
    ++m_dispatching;
    m_handler(activation(reason, m_statusNotifier));
    --m_dispatching;
    if (m_dispatching > 0 || !m_removeAsked)
        return;
    // The icon's window is still inside its mouse handler until the event loop has it back.
    QPointer<QSystemTrayIcon> icon = m_icon;
    m_icon = nullptr;
    m_removeAsked = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [icon] { drop(icon.data()); }, Qt::QueuedConnection);
}

void QtTrayIcon::remove()
{
    if (!m_icon)
        return;
    // Hiding an XEmbed icon destroys the small window that delivers its clicks. A removal
    // from inside the icon's own handler (the exit chosen from its menu) would pull that
    // window from under the mouse event that runs it: it waits until the handler is over.
    if (m_dispatching > 0) {
        m_removeAsked = true;
        return;
    }
    drop(m_icon.data());
    m_icon = nullptr;
}

void QtTrayIcon::drop(QSystemTrayIcon* icon)
{
    if (!icon)
        return;
    icon->hide();
    delete icon;
}

bool QtTrayIcon::isShown() const
{
    return m_icon && !m_removeAsked && m_icon->isVisible();
}

}  // namespace platform
