// The connection list's menu: block the chosen connection's address or ports, or cut it.

#include "firewall/connmenu.h"

#include "firewall/cuttracker.h"
#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "shell/frmMenu.h"
#include "shell/modReg.h"

#include <QItemSelectionModel>
#include <QMenu>
#include <QScopedValueRollback>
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
    SelectedConnection c;
    c.n = r;  // the number of its key: its index in the table read
    c.address = row.texts[ConnectionListModel::ColAddress];
    c.remotePort = row.texts[ConnectionListModel::ColRemotePort];
    c.localPort = row.texts[ConnectionListModel::ColLocalPort];
    const auto& listed = main.listedRows();
    if (size_t(r) < listed.size() && listed[size_t(r)].dwState != platform::MIB_TCP_STATE_LISTEN)
        c.connection = listed[size_t(r)];
    return c;
}

void frmMenu::PopupConnectionMenu(const QPoint& globalPos)
{
    // The row the user right-clicked is the connection the menu is about; the poll may rebuild
    // the list while the menu is open.
    QScopedValueRollback open(m_connMenuOpen, true);
    m_chosen = SelectedConnectionOf(*m_ctx.mainForm());
    mnuConn->exec(globalPos);
    m_chosen.reset();
}

std::optional<SelectedConnection> frmMenu::chosenConnection() const
{
    return m_connMenuOpen ? m_chosen : SelectedConnectionOf(*m_ctx.mainForm());
}

void frmMenu::BlockList(bool ra, bool rp, bool lp)
{
    // Without a chosen connection (no row was selected) nothing happens.
    frmMain* main = m_ctx.mainForm();
    const auto c = chosenConnection();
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
    const auto c = chosenConnection();
    if (!c)
        return;
    // That very connection, wherever it is in the table now; the kernel finds it by its
    // addresses, ports and cookie, so no other connection is cut in its place. A listening row
    // names no connection. The list is left for the next poll to rebuild. A connection that
    // closed since the list was built is not there, which is what the disconnect was for; only
    // one that stays open is recorded as a failure, when the answer says so.
    if (!c->connection) {
        main->WriteLog(c->address, c->remotePort, c->localPort, QStringLiteral("异常连接中断"));
        return;
    }
    CutTracker& cuts = main->cutTracker();
    const ConnectionTexts texts{c->address, c->remotePort, c->localPort, int(c->connection->dwState)};
    if (cuts.cut(*c->connection, texts, CutTracker::Asker::Menu) == platform::CutResult::Pending)
        cuts.takeAnswers();  // within what is left of the poll's share; else at a later poll
}
