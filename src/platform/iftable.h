#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>
#include <vector>

namespace platform {

// Interface types as the MIB numbers them (the ones the Linux reader can tell apart).
enum MibIfType : quint32 {
    IF_TYPE_OTHER = 1,
    IF_TYPE_ETHERNET_CSMACD = 6,
    IF_TYPE_PPP = 23,
    IF_TYPE_SOFTWARE_LOOPBACK = 24,
    IF_TYPE_IEEE80211 = 71,
    IF_TYPE_TUNNEL = 131,
};

// Administrative and operational states in MIB numbering.
enum MibIfAdminStatus : quint32 { MIB_IF_ADMIN_STATUS_UP = 1, MIB_IF_ADMIN_STATUS_DOWN = 2 };
enum MibIfOperStatus : quint32 {
    MIB_IF_OPER_STATUS_NON_OPERATIONAL = 0,
    MIB_IF_OPER_STATUS_UNREACHABLE = 1,
    MIB_IF_OPER_STATUS_DISCONNECTED = 2,
    MIB_IF_OPER_STATUS_CONNECTING = 3,
    MIB_IF_OPER_STATUS_CONNECTED = 4,
    MIB_IF_OPER_STATUS_OPERATIONAL = 5,
};

// One row of the interface table with the MIB_IFROW fields. The byte and packet counters are
// 64-bit: Linux counts them so, and a 32-bit count wraps within minutes on a fast link.
struct MibIfRow {
    QString wszName;
    quint32 dwIndex = 0;
    quint32 dwType = IF_TYPE_OTHER;
    quint32 dwMtu = 0;
    quint64 dwSpeed = 0;  // bits per second; 0 when the interface does not say
    quint32 dwPhysAddrLen = 0;
    std::array<quint8, 8> bPhysAddr{};
    quint32 dwAdminStatus = MIB_IF_ADMIN_STATUS_DOWN;
    quint32 dwOperStatus = MIB_IF_OPER_STATUS_NON_OPERATIONAL;
    quint32 dwLastChange = 0;
    quint64 dwInOctets = 0;
    quint64 dwInUcastPkts = 0;
    quint64 dwInNUcastPkts = 0;
    quint64 dwInDiscards = 0;
    quint64 dwInErrors = 0;
    quint64 dwInUnknownProtos = 0;
    quint64 dwOutOctets = 0;
    quint64 dwOutUcastPkts = 0;
    quint64 dwOutNUcastPkts = 0;
    quint64 dwOutDiscards = 0;
    quint64 dwOutErrors = 0;
    quint64 dwOutQLen = 0;
    quint32 dwDescrLen = 0;
    QByteArray bDescr;  // in the system's character set, dwDescrLen bytes
};

// Counts the changes of the machine's network links and addresses, so that what depends on
// them alone is asked again only after one.
class NetChanges {
public:
    virtual ~NetChanges() = default;
    // Grows with every change; grows at every call where changes cannot be followed.
    virtual quint64 generation() = 0;
};

// The changes as the kernel reports them (links and IPv4 addresses), for the whole run.
NetChanges& netChanges();

// The machine's network interface table.
class IfTable {
public:
    virtual ~IfTable() = default;
    // Reads the whole table into `rows` (replacing its contents, reusing its storage).
    // False, with no rows, when the table cannot be read.
    virtual bool read(std::vector<MibIfRow>& rows) = 0;
};

}  // namespace platform
