#pragma once

#include <QWidget>

class AppContext;
class QCheckBox;
class QLabel;
class QPushButton;

// The exit confirmation. With `warnexit` "1" its load exits at once without asking.
class frmWarnExit final : public QWidget {
    Q_OBJECT
public:
    explicit frmWarnExit(AppContext& ctx);
    void Form_Load();

    // "关闭": exit. "撤消": hide, and stay created with the box as it is.
    void Command1_Click();
    void Command2_Click();
    // Whether the exit steps have run; the program ends 50 ms later.
    bool exiting() const { return m_exiting; }

    QLabel* Label1 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;
    QCheckBox* Check1 = nullptr;

private:
    void rememberTick();

    AppContext& m_ctx;
    bool m_exiting = false;
};

// The program's end: the tray lets go of the main window, the icon goes, and the start-up
// window's exit switch ends the process 50 ms later. Nothing is saved and no window is told.
// It runs once; a second call does nothing.
void ExitSteps(AppContext& ctx);
// The end asked by a signal (log-out, Ctrl+C, a lost terminal): the same end, after one last
// try to store the registry writes kept back while the file was busy.
void ExitOnSignal(AppContext& ctx);
