#pragma once

// The alert window: asks the user about one connection the rules leave open. One window per
// alert; 30 seconds without an answer deny.

#include <QWidget>

class AppContext;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;

class frmAlert final : public QWidget {
    Q_OBJECT
public:
    // `parent` keeps the window for the run's end; it is a window of its own.
    frmAlert(AppContext& ctx, QWidget* parent = nullptr);
    ~frmAlert() override;

    // Set by the rule check before the load.
    int t = 0;        // index of this alert's entry among the pending alerts
    QString RemA;
    QString RemP;
    QString LocP;
    qint16 b_Type = 0;  // 1: raised by the rule check

    // Shows the window top-most and active, yields once, then builds its text.
    void Form_Load();

    void Timer1_Timer();    // every second: count
    void Timer2_Timer();    // every 100 ms: deny once the count reaches 30
    void Command2_Click();  // "放行通过"
    void Command5_Click();  // "禁止通行"
    void Command1_Click();  // hidden: address only
    void Command3_Click();  // hidden: remote port only
    void Command4_Click();  // hidden: local port only

    int seconds() const { return m_seconds; }
    bool answered() const { return m_answered; }
    // Whether its entry is still among the pending alerts.
    bool pending() const { return !m_left; }

    // The alert text for a connection and its port description.
    static QString alertText(const QString& RemA, const QString& RemP, const QString& LocP,
                             const QString& description);

    QLabel* Label1 = nullptr;
    QFrame* Line1 = nullptr;
    QPushButton* Command2 = nullptr;
    QPushButton* Command5 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command3 = nullptr;
    QPushButton* Command4 = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Entries written, in order: 'i' address, 'r' remote port, 'l' local port.
    void answer(const char* order, const QString& data, bool rebuild, const QString& message);
    void leavePendingList();

    AppContext& m_ctx;
    int m_seconds = 0;
    bool m_answered = false;  // an answer has begun: no second one
    bool m_closing = false;   // the window's own close after its answer
    bool m_left = false;      // its entry has left the pending list
};
