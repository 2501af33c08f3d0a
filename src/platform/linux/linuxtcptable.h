#pragma once

#include "platform/tcptable.h"

#include <QByteArray>
#include <QString>

namespace platform {

// Reads the TCP table from a NETLINK_SOCK_DIAG dump (IPv4 sockets, and IPv6 sockets whose
// addresses are IPv4-mapped), falling back to /proc/net/tcp and /proc/net/tcp6. Cuts with
// SOCK_DESTROY, which needs CAP_NET_ADMIN.
class LinuxTcpTable final : public TcpTable {
public:
    LinuxTcpTable();
    ~LinuxTcpTable() override;
    bool read(std::vector<MibTcpRow>& rows) override;
    bool cut(const MibTcpRow& row) override;

private:
    int m_fd = -1;
};

// Maps a Linux TCP state (TCP_ESTABLISHED = 1 ... TCP_NEW_SYN_RECV = 12) to the MIB number;
// 0 for a state the MIB has no number for.
quint32 mibStateFromLinux(int linuxState);

// Appends the rows of a buffer of inet_diag netlink messages (one or more recv() results of a
// dump). Returns false when the buffer holds NLMSG_ERROR; sets `done` at NLMSG_DONE.
bool parseInetDiagMessages(const char* data, size_t len, std::vector<MibTcpRow>& rows, bool& done);

// Appends the rows of the text of /proc/net/tcp (`v6` false) or /proc/net/tcp6 (`v6` true).
void parseProcNetTcp(const QByteArray& text, bool v6, std::vector<MibTcpRow>& rows);

}  // namespace platform
