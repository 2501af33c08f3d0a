#pragma once

#include "platform/endsignals.h"
#include "platform/platform.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class frmSplash;
class frmMain;
class frmMain2;
class frmOptions;
class frmMenu;
class frmWarnSys;
class frmWarnExit;
class jiancha;
class CPU;
class OpenLog;
class Form1;
class modSystray;
class ActivityLog;

struct MsgBoxRequest;

// Owns the platform implementations and every window of the run. There are no other globals:
// windows reach each other through this object. A window that is created at its first use is
// reached through its accessor, which creates it hidden and runs its load when it does not exist.
class AppContext final {
public:
    explicit AppContext(platform::Platform platform, QString appPath = {});
    ~AppContext();
    Q_DISABLE_COPY_MOVE(AppContext)

    platform::Registry& registry() { return *m_platform.registry; }
    platform::TcpTable& tcpTable() { return *m_platform.tcpTable; }
    platform::Platform& platform() { return m_platform; }

    // The program's folder, ending in "/".
    const QString& appPath() const { return m_appPath; }

    // Windows. Each accessor creates its window (and runs its load) when it does not exist.
    frmSplash* splashForm();
    frmMain* mainForm();
    frmMain2* engineForm();
    frmOptions* optionsForm();
    frmMenu* menuForm();
    frmWarnSys* warnSysForm();
    frmWarnExit* warnExitForm();
    jiancha* checkingForm();
    CPU* cpuForm();
    OpenLog* openLogForm();
    Form1* processForm();

    // The tray icon and the window hook; lives for the run.
    modSystray& systray();

    // Whether a window exists now, without creating it.
    bool hasMainForm() const { return !m_frmMain.isNull(); }
    bool hasOptionsForm() const { return !m_frmOptions.isNull(); }
    bool hasEngineForm() const { return !m_frmMain2.isNull(); }

    // Firewall: the activity log of the run (defined with the log), and whether the start-up
    // load has filled the options dialog's rule lists (a dialog made again refills its own).
    ActivityLog& activityLog();
    bool ruleListsLoaded = false;

    // Tests answer message boxes through this instead of a modal dialog; it receives the
    // request and returns the button pressed.
    std::function<int(const MsgBoxRequest&)> msgBoxAnswerer;
    // Ends the process at once, with nothing saved. Tests replace it.
    std::function<void(int)> endProcess;
    // Every end of the run goes this way: the registry file is closed whole, so that it alone
    // holds the settings and rules, then the process ends.
    void endRun(int code);
    // Catches the signals that end a session; main() makes it before anything else, so that
    // none ends the program unasked. Where nothing has made it, the start-up makes its own.
    platform::EndSignals* endSignals = nullptr;
    // What a running copy holds locked, so that a second start is refused: the registry's own
    // file (kept on whatever file takes its name later), a file of that path (empty: none)
    // and, when set, the program's folder with its log.
    bool lockRegistry = false;
    QString instanceLockPath;
    bool lockProgramFolder = false;
    // Whether the exit steps have begun; they run once.
    bool exiting = false;
    // How long the end on a signal waits for a busy registry file to take the kept writes.
    int lastStoreMs = 2000;

    // The slots of the windows; accessors live beside each window's implementation.
    QPointer<frmSplash> m_frmSplash;
    QPointer<frmMain> m_frmMain;
    QPointer<frmMain2> m_frmMain2;
    QPointer<frmOptions> m_frmOptions;
    QPointer<frmMenu> m_frmMenu;
    QPointer<frmWarnSys> m_frmWarnSys;
    QPointer<frmWarnExit> m_frmWarnExit;
    QPointer<jiancha> m_jiancha;
    QPointer<CPU> m_CPU;
    QPointer<OpenLog> m_OpenLog;
    QPointer<Form1> m_Form1;
    std::shared_ptr<modSystray> m_modSystray;

    // Creates the window in `slot` when missing and runs its load once.
    template <class W>
    W* firstUse(QPointer<W>& slot)
    {
        if (slot.isNull()) {
            slot = new W(*this);
            m_owned.emplace_back(slot.data());
            slot->Form_Load();
        }
        return slot.data();
    }

    std::shared_ptr<ActivityLog> m_activityLog;

private:
    std::vector<QPointer<QObject>> m_owned;  // windows still alive at the end of the run
    platform::Platform m_platform;
    QString m_appPath;
};
