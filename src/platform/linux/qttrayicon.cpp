#include "platform/linux/qttrayicon.h"

#include <QSystemTrayIcon>

namespace platform {

namespace {

TrayIcon::Activation activation(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        return TrayIcon::Activation::DoubleClick;
    case QSystemTrayIcon::Context:
        return TrayIcon::Activation::Context;
    case QSystemTrayIcon::Trigger:
        return TrayIcon::Activation::Trigger;
    default:
        return TrayIcon::Activation::Other;
    }
}

}  // namespace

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
    m_icon = new QSystemTrayIcon(icon);
    m_icon->setToolTip(tip);
    // No context menu of Qt's own: the right button is handed on, and the program pops up
    // its own menu at once.
    QObject::connect(m_icon.data(), &QSystemTrayIcon::activated, m_icon.data(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (m_handler)
                             m_handler(activation(reason));
                     });
    m_icon->show();
}

void QtTrayIcon::remove()
{
    if (!m_icon)
        return;
    // The removal can come from inside one of the icon's own signals (the exit chosen from
    // its menu), so the object goes later.
    m_icon->hide();
    m_icon->deleteLater();
    m_icon = nullptr;
}

bool QtTrayIcon::isShown() const
{
    return m_icon && m_icon->isVisible();
}

}  // namespace platform
