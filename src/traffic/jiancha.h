#pragma once

#include <QWidget>

class AppContext;
class QLabel;
class QTimer;

// The small checking window shown once, about a second after the main window's load; ten
// seconds later it switches the main window's own traffic refresh on and closes.
class jiancha final : public QWidget {
    Q_OBJECT
public:
    explicit jiancha(AppContext& ctx);
    void Form_Load();

    void Timer1_Timer();  // 10000 ms: starts the refresh, closes
    void Timer2_Timer();  // 1000 ms: top-most again

    QLabel* Label1 = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;

private:
    AppContext& ctx;
};
