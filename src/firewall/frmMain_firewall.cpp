// The firewall's part of the main window: the rule check, the cut, the pending alerts, the
// trojan-port list, the activity log and its start-up load, the buttons that open the options
// dialog, and the places that drag the borderless window.

#include "shell/frmMain.h"

#include "firewall/activitylog.h"
#include "firewall/cuttracker.h"
#include "firewall/cuttrouble.h"
#include "firewall/frmAlert.h"
#include "firewall/frmMain_firewallstate.h"
#include "firewall/frmOptions.h"
#include "firewall/logview.h"
#include "firewall/trojanports.h"
#include "firewall/unsavedrules.h"
#include "shell/appcontext.h"
#include "shell/formhelpers.h"
#include "shell/modReg.h"
#include "shell/vb.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

namespace {

// Alert windows open in slices of this much time, so that a storm of alerts never holds up
// the poll and the cut.
constexpr int kAlertSliceMs = 25;
// Raised at once in every rebuild, however long they take.
constexpr int kAlertsAtOnce = 4;

// A press of any mouse button on the window's own surface or on one of its drag labels moves
// the borderless window.
class DragSurfaces final : public QObject {
public:
    explicit DragSurfaces(frmMain* main) : QObject(main), m_main(main) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::MouseButtonPress)
            return false;
        if (watched == m_main) {
            // Presses that a control let through are not on the window's own surface.
            const auto* me = static_cast<QMouseEvent*>(event);
            if (m_main->childAt(me->position().toPoint()))
                return false;
        }
        m_main->FormDrag(m_main);
        return true;
    }

private:
    frmMain* m_main;
};

}  // namespace

void frmMain::setupFirewall()
{
    startDrag = StartFormDrag;

    m_fw = std::make_unique<FirewallState>();
    m_fw->unsavedRules = new UnsavedRuleNotice(ctx, this);
    m_fw->cutTrouble = new CutTroubleNotice(ctx, this);
    m_fw->cuts = std::make_unique<CutTracker>(
        ctx.tcpTable(), [this](const QString& RemA, const QString& RemP, const QString& LocP,
                               const QString& message) { WriteLog(RemA, RemP, LocP, message); });
    m_fw->alertTimer = new QTimer(this);
    m_fw->alertTimer->setObjectName(QStringLiteral("alertQueueTimer"));
    m_fw->alertTimer->setInterval(10);
    connect(m_fw->alertTimer, &QTimer::timeout, this, [this] { raiseQueuedAlerts(false); });
    m_fw->registryRetry = new QTimer(this);
    m_fw->registryRetry->setObjectName(QStringLiteral("registryRetryTimer"));
    m_fw->registryRetry->setInterval(1000);
    connect(m_fw->registryRetry, &QTimer::timeout, this, [this] {
        // The poll tries them itself while it runs.
        if (!tmrRefresh->isActive())
            ctx.registry().poll();
        if (!ctx.registry().hasPendingWrites())
            m_fw->registryRetry->stop();
    });

    // The main window's log list shows every record of the run; the options dialog's list
    // shares the same records.
    m_logModel = new ActivityLogModel(ctx.activityLog(), false, this);
    setupLogView(ListView2, m_logModel, ListView2->width() - 4);

    connect(Command5, &QPushButton::clicked, this, &frmMain::Command5_Click);
    connect(Command6, &QPushButton::clicked, this, &frmMain::Command6_Click);
    connect(Command7, &QPushButton::clicked, this, &frmMain::Command7_Click);

    auto* drag = new DragSurfaces(this);
    installEventFilter(drag);
    lblDescription->installEventFilter(drag);
    // The port-watch label beside the custom port box, when that page has one.
    if (auto* portLabel = findChild<QLabel*>(QStringLiteral("Label1")))
        portLabel->installEventFilter(drag);
}

void frmMain::FormDrag(QWidget* TheForm)
{
    if (startDrag)
        startDrag(TheForm);
}

void frmMain::Command5_Click()
{
    ctx.optionsForm()->showOnTab(frmOptions::TabSecurity);
}

