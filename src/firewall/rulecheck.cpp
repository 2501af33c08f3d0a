#include "firewall/rulecheck.h"

int PendingAlertList::append(const QString& remA, const QString& remP, const QString& locP)
{
    if (isFull())
        return -1;
    const int k = m_count++;
    m_addr[size_t(k)] = remA;
    m_remotePort[size_t(k)] = remP;
    m_localPort[size_t(k)] = locP;
    return k;
}

void PendingAlertList::remove(int t)
{
    if (t < 0 || t >= m_count)
        return;
    for (int k = t + 1; k < m_count; ++k) {
        m_addr[size_t(k - 1)] = std::move(m_addr[size_t(k)]);
        m_remotePort[size_t(k - 1)] = std::move(m_remotePort[size_t(k)]);
        m_localPort[size_t(k - 1)] = std::move(m_localPort[size_t(k)]);
    }
    --m_count;
    m_addr[size_t(m_count)].clear();
    m_remotePort[size_t(m_count)].clear();
    m_localPort[size_t(m_count)].clear();
}

bool PendingAlertList::matches(const QString& remA, const QString& remP, const QString& locP) const
{
    for (int k = 0; k < m_count; ++k) {
        if (remA == m_addr[size_t(k)] || remP == m_remotePort[size_t(k)]
            || locP == m_localPort[size_t(k)])
            return true;
    }
    return false;
}

BlockDecision decideBlock(const QString& remA, const QString& remP, const QString& locP,
                          int state, const PendingAlertList& pending, const RuleSources& src)
{
    // Only the remote address is tested, and only these two prefixes.
    if (src.subnetExempt() && (remA.startsWith(QLatin1String("192.168")) || remA.startsWith(QLatin1String("10."))))
        return BlockDecision::Leave;

    // While an alert is open, every row sharing its peer or one of its ports waits for it.
    if (pending.matches(remA, remP, locP))
        return BlockDecision::Leave;

    BlockDecision decision = BlockDecision::Leave;
    const int level = src.level();
    if (level == 1 || level == 2) {
        const QString ip = src.ipEntry(remA);
        const QString rp = src.remotePortEntry(remP);
        const QString lp = src.localPortEntry(locP);
        const QLatin1String one("1"), zero("0");
        if (ip == one || rp == one || lp == one) {
            decision = BlockDecision::Cut;
        } else if (level == 1) {
            // Left alone only when every part is allowed.
            if (!(ip == zero && rp == zero && lp == zero))
                decision = BlockDecision::Ask;
        } else {
            // One allowed part is enough.
            if (ip != zero && rp != zero && lp != zero)
                decision = BlockDecision::Ask;
        }
    } else if (level == 3) {
        if (src.isTrojan(locP))
            decision = BlockDecision::Ask;
    }

    if (state == kListeningState)
        return BlockDecision::Leave;
    return decision;
}
