#pragma once

#include "platform/linux/sockcut.h"

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace platform {

// The program's end of the privileged helper `sorvanta-cut`: starts it (beside the executable
// unless told otherwise), hands it one request at a time over a socket pair and reads its
// answer. The helper ends when this end closes or the program dies.
//
// The caller's thread never waits long for it: all waits between two calls of newStretch()
// together last at most `budgetMs`. A greeting or answer that has not come by then is not
// waited for again; later calls take it when it comes, and one that is a second overdue (on
// `clock`) stops the helper. A helper is started at most once a second.
class CutHelperClient {
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<long long()>;
    static constexpr int kDefaultBudgetMs = 150;  // leaves the poll's own work room in 250 ms
    static constexpr long long kOverdueMs = 1000;   // a greeting or answer later than this: stopped
    static constexpr long long kRestartMs = 1000;   // between two starts

    // `helperPath` empty: "sorvanta-cut" in the folder of the running executable. `clock`
    // empty: the system's monotonic clock.
    explicit CutHelperClient(std::string helperPath = {}, int budgetMs = kDefaultBudgetMs,
                             Clock clock = {});
    ~CutHelperClient();
    CutHelperClient(const CutHelperClient&) = delete;
    CutHelperClient& operator=(const CutHelperClient&) = delete;

    // Starts the helper unless it runs (or started less than a second ago) and waits for its
    // greeting within what is left of the stretch. False when it has not greeted (yet).
    bool start();
    // The cuts from here on share a new budget of waiting.
    void newStretch() { m_spentUs = 0; }
    // Takes what the helper said meanwhile, stops one that is overdue and starts it again when
    // its second has passed. Never waits.
    void service();
    // The helper's answer; Refused also when it has none in time or there is no helper.
    CutResult cut(const CutTarget& target);
    // Records that the helper said what is not so.
    void contradicted();

    // False once no helper holding the right can be started: missing, not executable, or one
    // that ended without greeting.
    bool usable() const { return !m_unusable; }
    bool greeted() const { return m_fd >= 0 && m_greeted; }
    // The first trouble with the helper; None while there was none.
    CutTrouble trouble() const { return m_trouble; }
    const std::string& helperPath() const { return m_path; }
    pid_t helperPid() const { return m_pid; }

private:
    bool spawn();
    // Stops the running helper: killed, reaped now or later.
    void stop();
    void giveUp(CutTrouble why);
    void reap();
    // Reads what has come, waiting at most `waitMs` of the budget for anything to come;
    // handles every whole line.
    void receive(long long waitMs);
    void handleLine(std::string_view line);
    // Waits within the budget until `done` holds or the helper is gone; true when it holds.
    bool waitFor(bool (CutHelperClient::*done)() const);
    bool answered() const { return !m_awaiting; }
    long long budgetLeftUs() const { return (long long)m_budgetMs * 1000 - m_spentUs; }

    std::string m_path;
    int m_budgetMs;
    Clock m_clock;
    long long m_spentUs = 0;  // waited in this stretch
    int m_fd = -1;
    pid_t m_pid = -1;
    std::vector<pid_t> m_dying;  // killed, not reaped yet
    bool m_started = false;      // asked to run at least once
    bool m_spawned = false;
    bool m_unusable = false;
    bool m_greeted = false;
    bool m_awaiting = false;     // a request is unanswered
    bool m_waitedOut = false;    // a stretch waited for the greeting or answer due, in vain
    long long m_spawnedAt = 0;
    long long m_askedAt = 0;
    CutResult m_answer = CutResult::Refused;
    CutTrouble m_trouble = CutTrouble::None;
    std::string m_pending;  // bytes read past the last whole line
};

}  // namespace platform
