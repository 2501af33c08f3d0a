// The connection list of the main window: the poll of the TCP table, the rebuild of the list
// and the buttons that start, stop and force the monitoring.

#include "shell/frmMain.h"

#include "shell/appcontext.h"
#include "shell/modReg.h"

#include <QPushButton>
#include <QTimer>

void frmMain::RefreshTable(bool force)
{
    // A refresh never starts inside the running one (the rule check yields); the request is
    // remembered and served as soon as the running one ends.
    if (m_refreshing) {
        m_refreshQueued = true;
        m_queuedForce = m_queuedForce || force;
        return;
    }
    m_refreshing = true;
    rebuildOnce(force);
    while (m_refreshQueued) {
        const bool queuedForce = m_queuedForce;
        m_refreshQueued = false;
        m_queuedForce = false;
        rebuildOnce(queuedForce);
    }
    m_refreshing = false;
}

void frmMain::rebuildOnce(bool force)
{
    // The whole table, however many rows; the storage is reused from poll to poll.
    ctx.tcpTable().read(m_rows);
    // Unchanged rows (addresses, ports and states) need no rebuild; a connection that takes
    // the place of another does.
    if (!force && m_rows == m_listRows)
        return;
    m_listRows = m_rows;
    LastRowCount = int(m_rows.size());

    std::vector<ConnectionTexts> texts;
    texts.reserve(m_rows.size());
    std::vector<ConnectionListModel::Row> listRows;
    listRows.reserve(m_rows.size());
    for (size_t i = 0; i < m_rows.size(); ++i) {
        ConnectionTexts t = RowTexts(m_rows[i]);
        ConnectionListModel::Row r;
        r.key = QLatin1Char('x') + QString::number(i);
        if (t.State == platform::MIB_TCP_STATE_LISTEN) {
            r.texts = {QStringLiteral("无IP来源"), QStringLiteral("等待状态"), t.LocP,
                       QStringLiteral("监听连接")};
        } else {
            const bool known = t.State >= 0 && t.State < int(TcpStateText.size());
            r.texts = {t.RemA, t.RemP, t.LocP, known ? TcpStateText[size_t(t.State)] : QString()};
        }
        listRows.push_back(std::move(r));
        texts.push_back(std::move(t));
    }
    connectionModel->setRows(std::move(listRows));

    // The rule check may cut and yield; it works on the texts of the table read above. Its
    // three lookups a row share one snapshot of the registry.
    platform::RegistryReadBatch batch(ctx.registry());
    for (size_t i = 0; i < texts.size(); ++i) {
        const ConnectionTexts& t = texts[i];
        CheckBlock(t.RemA, t.RemP, t.LocP, t.State, int(i));
    }
}

void frmMain::tmrRefresh_Timer()
{
    RefreshTable(false);
}

void frmMain::Command1_Click()
{
    Command2->setEnabled(true);
    Command1->setEnabled(false);
    tmrRefresh->start();
}

void frmMain::Command2_Click()
{
    Command1->setEnabled(true);
    Command2->setEnabled(false);
    tmrRefresh->stop();
}

void frmMain::Command8_Click()
{
    RefreshTable(true);
    SaveRegString(ctx.registry(), HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("显示所有连接"),
                  QStringLiteral("False"));
}

void frmMain::Command3_Click()
{
    RefreshTable(true);
    SaveRegString(ctx.registry(), HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("显示所有连接"),
                  QStringLiteral("True"));
}
