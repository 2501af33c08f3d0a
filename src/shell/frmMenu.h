#pragma once

#include "firewall/connmenu.h"

#include <QWidget>

#include <optional>

class AppContext;
class QAction;
class QMenu;

// Holds the two popup menus: the tray menu and the connection list's menu. Never shown; it
// lives from its first use to the end of the run.
class frmMenu final : public QWidget {
    Q_OBJECT
public:
    explicit frmMenu(AppContext& ctx);
    void Form_Load() {}

    // The tray menu "主窗".
    QMenu* mnuMain = nullptr;
    QAction* mnuOpen = nullptr;  // "&打开"
    QAction* mnuSep = nullptr;
    QAction* mnuExit = nullptr;  // "E&退出"

    // The connection menu "控制窗".
    QMenu* mnuConn = nullptr;
    QAction* mnuDis = nullptr;  // "断开连接"
    QAction* mnuSep2 = nullptr;
    QAction* mnuBlockAll = nullptr;  // "禁止所有"
    QAction* mnuBlockIP = nullptr;   // "禁止IP"
    QAction* mnuBlockRP = nullptr;   // "禁止远程端口"
    QAction* mnuBlockLP = nullptr;   // "禁止本地端口"

    void mnuOpen_Click();
    void mnuExit_Click();

    // Pops the connection menu up at `globalPos` for the selected row; its entries act on that
    // connection even when a rebuild of the list moves or removes its row meanwhile.
    void PopupConnectionMenu(const QPoint& globalPos);
    // Blocks the chosen connection's remote address, remote port and/or local port.
    void BlockList(bool ra, bool rp, bool lp);
    void mnuDis_Click();
    void mnuBlockAll_Click() { BlockList(true, true, true); }
    void mnuBlockIP_Click() { BlockList(true, false, false); }
    void mnuBlockRP_Click() { BlockList(false, true, false); }
    void mnuBlockLP_Click() { BlockList(false, false, true); }

private:
    // The connection the entries act on: the one the menu was popped up for while it is open,
    // otherwise the selected row.
    std::optional<SelectedConnection> chosenConnection() const;

    AppContext& m_ctx;
    bool m_connMenuOpen = false;
    std::optional<SelectedConnection> m_chosen;
};
