/*
 * Keeps one tray icon and routes its activations to the hooked TrayWindow. AddTrayIcon registers
 * WindowProc as the icon's handler. Hook and UnHook only flip a flag that WindowProc checks, so
 * outside the hooked span notifications still arrive but are ignored.
 */
#include "shell/modSystray.h"

#include "shell/appcontext.h"

modSystray& AppContext::systray()
{
    // Built on the first call and kept by the context after that.
    if (!m_modSystray)
        m_modSystray = std::make_shared<modSystray>(*this);
    return *m_modSystray;
}

modSystray::modSystray(AppContext& ctx) : m_ctx(ctx) {}

void modSystray::AddTrayIcon(QWidget* hWnd, const QIcon& icon, const QString& tip)
{
    platform::TrayIcon* tray = m_ctx.platform().trayIcon.get();
    m_trayWindow = hWnd;
    // The notification area's tip holds 63 characters.
    m_tip = tip.left(63);
    m_added = true;
    // The window, tip and added flag are recorded even with no tray, so tip() gives the same
    // answer either way.
    if (!tray)
        return;
    // The handler captures this, so the icon must be removed before this object goes.
    tray->setHandler([this](platform::TrayIcon::Activation what) { WindowProc(what); });
    tray->add(icon, m_tip);
}

void modSystray::DelTrayIcon()
{
    platform::TrayIcon* tray = m_ctx.platform().trayIcon.get();
    if (tray)
        tray->remove();
    m_added = false;
}

void modSystray::Hook(TrayWindow* window)
{
    if (m_hooked)
        return;
    m_hookedWindow = window;
    m_hooked = true;
}

void modSystray::UnHook()
{
    if (!m_hooked)
        return;
    m_hooked = false;
}

void modSystray::WindowProc(platform::TrayIcon::Activation what)
{
    // Unhooked, the window's own handling ignores the icon.
    if (!m_hooked || !m_hookedWindow)
        return;
    switch (what) {
    case platform::TrayIcon::Activation::DoubleClick:
    case platform::TrayIcon::Activation::Activate:
        m_hookedWindow->SysTray();
        break;
    case platform::TrayIcon::Activation::Context:
        m_hookedWindow->SysTray2();
        break;
    default:
        // Single clicks, other buttons: nothing.
        break;
    }
}
