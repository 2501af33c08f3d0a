#pragma once

#include "platform/endsignals.h"
#include "platform/kernellock.h"

#include <QWidget>

#include <memory>
#include <vector>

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
    // second instance or a damaged registry, when the context's endProcess did not end the
    // process).
    void Form_Load();
    bool refusedSecondInstance() const { return m_refused; }
    bool refusedDamagedRegistry() const { return m_registryDamaged; }

    // The exit switch: ends the process at its first tick.
    void tmrEnd_Timer();

    QLabel* Label1 = nullptr;
    QTimer* tmrEnd = nullptr;

private:
    bool acquireInstanceLock();
    // The start from the registry's check on, once its file is open.
    void startWithRegistry();

    AppContext& ctx;
    // Held for the run: what two copies must never share.
    std::vector<std::unique_ptr<platform::KernelLock>> m_instanceLocks;
    // A session's end reaches the running copy as a signal (when main() did not catch them).
    std::unique_ptr<platform::EndSignals> m_endSignals;
    bool m_refused = false;
    bool m_registryDamaged = false;
};
