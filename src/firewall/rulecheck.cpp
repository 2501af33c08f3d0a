/*
 * Decides for each connection row whether it is left alone, cut or brought to the user as a
 * question, from the local-network switch, the open alerts, the security level, three block lists
 * and a trojan-port test. PendingAlertList keeps the open alerts in parallel fixed arrays plus one
 * count map per column, so matches needs only hash lookups; append and remove keep those counts in
 * step and bump the version. decideBlock reads the rules through RuleSources, judgeRow through a
 * BlockLists copy that refresh reloads from the registry only when its generation has moved.
 */
#include "firewall/rulecheck.h"

#include "shell/modReg.h"

int PendingAlertList::append(const QString& remA, const QString& remP, const QString& locP)
{
    // A full list returns -1 and changes nothing.
    if (isFull())
        return -1;
    const int k = m_count++;
    m_addr[size_t(k)] = remA;
    m_remotePort[size_t(k)] = remP;
    m_localPort[size_t(k)] = locP;
    count(m_addrCount, remA, 1);
    count(m_remotePortCount, remP, 1);
    count(m_localPortCount, locP, 1);
    // Each change bumps the version, so a reader can tell the list changed since it last looked.
    ++m_version;
    return k;
}

void PendingAlertList::count(QHash<QString, int>& counts, const QString& text, int delta)
{
    // A missing text is added only for a positive delta, and a count reaching 0 is erased, so
    // contains means at least one open alert has that text; with two alerts from one address,
    // removing one still matches the other.
    auto it = counts.find(text);
    if (it == counts.end()) {
        if (delta > 0)
            counts.insert(text, delta);
        return;
    }
    it.value() += delta;
    if (it.value() <= 0)
        counts.erase(it);
}

void PendingAlertList::remove(int t)
{
    if (t < 0 || t >= m_count)
        return;
    count(m_addrCount, m_addr[size_t(t)], -1);
    count(m_remotePortCount, m_remotePort[size_t(t)], -1);
    count(m_localPortCount, m_localPort[size_t(t)], -1);
    ++m_version;
    ++m_removals;
    // Later entries move down one place, so every index after t drops by one: removing 1 from
    // [A,B,C] leaves [A,C] with C at 1.
    for (int k = t + 1; k < m_count; ++k) {
        m_addr[size_t(k - 1)] = std::move(m_addr[size_t(k)]);
        m_remotePort[size_t(k - 1)] = std::move(m_remotePort[size_t(k)]);
        m_localPort[size_t(k - 1)] = std::move(m_localPort[size_t(k)]);
    }
    --m_count;
    // The freed last slot is emptied so it holds no old texts.
    m_addr[size_t(m_count)].clear();
    m_remotePort[size_t(m_count)].clear();
    m_localPort[size_t(m_count)].clear();
}

bool PendingAlertList::matches(const QString& remA, const QString& remP, const QString& locP) const
{
    if (m_count == 0)
        return false;
    return m_addrCount.contains(remA) || m_remotePortCount.contains(remP)
           || m_localPortCount.contains(locP);
}

namespace {

// Only the remote address is tested, and only these two prefixes.
bool exemptAddress(const QString& remA)
{
    return remA.startsWith(QLatin1String("192.168")) || remA.startsWith(QLatin1String("10."));
}

// The decision at levels 1 and 2 from the row's three entries.
BlockDecision byEntries(int level, RuleMark ip, RuleMark rp, RuleMark lp)
{
    using M = RuleMark;
    // A block takes precedence over any allowed part.
    if (ip == M::Block || rp == M::Block || lp == M::Block)
        return BlockDecision::Cut;
    // With the address and local port allowed and the remote port unlisted, level 1 gives Ask and
    // level 2 gives Leave.
    if (level == 1) {
        // Left alone only when every part is allowed.
        return (ip == M::Allow && rp == M::Allow && lp == M::Allow) ? BlockDecision::Leave
                                                                     : BlockDecision::Ask;
    }
    // One allowed part is enough.
    return (ip == M::Allow || rp == M::Allow || lp == M::Allow) ? BlockDecision::Leave
                                                                 : BlockDecision::Ask;
}

// Lowers only ASCII A to Z, and returns the name as it is when it has none, which saves a copy.
QString foldedName(const QString& name)
{
    for (const QChar c : name) {
        if (c.unicode() >= 'A' && c.unicode() <= 'Z') {
            QString out = name;
            for (QChar& d : out) {
                if (d.unicode() >= 'A' && d.unicode() <= 'Z')
                    d = QChar(d.unicode() + 32);
            }
            return out;
        }
    }
    return name;
}

}  // namespace

