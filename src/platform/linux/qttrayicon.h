#pragma once

#include "platform/trayicon.h"

#include <QPointer>
#include <QSystemTrayIcon>

namespace platform {

// The notification-area icon over QSystemTrayIcon (XEmbed or StatusNotifierItem, as Qt finds).
class QtTrayIcon final : public TrayIcon {
public:
    QtTrayIcon();
    ~QtTrayIcon() override;
    Q_DISABLE_COPY_MOVE(QtTrayIcon)

    void add(const QIcon& icon, const QString& tip) override;
    void remove() override;
    bool isShown() const override;
    void setHandler(Handler handler) override { m_handler = std::move(handler); }

    // Whether Qt shows the icon through a StatusNotifierItem host (known once added).
    bool onStatusNotifierHost() const { return m_statusNotifier; }
    // Qt's choice: a StatusNotifierItem when the session bus has a watcher with a host
    // registered, XEmbed otherwise.
    static bool statusNotifierHostRegistered();

private:
    void dispatch(QSystemTrayIcon::ActivationReason reason);
    static void drop(QSystemTrayIcon* icon);

    QPointer<QSystemTrayIcon> m_icon;
    Handler m_handler;
    bool m_statusNotifier = false;
    // How deep the icon's own handler runs now; a removal asked meanwhile waits for its end.
    int m_dispatching = 0;
    bool m_removeAsked = false;
};

}  // namespace platform
