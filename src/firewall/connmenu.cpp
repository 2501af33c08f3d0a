// The connection list's menu: block the selected connection's address or ports, or cut it.

#include "firewall/connmenu.h"

#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "shell/frmMenu.h"
#include "shell/modReg.h"

#include <QItemSelectionModel>
#include <QTreeView>

std::optional<SelectedConnection> SelectedConnectionOf(const frmMain& main)
{
    const QItemSelectionModel* selection = main.ListView1->selectionModel();
    if (!selection)
        return std::nullopt;
    const QModelIndexList rows = selection->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    const auto& all = main.connectionModel->rows();
    const int r = rows.first().row();
    if (r < 0 || size_t(r) >= all.size())
        return std::nullopt;
    const ConnectionListModel::Row& row = all[size_t(r)];
    bool ok = false;
    SelectedConnection c;
    c.n = row.key.mid(1).toInt(&ok);
    if (!row.key.startsWith(QLatin1Char('x')) || !ok)
        return std::nullopt;
    c.address = row.texts[ConnectionListModel::ColAddress];
    c.remotePort = row.texts[ConnectionListModel::ColRemotePort];
    c.localPort = row.texts[ConnectionListModel::ColLocalPort];
    return c;
}

void frmMenu::BlockList(bool ra, bool rp, bool lp)
{
    // The selection counts as it is when the entry is chosen: a rebuild while the menu was
    // open leaves none, and then nothing happens.
    frmMain* main = m_ctx.mainForm();
    const auto c = SelectedConnectionOf(*main);
    if (!c)
        return;
    platform::Registry& reg = m_ctx.registry();
    const QString block = QStringLiteral("1");
    // An entry the registry cannot take now is kept by the store and acts for this run; the
    // user is told it is not stored yet.
    auto save = [&](const QString& key, const QString& name) {
        if (!SaveRegString(reg, HKEY_LOCAL_MACHINE, key, name, block))
            main->RuleNotStored(key, name, block);
    };
    if (ra)
        save(BlockIpKey, c->address);
    if (rp)
        save(BlockRemotePortKey, c->remotePort);
    if (lp)
        save(BlockLocalPortKey, c->localPort);
    // The new entries take effect at once: every row goes through the rule check again,
    // which may cut the connection (and log that) before this action is logged.
    main->RefreshTable(true);
    main->WriteLog(c->address, c->remotePort, c->localPort, QStringLiteral("禁止所有连接"));
}

void frmMenu::mnuDis_Click()
{
    frmMain* main = m_ctx.mainForm();
    const auto c = SelectedConnectionOf(*main);
    if (!c)
        return;
    // The connection the row shows, wherever it is in the table now, or nothing; no other
    // connection is cut in its place. The list is left for the next poll to rebuild.
    const bool cut = main->CutConnection(c->n, c->address, c->remotePort, c->localPort);
    main->WriteLog(c->address, c->remotePort, c->localPort,
                   cut ? QStringLiteral("异常连接中断") : QStringLiteral("断开连接失败"));
}
