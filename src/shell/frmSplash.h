#pragma once

#include <QLockFile>
#include <QWidget>

#include <memory>

class AppContext;
class QLabel;
class QTimer;

// The start-up window. Its load is the program's start-up; afterwards it stays loaded and
// hidden, because its timer `tmrEnd` is the program's exit switch.
class frmSplash final : public QWidget {
    Q_OBJECT
public:
    explicit frmSplash(AppContext& ctx);
    ~frmSplash() override;

    // The start-up sequence. Returns after the main window is shown (or after refusing a
    // second instance, when the context's endProcess did not end the process).
    void Form_Load();
    bool refusedSecondInstance() const { return m_refused; }

    // The exit switch: ends the process at its first tick.
    void tmrEnd_Timer();

    QLabel* Label1 = nullptr;
    QTimer* tmrEnd = nullptr;

private:
    bool acquireInstanceLock();

    AppContext& ctx;
    std::unique_ptr<QLockFile> m_instanceLock;
    bool m_refused = false;
};
