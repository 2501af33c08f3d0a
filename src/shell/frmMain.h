#pragma once

#include "firewall/connectionlistmodel.h"
#include "firewall/modNetstat.h"
#include "firewall/rulecheck.h"
#include "platform/tcptable.h"
#include "shell/modSystray.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class ActivityLogModel;
class AppContext;
class CutTracker;
class OnlineLookups;
class PictureBox;
class PortWatches;
class ProcessTab;
class frmAlert;
class frmMain2;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTextBrowser;
class QTimer;
class QTreeView;
class LogListView;
class QTreeWidget;
class ServiceList;

// The main window: a borderless skin with six tab pages that host every subsystem. Its load is
// the whole initialisation of the program. Closing it only hides it; it lives for the run.
// Members that belong to one subsystem are implemented in that subsystem's folder
// (frmMain_<subsystem>.cpp).
class frmMain final : public QWidget, public TrayWindow {
    Q_OBJECT
public:
    explicit frmMain(AppContext& ctx);
    ~frmMain() override;

    // The load sequence: runs once, when the window is first used.
    void Form_Load();

    // ---- frame -------------------------------------------------------------------------
    QTabWidget* SSTab1 = nullptr;
    QLabel* Image1 = nullptr;  // "关闭"
    QLabel* Image2 = nullptr;  // "网络帮助"
    QLabel* Image3 = nullptr;  // "防火墙升级服务"
    QLabel* Image4 = nullptr;  // "IP规则设置"

    // ---- connections (page 0) ----------------------------------------------------------
    QGroupBox* Frame1 = nullptr;
    QTreeView* ListView1 = nullptr;
    ConnectionListModel* connectionModel = nullptr;
    QGroupBox* Frame2 = nullptr;
    QPushButton* Command1 = nullptr;  // "开始监视"
    QPushButton* Command2 = nullptr;  // "停止监视"
    QPushButton* Command8 = nullptr;  // "刷新连接"
    QPushButton* Command3 = nullptr;  // "显示所有连接", never visible
    QPushButton* Command5 = nullptr;  // "安全设置"
    QPushButton* Command6 = nullptr;  // "IP拦截设置"
    QTimer* tmrRefresh = nullptr;
    TcpStateNames TcpStateText;
    int LastRowCount = 0;  // rows of the last rebuild

    // Reads the TCP table and, when its rows changed or `force` is set, rebuilds the list and
    // passes every row to the rule check. A refresh asked for while one runs runs after it.
    void RefreshTable(bool force);
    void tmrRefresh_Timer();
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Command8_Click();

    // ---- firewall: rule check, cut, alerts, activity log (src/firewall/frmMain_firewall.cpp)
    // Judges one listed row: leaves it, cuts it (and logs the cut) or raises an alert.
    void CheckBlock(const QString& RemA, const QString& RemP, const QString& LocP, int State,
                    int i);
    // The same for a row whose verdict is known: it still cuts (and logs) or raises the alert.
    void CheckBlock(const QString& RemA, const QString& RemP, const QString& LocP, int State,
                    int i, BlockDecision verdict);
    // Cuts the connection with these texts (the row at index `i` of the listed table when it
    // holds them); never another connection. Gone when no connection has them any more. Its
    // record is written when its outcome is known: at once, or when the helper answers
    // (Pending until then).
    platform::CutResult CutConnection(int i, const QString& RemA, const QString& RemP,
                                      const QString& LocP);
    // The cuts asked for and not recorded yet.
    CutTracker& cutTracker();
    // The table the connection list shows, row for row.
    const std::vector<platform::MibTcpRow>& listedRows() const { return m_listRows; }
    // Removes entry `t` of the pending alerts; the open alerts keep naming their own entries.
    void ShiftAlertList(int t);
    // Tells the user that a rule (its list's key and its name) could not be stored yet.
    void RuleNotStored(const QString& listKey, const QString& name, const QString& data);
    const PendingAlertList& pendingAlerts() const { return m_pendingAlerts; }
    // The alert windows now open, oldest first.
    QList<frmAlert*> openAlerts() const;
    bool IsTrojan(const QString& port);
    QString GetTrojan(const QString& port);
    // Appends one record to the activity log and to both log lists.
    void WriteLog(const QString& RemA, const QString& RemP, const QString& LocP,
                  const QString& message);
    // The start-up load: the log into its lists, the option "active", the rule lists.
    void LoadSettings();
    // Lets the window manager move `TheForm` with the mouse.
    void FormDrag(QWidget* TheForm);
    // What FormDrag asks of the window system; tests replace it.
    std::function<bool(QWidget*)> startDrag;
    void Command5_Click();  // "安全设置"
    void Command6_Click();  // "IP拦截设置"
    void Command7_Click();  // "日志操作"

