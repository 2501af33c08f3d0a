#pragma once

// The cuts the firewall has asked for, from the ask to the log record. A cut handed to the
// helper is neither done nor failed until its answer comes; it is recorded then. A connection
// whose cut is in flight is not asked again, and one whose cut was refused is asked again a
// little later, whether or not the table changes meanwhile; its failure is recorded once.

#include "firewall/modNetstat.h"
#include "platform/tcptable.h"

#include <QString>

#include <functional>
#include <unordered_map>
#include <vector>

class CutTracker final {
public:
    enum class Asker {
        RuleCheck,  // a blocked connection: "已断开连接"
        Menu,       // the connection menu's disconnect: "异常连接中断"
    };
    using LogWriter = std::function<void(const QString& RemA, const QString& RemP,
                                         const QString& LocP, const QString& message)>;

    static constexpr qint64 kRetryMs = 750;       // a refused cut is tried again after this
    static constexpr size_t kMaxInFlight = 2048;  // cuts waiting for their answers

    CutTracker(platform::TcpTable& table, LogWriter writeLog);
    Q_DISABLE_COPY_MOVE(CutTracker)

    // Milliseconds of a monotonic clock; tests set it.
    std::function<qint64()> clock;

    // Cuts the connection of `row`, whose list texts are `texts`, and records what became of
    // it when that is known: now, or when the answer comes. While its cut is in flight nothing
    // is sent again; the asker's record follows that cut's answer. Pending while unanswered.
    platform::CutResult cut(const platform::MibTcpRow& row, const ConnectionTexts& texts, Asker asker);
    // Records the answers that have come, waiting for them within what is left of the poll's
    // share.
    void takeAnswers();
    // Whether some refused or held-back cut may be due for another try.
    bool anyToRetry() const;
    // Whether the cut of this blocked connection is to be tried again now.
    bool due(const platform::MibTcpRow& row) const;
    // Forgets the connections that are not in `listed` (and have no cut in flight).
    void keepOnly(const std::vector<platform::MibTcpRow>& listed);
    size_t inFlight() const { return m_inFlight; }

private:
    struct Key {
        quint64 addresses = 0;
        quint64 portsAndFamily = 0;
        quint64 cookie = 0;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const;
    };
    struct Record {
        ConnectionTexts texts;
        bool inFlight = false;
        bool ruleWaits = false;   // the rule check's record follows the answer
        int menuWaits = 0;        // so many of the menu's records do
        bool heldBack = false;    // not sent: too many in flight
        bool refused = false;     // the last answer was a refusal
        bool failureLogged = false;
        qint64 lastTry = 0;
    };
    static Key keyOf(const platform::MibTcpRow& row);
    void finish(Record& r, platform::CutResult result);
    void wait(Record& r, Asker asker);

    platform::TcpTable& m_table;
    LogWriter m_writeLog;
    std::unordered_map<Key, Record, KeyHash> m_records;
    size_t m_inFlight = 0;
};