RuleMark ruleMark(const QString& data)
{
    // Only exactly "1" or "0" count; "", " 1" and "10" give None.
    if (data.size() != 1)
        return RuleMark::None;
    if (data.at(0) == QLatin1Char('1'))
        return RuleMark::Block;
    if (data.at(0) == QLatin1Char('0'))
        return RuleMark::Allow;
    return RuleMark::None;
}

BlockDecision decideBlock(const QString& remA, const QString& remP, const QString& locP,
                          int state, const PendingAlertList& pending, const RuleSources& src)
{
    if (src.subnetExempt() && exemptAddress(remA))
        return BlockDecision::Leave;

    // While an alert is open, every row sharing its peer or one of its ports waits for it.
    if (pending.matches(remA, remP, locP))
        return BlockDecision::Leave;

    BlockDecision decision = BlockDecision::Leave;
    const int level = src.level();
    // A level outside 1 to 3 keeps the decision at Leave.
    if (level == 1 || level == 2) {
        const RuleMark ip = ruleMark(src.ipEntry(remA));
        const RuleMark rp = ruleMark(src.remotePortEntry(remP));
        const RuleMark lp = ruleMark(src.localPortEntry(locP));
        decision = byEntries(level, ip, rp, lp);
    } else if (level == 3) {
        if (src.isTrojan(locP))
            decision = BlockDecision::Ask;
    }

    // Tested after the lookups, yet a listening row still comes out Leave, the same result
    // judgeRow reaches by testing it first.
    if (state == kListeningState)
        return BlockDecision::Leave;
    return decision;
}

BlockDecision judgeRow(const QString& remA, const QString& remP, const QString& locP, int state,
                       const PendingAlertList& pending, const JudgeSettings& settings,
                       const BlockLists& lists, const std::function<bool(const QString&)>& isTrojan)
{
    // A listening row is left alone whatever its entries say.
    if (state == kListeningState)
        return BlockDecision::Leave;
    if (settings.subnetExempt && exemptAddress(remA))
        return BlockDecision::Leave;
    if (pending.matches(remA, remP, locP))
        return BlockDecision::Leave;
    switch (settings.level) {
    case 1:
    case 2:
        return byEntries(settings.level, lists.mark(BlockLists::Ip, remA),
                         lists.mark(BlockLists::RemotePort, remP),
                         lists.mark(BlockLists::LocalPort, locP));
    case 3:
        // An empty trojan test leaves every row at level 3.
        return isTrojan && isTrojan(locP) ? BlockDecision::Ask : BlockDecision::Leave;
    default:
        return BlockDecision::Leave;
    }
}

bool BlockLists::refresh(platform::Registry& reg)
{
    // Nothing is read when the lists are loaded and the registry's generation is unchanged.
    if (m_loaded && reg.generation() == m_generation)
        return false;
    m_generation = reg.generation();
    const QString* keys[ListCount] = {&BlockIpKey, &BlockRemotePortKey, &BlockLocalPortKey};
    // The first load reports a change even when every list is empty.
    bool changed = !m_loaded;
    m_loaded = true;
    for (int l = 0; l < ListCount; ++l) {
        QHash<QString, Entry> fresh;
        const auto values = reg.values(HKEY_LOCAL_MACHINE, *keys[l]);
        fresh.reserve(qsizetype(values.size()));
        for (const auto& v : values)
            fresh.insert(foldedName(v.name), Entry{v.name, ruleMark(RegDataText(v.data))});
        // A list is replaced only when its entries differ, and the result tells whether any list
        // was.
        if (fresh != m_lists[size_t(l)]) {
            m_lists[size_t(l)] = std::move(fresh);
            changed = true;
        }
    }
    return changed;
}

RuleMark BlockLists::mark(List list, const QString& name) const
{
    const auto& entries = m_lists[size_t(list)];
    if (entries.isEmpty())
        return RuleMark::None;
    const auto it = entries.constFind(foldedName(name));
    // The lookup folds case but the stored name must then match exactly, so a stored "Host" is
    // found for "Host" and not for "host".
    if (it == entries.constEnd() || it->name != name)
        return RuleMark::None;
    return it->mark;
}
