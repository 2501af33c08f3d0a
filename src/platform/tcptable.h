#pragma once

#include "platform/cutresult.h"

#include <QString>
#include <QtGlobal>

#include <vector>

namespace platform {

// MIB TCP state numbers.
enum MibTcpState : quint32 {
    MIB_TCP_STATE_CLOSED = 1,
    MIB_TCP_STATE_LISTEN = 2,
    MIB_TCP_STATE_SYN_SENT = 3,
    MIB_TCP_STATE_SYN_RCVD = 4,
    MIB_TCP_STATE_ESTAB = 5,
    MIB_TCP_STATE_FIN_WAIT1 = 6,
    MIB_TCP_STATE_FIN_WAIT2 = 7,
    MIB_TCP_STATE_CLOSE_WAIT = 8,
    MIB_TCP_STATE_CLOSING = 9,
    MIB_TCP_STATE_LAST_ACK = 10,
    MIB_TCP_STATE_TIME_WAIT = 11,
    MIB_TCP_STATE_DELETE_TCB = 12,
};

// One row of the TCP table in MIB form: addresses in network byte order, ports in network byte
// order in the low 16 bits. The last two fields are what the kernel needs to find the socket
// again for a cut; callers above the platform layer never look at them.
struct MibTcpRow {
    quint32 dwState = 0;
    quint32 dwLocalAddr = 0;
    quint32 dwLocalPort = 0;
    quint32 dwRemoteAddr = 0;
    quint32 dwRemotePort = 0;
    quint8 family = 2;    // AF_INET, or AF_INET6 for an IPv4-mapped row
    quint64 cookie = 0;   // the kernel's socket cookie; 0 when unknown
    quint32 ifIndex = 0;  // the interface the socket is bound to; 0 for none

    bool operator==(const MibTcpRow&) const = default;
};

// Why connections cannot be cut, and the helper that was to cut them.
struct CutTroubleReport {
    CutTrouble why = CutTrouble::None;
    QString helperPath;
};

// The end of a cut that was Pending: the row as it was handed to cut(), and what became of it
// (Cut, Gone or Refused).
struct CutAnswer {
    MibTcpRow row;
    CutResult result = CutResult::Refused;
};

// The machine's TCP connection table.
class TcpTable {
public:
    virtual ~TcpTable() = default;
    // Reads the whole table into `rows` (replacing its contents, reusing its storage).
    // False, with no rows, when the table cannot be read.
    virtual bool read(std::vector<MibTcpRow>& rows) = 0;
    // Destroys the connection of that row, named by its addresses and ports (and cookie), without
    // reading the table again. Gone when it is not there any more (also when another connection
    // took its addresses and ports, or only a listener has them); Refused when it stays open
    // (no right to cut, no answer). Pending when it was asked of a helper that has not
    // answered yet: its end comes through takeCutAnswers(), once.
    virtual CutResult cut(const MibTcpRow& row) = 0;
    // The ends of Pending cuts that have come since the last call, in the order they were
    // asked. Waits for outstanding answers only within what is left of this poll's share.
    virtual std::vector<CutAnswer> takeCutAnswers() { return {}; }
    // Why connections cannot be cut, once: the first call after the trouble began gives it,
    // every later call None.
    virtual CutTroubleReport takeCutTrouble() { return {}; }
};

}  // namespace platform