void frmMain::Command6_Click()
{
    ctx.optionsForm()->showOnTab(frmOptions::TabRules);
}

void frmMain::Command7_Click()
{
    ctx.optionsForm()->showOnTab(frmOptions::TabLog);
}

BlockDecision frmMain::judge(const ConnectionTexts& t)
{
    auto& fw = *m_fw;
    JudgeSettings settings = fw.judgedSettings;
    // The switch and the level are the dialog's controls; reading them makes the dialog again
    // (hidden) when the user has closed it.
    if (t.State != kListeningState) {
        frmOptions* options = ctx.optionsForm();
        settings = {options->subnetExempt(), options->level()};
    }
    return judgeRow(t.RemA, t.RemP, t.LocP, t.State, m_pendingAlerts, settings, fw.lists,
                    [this](const QString& port) { return m_fw->trojanList(ctx.appPath()).listed(port); });
}

void frmMain::CheckBlock(const QString& RemA, const QString& RemP, const QString& LocP, int State,
                         int i)
{
    CheckBlock(RemA, RemP, LocP, State, i, judge(ConnectionTexts{RemA, RemP, LocP, State}));
}

void frmMain::CheckBlock(const QString& RemA, const QString& RemP, const QString& LocP, int State,
                         int i, BlockDecision verdict)
{
    Q_UNUSED(State);
    switch (verdict) {
    case BlockDecision::Leave:
        return;
    case BlockDecision::Cut:
        CutConnection(i, RemA, RemP, LocP);
        return;
    case BlockDecision::Ask:
        break;
    }

    // With every pending place taken no alert is raised; the row is judged again at a later
    // rebuild, once an alert has left.
    if (m_pendingAlerts.isFull())
        return;
    // The entry is in place at once, so no later check raises a second alert for this
    // connection; its window opens when the rebuild has judged every row.
    const int t = m_pendingAlerts.append(RemA, RemP, LocP);
    m_fw->alertQueue.push_back({t, RemA, RemP, LocP});
}

void frmMain::raiseQueuedAlerts(bool atLeastSome)
{
    auto& queue = m_fw->alertQueue;
    QElapsedTimer slice;
    slice.start();
    int raised = 0;
    while (!queue.empty()) {
        if (!(atLeastSome && raised < kAlertsAtOnce) && slice.elapsed() >= kAlertSliceMs)
            break;
        const FirewallState::AlertRequest req = std::move(queue.front());
        queue.pop_front();
        QPointer<frmAlert> alert = new frmAlert(ctx, this);
        alert->t = req.t;
        alert->RemA = req.RemA;
        alert->RemP = req.RemP;
        alert->LocP = req.LocP;
        m_alerts.append(alert);
        alert->b_Type = 1;
        alert->Form_Load();
        ++raised;
    }
    // The rest open in later slices; the poll runs in between.
    if (queue.empty())
        m_fw->alertTimer->stop();
    else if (!m_fw->alertTimer->isActive())
        m_fw->alertTimer->start();
}

void frmMain::RuleNotStored(const QString& listKey, const QString& name, const QString& data)
{
    m_fw->unsavedRules->add(listKey, name, data);
    // Stored as soon as the registry takes writes again, also while monitoring is stopped.
    if (!m_fw->registryRetry->isActive())
        m_fw->registryRetry->start();
}

