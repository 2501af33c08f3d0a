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

private:
    QPointer<QSystemTrayIcon> m_icon;
    Handler m_handler;
};

}  // namespace platform
