#pragma once

#include "platform/iftable.h"
#include "platform/linux/procfile.h"

#include <QByteArray>

#include <functional>

namespace platform {

// The byte, packet, error and drop counters of one interface as /proc/net/dev lists them.
struct NetDevCounters {
    QByteArray name;
    quint64 rxBytes = 0, rxPackets = 0, rxErrs = 0, rxDrop = 0, rxMulticast = 0;
    quint64 txBytes = 0, txPackets = 0, txErrs = 0, txDrop = 0;
};

// Parses the text of /proc/net/dev (the two heading lines, then one line per interface).
void parseProcNetDev(const char* data, qsizetype size, std::vector<NetDevCounters>& out);

// One link of the kernel's link table, as an RTM_NEWLINK message gives it.
struct KernelLink {
    quint32 index = 0;
    quint16 arphrd = 0;
    quint32 flags = 0;     // IFF_*
    QByteArray name;
    quint32 mtu = 0;
    int operstate = 0;     // IF_OPER_*; 0, unknown, when the message has none
    QByteArray address;    // the hardware address's bytes
    QByteArray alias;
    bool haveStats = false;
    NetDevCounters counters;
    quint64 rxNoHandler = 0;
};

// Parses the messages of a link table dump (RTM_GETLINK), one after the other in `data`;
// anything that is no whole link message is passed over.
void parseLinkDump(const char* data, qsizetype size, std::vector<KernelLink>& out);

// Asks the kernel for the link table of this process's network namespace and puts the
// answer's messages into `buf`. False when it cannot be asked or does not answer whole.
bool dumpLinkTable(QByteArray& buf);
using LinkDump = std::function<bool(QByteArray&)>;

// Reads the interface table, and the counters of all interfaces from one read of
// /proc/net/dev. Rows come in interface index order.
//
// With `links` the interfaces are those of the kernel's link table, which belongs to the
// network namespace the program runs in, whatever sysfs was mounted for; only the speed, and
// whether an Ethernet link is a radio, come from the interface's sysfs folder, when that folder
// is the same interface (same index and address). Where the link table cannot be asked, and
// without `links`, the interfaces are the sub folders of a sysfs net class folder (normally
// /sys/class/net).
//
// Each read reads every counter anew. The slow-moving attributes (type, MTU, speed, address,
// flags, state, alias) take about ten small files per interface, which costs several
// microseconds each on a VM. With `changes` (the kernel's link notifications) the interfaces
// are listed, and all their attributes read, only at the first read and after a change.
// Without it each read lists the interfaces, reads those that first appear, and refreshes the
// attributes of one known interface at a time, in turn, at most once a second, so they are at
// most a few seconds old. Interfaces that /proc/net/dev does not list belong to another network
// namespace and are left out; when /proc/net/dev cannot be read, the counters come from each
// interface's statistics folder.
class LinuxIfTable final : public IfTable {
public:
    // `refreshMs`: the least time between two refreshes of attributes of known interfaces.
    explicit LinuxIfTable(QByteArray root = QByteArrayLiteral("/sys/class/net"),
                          QByteArray procNetDev = QByteArrayLiteral("/proc/net/dev"), int refreshMs = 1000,
                          NetChanges* changes = nullptr, LinkDump links = {});
    bool read(std::vector<MibIfRow>& rows) override;

private:
    struct Cached {
        QByteArray name;
        MibIfRow attrs;  // everything but the counters
        quint64 readAt = 0;  // the reading that last refreshed it
        bool seen = false;
        bool fromLinks = false;  // its counters too, for when /proc/net/dev lacks it
    };
    bool loadAttributes(int rootFd, Cached& entry);
    bool readNetDev();
    bool list();
    bool listLinks();
    void fillRows(std::vector<MibIfRow>& rows);

    QByteArray m_root;
    ProcFile m_procNetDev;
    std::vector<Cached> m_cache;
    std::vector<NetDevCounters> m_dev;
    QByteArray m_devBuf;
    quint64 m_reading = 0;
    int m_refreshMs;
    qint64 m_lastRefreshMs = -1;
    NetChanges* m_changes;
    quint64 m_listedAt = 0;  // the generation of `changes` at the last listing
    bool m_listed = false;
    LinkDump m_links;
    QByteArray m_linkBuf;
    std::vector<KernelLink> m_kernelLinks;
};

// MIB interface type for a Linux ARPHRD_* number; `wireless` for an Ethernet-framed radio.
quint32 mibIfTypeFromArphrd(int arphrd, bool wireless);
// MIB operational status for the text of an interface's `operstate` file.
quint32 mibOperStatusFromLinux(const QByteArray& operstate, bool adminUp);
// Parses a hardware address "00:0c:29:3a:0b:01" into up to 8 bytes; returns its full length.
quint32 parseHardwareAddress(const QByteArray& text, std::array<quint8, 8>& out);

}  // namespace platform