platform::CutResult frmMain::CutConnection(int i, const QString& RemA, const QString& RemP,
                                           const QString& LocP)
{
    auto same = [&](const platform::MibTcpRow& r) {
        const ConnectionTexts t = RowTexts(r);
        return t.RemA == RemA && t.RemP == RemP && t.LocP == LocP;
    };
    auto choose = [&](const std::vector<platform::MibTcpRow>& rows) -> const platform::MibTcpRow* {
        if (i >= 0 && size_t(i) < rows.size() && same(rows[size_t(i)]))
            return &rows[size_t(i)];
        for (const auto& r : rows) {
            if (same(r))
                return &r;
        }
        return nullptr;
    };
    // The row comes from the table the list was built from (or the one read last): the kernel
    // knows the socket by its addresses, ports and cookie and refuses when it has gone, so the
    // table is not read again for every cut. Only a connection neither holds is looked for in
    // a fresh read.
    const platform::MibTcpRow* chosen = choose(m_listRows);
    if (!chosen)
        chosen = choose(m_rows);
    std::vector<platform::MibTcpRow> fresh;
    if (!chosen) {
        ctx.tcpTable().read(fresh);
        chosen = choose(fresh);
    }
    // A connection that stays open is never recorded as cut; one that had already gone (its
    // peer's cut reset it, say) is not there, which is what the cut was for. A cut the helper
    // has not answered yet is recorded when its answer comes.
    if (!chosen) {
        WriteLog(RemA, RemP, LocP, QStringLiteral("已断开连接"));
        return platform::CutResult::Gone;
    }
    return m_fw->cuts->cut(*chosen, ConnectionTexts{RemA, RemP, LocP, int(chosen->dwState)},
                           CutTracker::Asker::RuleCheck);
}

CutTracker& frmMain::cutTracker()
{
    return *m_fw->cuts;
}

void frmMain::ShiftAlertList(int t)
{
    if (t < 0 || t >= m_pendingAlerts.AlertCount())
        return;
    m_pendingAlerts.remove(t);
    m_alerts.removeIf([](const QPointer<frmAlert>& a) { return a.isNull() || !a->pending(); });
    for (const auto& a : std::as_const(m_alerts)) {
        if (a->t > t)
            --a->t;
    }
    for (auto& req : m_fw->alertQueue) {
        if (req.t > t)
            --req.t;
    }
}

QList<frmAlert*> frmMain::openAlerts() const
{
    QList<frmAlert*> out;
    for (const auto& a : m_alerts) {
        if (a && a->pending())
            out.append(a.data());
    }
    return out;
}

TrojanPortList& frmMain::FirewallState::trojanList(const QString& appPath)
{
    if (!trojans)
        trojans = std::make_unique<TrojanPortList>(appPath + QStringLiteral("ombrix.dll"));
    // One look at the file's stamp a rebuild, not one a row.
    if (!trojansLooked) {
        trojans->refresh();
        trojansLooked = true;
    }
    return *trojans;
}

bool frmMain::IsTrojan(const QString& port)
{
    m_fw->trojansLooked = false;
    return m_fw->trojanList(ctx.appPath()).listed(port);
}

QString frmMain::GetTrojan(const QString& port)
{
    // The alert's description: the same list, read again only when the file has changed.
    return m_fw->trojanList(ctx.appPath()).GetTrojan(port);
}

void frmMain::WriteLog(const QString& RemA, const QString& RemP, const QString& LocP,
                       const QString& message)
{
    const ActivityLogRecord record{logTimeStamp(QDateTime::currentDateTime()), RemA, RemP, LocP,
                                   message};
    // A record that cannot be written is lost: no row in either list.
    if (!ctx.activityLog().append(record))
        return;
    // The dialog's list holds the row; a dialog the user closed is made again, hidden.
    ctx.optionsForm();
}

void frmMain::LoadSettings()
{
    // The dialog first: its load sets the switches and the level before any row is judged.
    ctx.optionsForm();
    ctx.activityLog().load();

    if (GetRegString(ctx.registry(), HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("active"))
        == QLatin1String("1")) {
        Command3->setText(QStringLiteral("显示所有连接"));
        Command3->setToolTip(QStringLiteral("显示所有连接"));
        Command3_Click();  // pressed in code: the button itself stays disabled
        RefreshTable(true);
    }

    frmOptions* options = ctx.optionsForm();
    platform::Registry& reg = ctx.registry();
    LoadRegList(reg, HKEY_LOCAL_MACHINE, BlockIpKey, options->lstIP, QStringLiteral("1"));
    LoadRegList(reg, HKEY_LOCAL_MACHINE, BlockLocalPortKey, options->lstLocP, QStringLiteral("1"));
    LoadRegList(reg, HKEY_LOCAL_MACHINE, BlockRemotePortKey, options->lstRemP, QStringLiteral("1"));
    ctx.ruleListsLoaded = true;
}
