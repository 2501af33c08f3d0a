#pragma once

#include "platform/perfquery.h"

#include <QWidget>

#include <memory>

class AppContext;
class PictureBox;
class QLabel;
class QTimer;

// The CPU strip chart: a small top-most window that adds one bar a second for the load of
// the first processor, green below 70 % and red from 70 %. Discarded when closed.
class CPU final : public QWidget {
    Q_OBJECT
public:
    explicit CPU(AppContext& ctx);
    ~CPU() override;
    void Form_Load();

    void Timer1_Timer();  // 1000 ms: one bar
    void Timer2_Timer();  // 100 ms: top-most again

    // Always the NT family here: there is no older-Windows statistics source on Linux.
    static bool IsWindowsNT() { return true; }
    void OpenCpuCounter();

    QLabel* Label1 = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;
    PictureBox* surface = nullptr;  // the window's persistent drawing, in twips

    int x() const { return m_x; }  // twips of the last bar
    quint32 ForeColor() const { return m_foreColor; }
    // Outer size in twips, as the chart measures it.
    int outerWidthTw() const;
    int outerHeightTw() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    AppContext& ctx;
    std::unique_ptr<platform::PerfQuery> m_query;
    quint32 m_counter = 0;
    bool m_firstTick = true;
    bool m_sized = false;
    int m_x = 0;
    quint32 m_foreColor = 65280;
};
