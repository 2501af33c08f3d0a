// The connection list of the main window: the poll of the TCP table, the rebuild of the list
// and the buttons that start, stop and force the monitoring.

#include "shell/frmMain.h"

#include "firewall/cuttracker.h"
#include "firewall/cuttrouble.h"
#include "firewall/frmMain_firewallstate.h"
#include "firewall/frmOptions.h"
#include "firewall/trojanports.h"
#include "shell/appcontext.h"
#include "shell/modReg.h"

#include <QPushButton>
#include <QTimer>
#include <QTreeView>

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

namespace {

// Finds the connections of one table read in the one before, whatever their state now: a hash
// of the earlier rows, equal ones (as a listener shared by several processes can give) taken in
// their order.
class RowMatcher {
public:
    explicit RowMatcher(const std::vector<platform::MibTcpRow>& rows) : m_rows(rows)
    {
        size_t cap = 16;
        while (cap < rows.size() * 2)
            cap *= 2;
        m_mask = cap - 1;
        m_slots.assign(cap, -1);
        m_next.assign(rows.size(), -1);
        m_used.assign(rows.size(), 0);
        std::vector<int> tails(cap, -1);
        for (size_t i = 0; i < rows.size(); ++i) {
            size_t h = hash(rows[i]) & m_mask;
            while (m_slots[h] >= 0 && !sameConnection(rows[size_t(m_slots[h])], rows[i]))
                h = (h + 1) & m_mask;
            if (m_slots[h] < 0)
                m_slots[h] = int(i);
            else
                m_next[size_t(tails[h])] = int(i);
            tails[h] = int(i);
        }
    }

    // The earlier place of the connection of `row`, or -1 when it is new.
    int take(const platform::MibTcpRow& row)
    {
        size_t h = hash(row) & m_mask;
        while (m_slots[h] >= 0) {
            if (sameConnection(m_rows[size_t(m_slots[h])], row)) {
                for (int i = m_slots[h]; i >= 0; i = m_next[size_t(i)]) {
                    if (!m_used[size_t(i)]) {
                        m_used[size_t(i)] = 1;
                        return i;
                    }
                }
                return -1;
            }
            h = (h + 1) & m_mask;
        }
        return -1;
    }

private:
    static bool sameConnection(const platform::MibTcpRow& a, const platform::MibTcpRow& b)
    {
        return a.dwLocalAddr == b.dwLocalAddr && a.dwLocalPort == b.dwLocalPort
            && a.dwRemoteAddr == b.dwRemoteAddr && a.dwRemotePort == b.dwRemotePort
            && a.family == b.family && a.cookie == b.cookie;
    }
    static size_t hash(const platform::MibTcpRow& r)
    {
        quint64 h = (quint64(r.dwRemoteAddr) << 32 | r.dwLocalAddr) * 0x9E3779B97F4A7C15ull;
        h ^= (quint64(r.dwRemotePort) << 40 | quint64(r.dwLocalPort) << 16 | r.family)
             * 0xC2B2AE3D27D4EB4Full;
        h ^= r.cookie * 0x165667B19E3779F9ull;
        return size_t(h ^ (h >> 29));
    }

    const std::vector<platform::MibTcpRow>& m_rows;
    size_t m_mask = 0;
    std::vector<int> m_slots;
    std::vector<int> m_next;
    std::vector<char> m_used;
};

// After each poll: the blocked connections whose cut was refused are tried again once their
// time has come, whether or not the table changed, then the answers that came are recorded.
void followCuts(frmMain& main, CutTracker& cuts, const std::vector<BlockDecision>& verdicts,
                const std::vector<char>& known, bool listChanged)
{
    const auto& rows = main.listedRows();
    if (listChanged)
        cuts.keepOnly(rows);
    if (cuts.anyToRetry()) {
        const auto& listed = main.connectionModel->rows();
        for (size_t i = 0; i < rows.size() && i < verdicts.size() && i < listed.size(); ++i) {
            if (!known[i] || verdicts[i] != BlockDecision::Cut || !cuts.due(rows[i]))
                continue;
            const auto& texts = listed[i].texts;
            main.CheckBlock(texts[ConnectionListModel::ColAddress], texts[ConnectionListModel::ColRemotePort],
                            texts[ConnectionListModel::ColLocalPort], int(qint16(rows[i].dwState)), int(i),
                            BlockDecision::Cut);
        }
    }
    cuts.takeAnswers();
}

}  // namespace

bool frmMain::judgeInputsChanged(bool readDialog, JudgeSettings* settings, bool* reuse)
{
    auto& fw = *m_fw;
    platform::Registry& reg = ctx.registry();
    bool changed = false;
    if (reg.generation() != fw.seenGeneration) {
        fw.seenGeneration = reg.generation();
        // A level or switch changed from outside reaches the dialog's controls, which the
        // rule check reads.
        if (ctx.hasOptionsForm())
            ctx.optionsForm()->syncFromRegistry();
        if (fw.lists.refresh(reg))
            changed = true;
    }
    *settings = fw.judgedSettings;
    // The switch and the level are the dialog's controls. While the user has closed the
    // dialog they cannot change; the rebuild reads them then, which makes the dialog again.
    if (readDialog || ctx.hasOptionsForm()) {
        frmOptions* options = ctx.optionsForm();
        *settings = {options->subnetExempt(), options->level()};
    }
    // A closed alert lets the rows it held back be judged (a denial then cuts at once); a new
    // one only makes the verdicts reached before it stale.
    if (*settings != fw.judgedSettings || m_pendingAlerts.removals() != fw.judgedRemovals)
        changed = true;
    *reuse = !changed && m_pendingAlerts.version() == fw.judgedPending;
    return changed;
}

