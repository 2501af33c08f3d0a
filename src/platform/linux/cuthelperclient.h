#pragma once

#include "platform/linux/sockcut.h"

#include <sys/types.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// The program's end of the privileged helper `sorvanta-cut`: starts it (beside the executable
// unless told otherwise), hands it requests over a socket pair and reads its answers. The helper
// answers in the order it was asked, so many requests are in flight at once and each answer is
// its own request's. The helper ends when this end closes or the program dies.
//
// The caller's thread never waits long for it: all waits between two calls of newStretch()
// together last at most `budgetMs`. A greeting or answer that has not come by then is not
// waited for again; later calls take it when it comes. A helper that has not greeted a second
// after its start, or that has answered nothing for a second while requests were in flight (on
// `clock`), is stopped, and the requests it held are answered Refused. A helper is started at
// most once a second.
class CutHelperClient {
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<long long()>;
    static constexpr int kDefaultBudgetMs = 150;  // leaves the poll's own work room in 250 ms
    static constexpr long long kOverdueMs = 1000;   // a greeting or answer later than this: stopped
    static constexpr long long kRestartMs = 1000;   // between two starts
    static constexpr size_t kMaxInFlight = 4096;    // requests not answered yet

    // One answered request: the number send() gave it, and what the helper said.
    struct Answer {
        unsigned long long id = 0;
        CutTarget target;
        CutResult result = CutResult::Refused;
    };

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
    // Hands a request to the helper without waiting for its answer (a helper that is starting
    // gets it once it has greeted). Its number, never 0; 0 when there is no helper to take it
    // or kMaxInFlight requests are in flight already.
    unsigned long long send(const CutTarget& target);
    // The answers that have come since the last call, in the order of the requests; waits for
    // the outstanding ones within what is left of the stretch. A request the helper held when
    // it was stopped is answered Refused.
    std::vector<Answer> takeAnswers();
    // Requests sent and not answered yet.
    size_t inFlight() const { return m_inFlight.size(); }
    // Sends one request and waits, within the stretch, for its answer; Refused also when it
    // has none in time (its answer is then dropped when it comes) or there is no helper.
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
    struct Request {
        unsigned long long id = 0;
        CutTarget target;
        bool dropped = false;  // its asker stopped waiting: the answer is thrown away
    };

    bool spawn();
    // Stops the running helper: killed, reaped now or later; what it held is answered Refused.
    void stop();
    void giveUp(CutTrouble why);
    void reap();
    // Writes what the socket takes of the requests not written yet.
    void flush();
    // Reads what has come, waiting at most `waitMs` of the budget for anything to come;
    // handles every whole line.
    void receive(long long waitMs);
    void handleLine(std::string_view line);
    void answer(CutResult result);
    // Waits within the budget until `done()` holds or the helper is gone; true when it holds.
    template <typename Done>
    bool waitFor(Done done);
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
    bool m_waitedOut = false;    // a stretch waited for the greeting or answer due, in vain
    long long m_spawnedAt = 0;
    long long m_headSince = 0;   // since when the oldest request in flight has been due
    unsigned long long m_lastId = 0;
    std::deque<Request> m_inFlight;
    std::string m_unwritten;     // requests in flight that the socket has not taken yet
    std::vector<Answer> m_answers;
    CutTrouble m_trouble = CutTrouble::None;
    std::string m_pending;  // bytes read past the last whole line
};

}  // namespace platform
