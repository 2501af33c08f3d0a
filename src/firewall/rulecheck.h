#pragma once

// The firewall's decision for one row of the connection table, without windows: the rule
// check of the main window feeds it the switches it reads from the options dialog, the open
// alerts and lookups of the block entries and the trojan-port list.

#include "platform/registry.h"

#include <QHash>
#include <QString>

#include <array>
#include <functional>

// The open alerts: remote address, remote port and local port of each open alert window, in
// the order they were raised. Room for 1001 entries; nothing is ever written beyond it.
class PendingAlertList {
public:
    static constexpr int Capacity = 1001;

    int AlertCount() const { return m_count; }
    bool isFull() const { return m_count >= Capacity; }

    // Appends an entry; its index, or -1 when the list is full.
    int append(const QString& remA, const QString& remP, const QString& locP);
    // Removes entry `t`, moving the later ones down by one. An index outside the list does
    // nothing.
    void remove(int t);
    // True when some entry has this address, this remote port or this local port.
    bool matches(const QString& remA, const QString& remP, const QString& locP) const;

    const QString& AlertAddr(int k) const { return m_addr[size_t(k)]; }
    const QString& AlertRemotePort(int k) const { return m_remotePort[size_t(k)]; }
    const QString& AlertLocalPort(int k) const { return m_localPort[size_t(k)]; }

    // Grows with every entry added or removed: a verdict reached under another list is stale.
    quint64 version() const { return m_version; }
    // Grows with every entry removed: rows an alert held back are to be judged again.
    quint64 removals() const { return m_removals; }

private:
    // How many entries hold each text: the test of a row is then independent of the number
    // of open alerts.
    static void count(QHash<QString, int>& counts, const QString& text, int delta);

    int m_count = 0;
    quint64 m_version = 0;
    quint64 m_removals = 0;
    QHash<QString, int> m_addrCount;
    QHash<QString, int> m_remotePortCount;
    QHash<QString, int> m_localPortCount;
    std::array<QString, Capacity> m_addr;
    std::array<QString, Capacity> m_remotePort;
    std::array<QString, Capacity> m_localPort;
};

enum class BlockDecision { Leave, Cut, Ask };

// What the check reads besides the row. The lookups are only called when the level needs them.
struct RuleSources {
    // The local-network switch; read once per check.
    std::function<bool()> subnetExempt;
    // The security level (1 high, 2 medium, 3 low); read once per check, after the exemption
    // and the open alerts.
    std::function<int()> level;
    // The data of the block entries named by the address, the remote port, the local port.
    std::function<QString(const QString&)> ipEntry;
    std::function<QString(const QString&)> remotePortEntry;
    std::function<QString(const QString&)> localPortEntry;
    // Whether a port is in the trojan-port list.
    std::function<bool(const QString&)> isTrojan;
};

inline constexpr int kListeningState = 2;

// Decides one row: left alone, cut, or asked about.
BlockDecision decideBlock(const QString& remA, const QString& remP, const QString& locP,
                          int state, const PendingAlertList& pending, const RuleSources& src);

// What a block entry's data means: "1" blocks, "0" allows, anything else is no rule.
enum class RuleMark : quint8 { None, Allow, Block };
RuleMark ruleMark(const QString& data);

// The three block lists held in memory, as the store has them (kept writes included). They
// are read again whenever the store's generation moves: after any write of the program and
// after a change made from outside.
class BlockLists {
public:
    enum List { Ip, RemotePort, LocalPort, ListCount };

    // Reads the lists again when the store has changed since the last read. True when what
    // they hold is now different.
    bool refresh(platform::Registry& reg);
    // Forgets what was read, so that the next refresh reads again.
    void invalidate() { m_loaded = false; }

    // The entry named exactly `name` (upper and lower case differ, as the store's lookup by
    // name does), or None.
    RuleMark mark(List list, const QString& name) const;
    int size(List list) const { return int(m_lists[list].size()); }

private:
    struct Entry {
        QString name;  // as stored
        RuleMark mark = RuleMark::None;
        bool operator==(const Entry&) const = default;
    };
    // Keyed by the name with ASCII letters in lower case, as the store tells names apart.
    std::array<QHash<QString, Entry>, ListCount> m_lists;
    quint64 m_generation = 0;
    bool m_loaded = false;
};

// The settings a rebuild judges with, read once for all its rows.
struct JudgeSettings {
    bool subnetExempt = false;
    int level = 2;
    bool operator==(const JudgeSettings&) const = default;
};

// Decides one row from the lists in memory; `isTrojan` is asked at level 3 only.
BlockDecision judgeRow(const QString& remA, const QString& remP, const QString& locP, int state,
                       const PendingAlertList& pending, const JudgeSettings& settings,
                       const BlockLists& lists, const std::function<bool(const QString&)>& isTrojan);