void frmMain::rebuildOnce(bool force)
{
    auto& fw = *m_fw;
    // The whole table, however many rows; the storage is reused from poll to poll.
    ctx.tcpTable().read(m_rows);
    // Cutting that cannot work is told the user once, whether or not this poll cuts.
    fw.cutTrouble->check();
    JudgeSettings settings;
    bool reuse = false;
    const bool inputsChanged = judgeInputsChanged(false, &settings, &reuse);
    const bool rowsChanged = m_rows != m_listRows;
    // Unchanged rows (addresses, ports and states) judged under unchanged rules need no
    // rebuild; a connection that takes the place of another does, and so does any change of
    // the rules, the level, the switch or the open alerts.
    if (!force && !rowsChanged && (!inputsChanged || m_rows.empty())) {
        followCuts(*this, *fw.cuts, fw.verdicts, fw.known, false);
        return;
    }
    LastRowCount = int(m_rows.size());
    if (!m_rows.empty() && !ctx.hasOptionsForm()) {
        // The rule check's read of the closed dialog's controls makes it again, hidden; its
        // load sets them from the registry.
        JudgeSettings read;
        bool stillValid = false;
        judgeInputsChanged(true, &read, &stillValid);
        if (read != settings || !stillValid) {
            settings = read;
            reuse = false;
        }
    }

    // The list by difference: rows that stay keep their texts and their verdicts, and stay
    // selected; a connection whose state changed stays too, with its new texts, judged anew.
    const size_t n = m_rows.size();
    if (rowsChanged) {
        std::vector<int> oldIndex(n);
        std::vector<int> retexted;
        std::vector<ConnectionListModel::Row> fresh;
        {
            RowMatcher matcher(m_listRows);
            for (size_t i = 0; i < n; ++i) {
                oldIndex[i] = matcher.take(m_rows[i]);
                if (oldIndex[i] >= 0) {
                    if (m_listRows[size_t(oldIndex[i])].dwState == m_rows[i].dwState)
                        continue;
                    retexted.push_back(int(i));
                }
                const ConnectionTexts t = RowTexts(m_rows[i]);
                ConnectionListModel::Row r;
                if (t.State == platform::MIB_TCP_STATE_LISTEN) {
                    r.texts = {QStringLiteral("无IP来源"), QStringLiteral("等待状态"), t.LocP,
                               QStringLiteral("监听连接")};
                } else {
                    const bool known = t.State >= 0 && t.State < int(TcpStateText.size());
                    r.texts = {t.RemA, t.RemP, t.LocP, known ? TcpStateText[size_t(t.State)] : QString()};
                }
                fresh.push_back(std::move(r));
            }
        }
        std::vector<BlockDecision> verdicts(n, BlockDecision::Leave);
        std::vector<char> known(n, 0);
        for (size_t i = 0; i < n; ++i) {
            const int o = oldIndex[i];
            if (o >= 0 && size_t(o) < fw.known.size()) {
                verdicts[i] = fw.verdicts[size_t(o)];
                known[i] = fw.known[size_t(o)];
            }
        }
        for (int i : retexted)
            known[size_t(i)] = 0;
        fw.verdicts = std::move(verdicts);
        fw.known = std::move(known);
        m_listRows = m_rows;
        // A selected row that stays stays selected; one that has gone takes the selection with
        // it.
        connectionModel->updateRows(oldIndex, std::move(fresh), retexted);
    } else if (force) {
        emit connectionModel->rebuilt();
    }

    // Every row is judged; a row that stays under unchanged rules keeps its verdict. A cut
    // is made again at every rebuild while its row is listed, unless one is in flight; the
    // same failure of a connection is recorded once. Nothing here waits
    // in an event loop, so no box or dialog can hold the rebuild up.
    fw.judgedSettings = settings;
    fw.judgedPending = m_pendingAlerts.version();
    fw.judgedRemovals = m_pendingAlerts.removals();
    fw.trojansLooked = false;
    const auto isTrojan = [this](const QString& port) { return m_fw->trojanList(ctx.appPath()).listed(port); };
    const auto& listed = connectionModel->rows();
    for (size_t i = 0; i < n && i < listed.size(); ++i) {
        const platform::MibTcpRow& row = m_listRows[i];
        const int state = int(qint16(row.dwState));
        if (state == kListeningState) {
            fw.verdicts[i] = BlockDecision::Leave;
            fw.known[i] = 1;
            continue;
        }
        const auto& texts = listed[i].texts;
        const QString& remA = texts[ConnectionListModel::ColAddress];
        const QString& remP = texts[ConnectionListModel::ColRemotePort];
        const QString& locP = texts[ConnectionListModel::ColLocalPort];
        BlockDecision verdict = fw.verdicts[i];
        // An alert raised earlier in this rebuild may hold this row back: judged afresh.
        const bool valid = reuse && fw.known[i] && verdict != BlockDecision::Ask
                           && m_pendingAlerts.version() == fw.judgedPending;
        if (!valid) {
            verdict = judgeRow(remA, remP, locP, state, m_pendingAlerts, settings, fw.lists, isTrojan);
            fw.verdicts[i] = verdict;
            fw.known[i] = 1;
        }
        if (verdict != BlockDecision::Leave)
            CheckBlock(remA, remP, locP, state, int(i), verdict);
    }
    followCuts(*this, *fw.cuts, fw.verdicts, fw.known, rowsChanged);
    // The alerts of this rebuild open now, after every cut; a storm of them opens in slices.
    if (!fw.alertQueue.empty())
        raiseQueuedAlerts(true);
}

void frmMain::tmrRefresh_Timer()
{
    // Changes made from outside, a registry file replaced, writes kept while it was busy.
    ctx.registry().poll();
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
