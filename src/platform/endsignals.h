#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace platform {

// The signals by which a desktop session or a user ends a program (SIGTERM at log-out, SIGHUP
// when its terminal goes, SIGINT for Ctrl+C), and every other signal from outside whose default
// would end it (SIGUSR1, SIGALRM, the real-time signals ...), reach the event loop as a call, so
// that the program ends in its own way instead of at once. An ignore it was started with (nohup,
// a background job) stays, except for SIGTERM. SIGPIPE and SIGXFSZ only make the write that
// caused them fail. Programs it starts get the default actions back (a caught signal is reset
// at exec). They are caught from the object's making, which needs no application object yet:
// those that come before listen() wait for it. For as long as the object lives; afterwards they
// act as they did before.
class EndSignals final {
public:
    EndSignals();
    explicit EndSignals(std::function<void(int signal)> onSignal);
    ~EndSignals();
    Q_DISABLE_COPY_MOVE(EndSignals)

    // Whether a signal has come that no listener has taken yet.
    bool pending() const;
    // From the event loop on, every signal goes to `onSignal`, those that came before first.
    // Needs the application object. A later call puts another listener in place.
    void listen(std::function<void(int signal)> onSignal);

private:
    void deliver();

    struct Saved;
    std::unique_ptr<Saved> m_saved;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void(int)> m_onSignal;
    int m_pipe[2] = {-1, -1};
};

}  // namespace platform