    // ---- address line and online lookups -----------------------------------------------
    QLabel* Label15 = nullptr;
    QLineEdit* Text3 = nullptr;
    QLineEdit* Text4 = nullptr;
    QObject* Inet1 = nullptr;
    QObject* Inet2 = nullptr;
    QObject* Winsock1 = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* Timer10 = nullptr;
    QTimer* Timer6 = nullptr;
    QTextBrowser* WebBrowser1 = nullptr;
    OnlineLookups* lookups = nullptr;  // src/shell/onlinelookups.cpp

    // ---- traffic and CPU (pages 0 and 2) -----------------------------------------------
    QGroupBox* Frame8 = nullptr;
    PictureBox* PIC1 = nullptr;
    QGroupBox* Frame10 = nullptr;
    QLabel* Label11 = nullptr;  // memory
    QLabel* Label12 = nullptr;  // CPU load
    QLabel* Label13 = nullptr;  // send rate
    QLabel* Label14 = nullptr;  // receive rate
    QGroupBox* Frame6 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* Command14 = nullptr;
    QGroupBox* Frame4 = nullptr;
    QLineEdit* Text5 = nullptr;
    QLineEdit* Text6 = nullptr;
    QLineEdit* Text7 = nullptr;
    QLineEdit* Text8 = nullptr;
    QTimer* Timer8 = nullptr;
    QTimer* Timer2 = nullptr;
    QTimer* Timer3 = nullptr;
    QTimer* Timer4 = nullptr;
    QTimer* Timer5 = nullptr;
    QTimer* Timer7 = nullptr;
    QTimer* Timer11 = nullptr;
    QTimer* Timer9 = nullptr;
    QTimer* tmrUpdate = nullptr;
    QTimer* tmrReset = nullptr;
    // The traffic panel inside Frame4 (src/traffic/frmMain_traffic.cpp).
    QLabel* Label3 = nullptr;   // received total
    QLabel* Label4 = nullptr;   // sent total
    QLabel* Label5 = nullptr;   // receive rate
    QLabel* Label6 = nullptr;   // send rate
    QLabel* Label7 = nullptr;   // received-total bar
    QLabel* Label8 = nullptr;   // sent-total bar
    QLabel* Label9 = nullptr;   // receive-rate bar
    QLabel* Label10 = nullptr;  // send-rate bar
    QLabel* lblDownloadSpeedTop = nullptr;
    QLabel* lblUploadSpeedTop = nullptr;
    QLabel* lblDownloadSpeedAverage = nullptr;
    QLabel* lblUploadSpeedAverage = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* lblType = nullptr;
    QComboBox* cboConnectionType = nullptr;
    struct TrafficState;
    std::unique_ptr<TrafficState> traffic;  // query, graph data, reader, peaks

    void Timer2_Timer();
    void Timer3_Timer();
    void Timer4_Timer();
    void Timer5_Timer();
    void Timer7_Timer();
    void Timer9_Timer();
    void Timer11_Timer();
    void tmrUpdate_Timer();
    void Timer8_Timer();
    void Command14_Click();
    void AddCounter(const QString& counterPath);
    void UpdateCpuUsage();
    // A bar's width in twips (the bars move in steps finer than a pixel).
    int barWidth(const QLabel* bar) const;
    void setBarWidth(QLabel* bar, int twips);
    enum class BarKind { Total, ReceiveRate, SendRate };
    void barTick(QTimer* timer, QLabel* bar, const QLabel* engineLabel, QLineEdit* box, BarKind kind);
    frmMain2* followedEngine();  // the engine window, whose changes wake the resting timers

