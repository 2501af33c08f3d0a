#pragma once

#include <QObject>

class AppContext;
class ProcessCommands;
class ProcessListEngine;
class frmMain;

// The main window's process tab: its list, labels, buttons and timers, and the status line
// of the first tab that shows the memory total.
class ProcessTab final : public QObject {
    Q_OBJECT
public:
    ProcessTab(AppContext& ctx, frmMain& form);

    // The list's columns and its first fill; the timers run from here on, in the tray too.
    void Load();

    void jcTimer1_Timer();   // 200 ms: refresh
    void jcTimer2_Timer();   // 500 ms: sweep
    void Command10_Click();  // "详细进程信息"

    ProcessListEngine* engine = nullptr;
    ProcessCommands* commands = nullptr;

private:
    AppContext& ctx;
    frmMain& form;
};
