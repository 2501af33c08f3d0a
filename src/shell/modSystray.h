#pragma once

// The tray icon and the hook that lets its notifications reach the main window.

#include "platform/trayicon.h"

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

class AppContext;

// A window that answers the tray icon: the double click and the right button.
class TrayWindow {
public:
    virtual ~TrayWindow() = default;
    virtual void SysTray() = 0;
    virtual void SysTray2() = 0;
};

class modSystray final {
public:
    explicit modSystray(AppContext& ctx);
    Q_DISABLE_COPY_MOVE(modSystray)

    // Puts the icon in the notification area with its tip (at most 63 characters). Where there
    // is no notification area nothing happens.
    void AddTrayIcon(QWidget* hWnd, const QIcon& icon, const QString& tip);
    // Takes the icon that was added away again.
    void DelTrayIcon();

    // From Hook to UnHook the icon's notifications reach `window`; before and after they are
    // ignored. A second Hook, or an UnHook while not hooked, changes nothing.
    void Hook(TrayWindow* window);
    void UnHook();
    bool isHooked() const { return m_hooked; }

    // Every notification of the icon comes here.
    void WindowProc(platform::TrayIcon::Activation what);

    const QString& tip() const { return m_tip; }

private:
    AppContext& m_ctx;
    // The icon record as added, kept for the deletion.
    QPointer<QWidget> m_trayWindow;
    QString m_tip;
    bool m_added = false;
    // The hook state.
    TrayWindow* m_hookedWindow = nullptr;
    bool m_hooked = false;
};
