#pragma once

// The firewall's decision for one row of the connection table, without windows: the rule
// check of the main window feeds it the switches it reads from the options dialog, the open
// alerts and lookups of the block entries and the trojan-port list.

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

private:
    int m_count = 0;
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
