#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace platform {

// The signals by which a desktop session or a user ends a program (SIGTERM at log-out, SIGHUP
// when its terminal goes, SIGINT for Ctrl+C) reach the event loop as a call, so that the
// program ends in its own way instead of at once. For as long as the object lives; afterwards
// they act as they did before.
class EndSignals final {
public:
    explicit EndSignals(std::function<void(int signal)> onSignal);
    ~EndSignals();
    Q_DISABLE_COPY_MOVE(EndSignals)

private:
    struct Saved;
    std::unique_ptr<Saved> m_saved;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void(int)> m_onSignal;
    int m_pipe[2] = {-1, -1};
};

}  // namespace platform
