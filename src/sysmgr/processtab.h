#pragma once

#include <QObject>
#include <QRect>
#include <QString>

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
    // Places the count and the memory total side by side, after the count's text changed.
    void placeCounts();
    static constexpr int kCountsGap = 4;  // pixels between the two

    AppContext& ctx;
    frmMain& form;
    QString m_placedCount, m_placedMemory;
    QRect m_line;            // the two labels' line as designed
    int m_memoryLeft = 0;    // where the total starts as designed
};