    // ---- port watches (page 2) ---------------------------------------------------------
    QGroupBox* Frame3 = nullptr;
    QLineEdit* Text2 = nullptr;
    PortWatches* portWatches = nullptr;  // src/firewall/portwatch.cpp

    // ---- processes (page 1) ------------------------------------------------------------
    QGroupBox* Frame9 = nullptr;
    QTreeWidget* List1 = nullptr;
    QPushButton* jcCommand2 = nullptr;
    QTimer* jcTimer1 = nullptr;
    QTimer* jcTimer2 = nullptr;
    QLabel* jcLabel1 = nullptr;
    QLabel* jcLabel2 = nullptr;
    QGroupBox* Frame5 = nullptr;
    QPushButton* jcCommand1 = nullptr;
    QPushButton* jcCommand4 = nullptr;
    QGroupBox* Frame7 = nullptr;
    QPushButton* jcCommand6 = nullptr;
    QPushButton* jcCommand7 = nullptr;
    QPushButton* jcCommand8 = nullptr;
    QPushButton* jcCommand9 = nullptr;
    QPushButton* jcCommand10 = nullptr;
    QPushButton* jcCommand11 = nullptr;
    QPushButton* Command10 = nullptr;
    ProcessTab* processTab = nullptr;  // the tab's behaviour (src/sysmgr/processtab.cpp)

    // ---- services (page 3) -------------------------------------------------------------
    QGroupBox* Frame13 = nullptr;
    QListWidget* lstServices = nullptr;
    QGroupBox* Frame11 = nullptr;
    QLabel* lblDescription = nullptr;
    QGroupBox* Frame12 = nullptr;
    QLabel* lblStatus = nullptr;
    QPushButton* SCommand1 = nullptr;
    QPushButton* SCommand2 = nullptr;
    QPushButton* SCommand3 = nullptr;
    QLabel* lblServiceCount = nullptr;
    ServiceList* serviceList = nullptr;  // the tab's behaviour (src/sysmgr/servicelist.cpp)

    // ---- activity log (page 4) ---------------------------------------------------------
    QGroupBox* Frame14 = nullptr;
    LogListView* ListView2 = nullptr;
    QPushButton* Command7 = nullptr;  // "日志操作"

    // ---- about (page 5) ----------------------------------------------------------------
    QGroupBox* Frame16 = nullptr;
    QLabel* Image5 = nullptr;
    QLabel* Label16 = nullptr;

    // ---- tray, close to tray and the connection menu (frmMain_tray.cpp) -----------------
    void SysTray() override;   // the icon's double click
    void SysTray2() override;  // the icon's right button
    // The close request, whoever asks: hide to the tray, with the notice unless told not to.
    void CloseRequest();
    void Image1_MouseDown();
    void ListView1_MouseUp(Qt::MouseButton button, const QPoint& globalPos);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createTrayHandlers();
    void createFrame();
    void createConnectionPage(QWidget* page);
    void createProcessPage(QWidget* page);
    void createSystemPage(QWidget* page);
    void createServicePage(QWidget* page);
    void createLogPage(QWidget* page);
    void createAboutPage(QWidget* page);
    void createTimers();
    void createTrafficPanel();
    bool loadCpuQuery();
    void loadTrafficPanel();
    void rebuildOnce(bool force);
    void setupFirewall();
    struct FirewallState;
    // Whether the rules, the settings or the open alerts changed since the last judging, so
    // that the rows are to be judged again at once; `reuse` tells whether verdicts reached
    // then still hold for unchanged rows.
    bool judgeInputsChanged(bool readDialog, JudgeSettings* settings, bool* reuse);
    BlockDecision judge(const ConnectionTexts& t);
    void raiseQueuedAlerts(bool atLeastSome);

    AppContext& ctx;
    std::vector<platform::MibTcpRow> m_rows;      // the table read last
    std::vector<platform::MibTcpRow> m_listRows;  // the table the list was built from
    bool m_refreshing = false;
    bool m_refreshQueued = false;
    bool m_queuedForce = false;
    bool m_loaded = false;

    // firewall
    std::unique_ptr<FirewallState> m_fw;
    PendingAlertList m_pendingAlerts;
    QList<QPointer<frmAlert>> m_alerts;
    ActivityLogModel* m_logModel = nullptr;
};
