/*
 * Follows each cut from the ask to its log record, keyed by a connection's addresses, ports,
 * family and cookie. cut() either sends the request through the TCP table or holds it back while
 * kMaxInFlight cuts await answers. An immediate answer is recorded at once by finish(); a pending
 * one is recorded when takeAnswers() matches it to its record. due() and anyToRetry() pick the
 * held-back or refused cuts to ask again, and keepOnly() forgets connections gone from the table.
 */
#include "firewall/cuttracker.h"

#include <QElapsedTimer>

#include <unordered_set>

namespace {

// The timer starts on the first call. The values only ever serve as differences, as in due()
// against lastTry.
qint64 monotonicMs()
{
    static QElapsedTimer t = [] {
        QElapsedTimer e;
        e.start();
        return e;
    }();
    return t.elapsed();
}

}  // namespace

CutTracker::CutTracker(platform::TcpTable& table, LogWriter writeLog)
    : clock(monotonicMs), m_table(table), m_writeLog(std::move(writeLog))
{
}

size_t CutTracker::KeyHash::operator()(const Key& k) const
{
    // Each word is multiplied by its own odd constant and the results are xored. The final shift
    // folds high bits down, so the low bits that pick a bucket depend on all three words.
    quint64 h = k.addresses * 0x9E3779B97F4A7C15ull;
    h ^= k.portsAndFamily * 0xC2B2AE3D27D4EB4Full;
    h ^= k.cookie * 0x165667B19E3779F9ull;
    return size_t(h ^ (h >> 29));
}

CutTracker::Key CutTracker::keyOf(const platform::MibTcpRow& row)
{
    // A connection is its addresses, ports and socket: its state may change while it is cut.
    return {quint64(row.dwRemoteAddr) << 32 | row.dwLocalAddr,
            quint64(row.dwRemotePort & 0xffff) << 24 | quint64(row.dwLocalPort & 0xffff) << 8 | row.family,
            row.cookie};
}

void CutTracker::wait(Record& r, Asker asker)
{
    if (asker == Asker::RuleCheck)
        r.ruleWaits = true;
    else
        ++r.menuWaits;
}

platform::CutResult CutTracker::cut(const platform::MibTcpRow& row, const ConnectionTexts& texts,
                                    Asker asker)
{
    // The [] operator creates the record on a first ask. Texts are overwritten on every ask, so
    // the log uses the latest list texts.
    Record& r = m_records[keyOf(row)];
    r.texts = texts;
    wait(r, asker);
    // Only a waiter is added here: the answer of the cut already sent settles this ask too.
    if (r.inFlight)
        return platform::CutResult::Pending;
    if (m_inFlight >= kMaxInFlight) {
        // Sent at a later poll, once answers have made room.
        r.heldBack = true;
        return platform::CutResult::Pending;
    }
    r.heldBack = false;
    r.lastTry = clock();
    const platform::CutResult result = m_table.cut(row);
    // Pending means the answer comes later through takeAnswers(); any other result is final and is
    // recorded now.
    if (result == platform::CutResult::Pending) {
        r.inFlight = true;
        ++m_inFlight;
    } else {
        finish(r, result);
    }
    return result;
}

void CutTracker::finish(Record& r, platform::CutResult result)
{
    // Cut and Gone both count as success: a connection that has already vanished needs no cutting.
    const bool refused = result != platform::CutResult::Cut && result != platform::CutResult::Gone;
    if (r.ruleWaits) {
        // The same failure of the same connection is recorded once, however often it is tried.
        if (!refused)
            m_writeLog(r.texts.RemA, r.texts.RemP, r.texts.LocP, QStringLiteral("已断开连接"));
        else if (!r.failureLogged)
            m_writeLog(r.texts.RemA, r.texts.RemP, r.texts.LocP, QStringLiteral("断开连接失败"));
        // Cleared on success, so a later failure of the same connection is logged again.
        r.failureLogged = refused;
    }
    // Each disconnect the user chose is recorded.
    for (; r.menuWaits > 0; --r.menuWaits)
        m_writeLog(r.texts.RemA, r.texts.RemP, r.texts.LocP,
                   refused ? QStringLiteral("断开连接失败") : QStringLiteral("异常连接中断"));
    r.ruleWaits = false;
    r.refused = refused;
}

void CutTracker::takeAnswers()
{
    if (m_inFlight == 0)
        return;
    for (const platform::CutAnswer& a : m_table.takeCutAnswers()) {
        const auto it = m_records.find(keyOf(a.row));
        // Answers for records that are unknown or not in flight are skipped without touching the
        // count.
        if (it == m_records.end() || !it->second.inFlight)
            continue;
        it->second.inFlight = false;
        --m_inFlight;
        finish(it->second, a.result);
    }
}

bool CutTracker::anyToRetry() const
{
    for (const auto& [key, r] : m_records) {
        if (!r.inFlight && (r.heldBack || r.refused))
            return true;
    }
    return false;
}

bool CutTracker::due(const platform::MibTcpRow& row) const
{
    const auto it = m_records.find(keyOf(row));
    if (it == m_records.end() || it->second.inFlight)
        return false;
    const Record& r = it->second;
    // A held-back cut is due at once, a refused one after kRetryMs since its last send. For
    // example, refused after a send at 1000 ms, it is due again from 1750 ms.
    return r.heldBack || (r.refused && clock() - r.lastTry >= kRetryMs);
}

void CutTracker::keepOnly(const std::vector<platform::MibTcpRow>& listed)
{
    if (m_records.empty())
        return;
    std::unordered_set<Key, KeyHash> present;
    present.reserve(listed.size());
    for (const platform::MibTcpRow& row : listed)
        present.insert(keyOf(row));
    // In-flight records stay even when their row is absent, so their answer still finds them and
    // lowers m_inFlight.
    std::erase_if(m_records, [&present](const auto& entry) {
        return !entry.second.inFlight && !present.contains(entry.first);
    });
}
