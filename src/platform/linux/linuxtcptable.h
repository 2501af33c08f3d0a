#pragma once

#include "platform/linux/cuthelperclient.h"
#include "platform/linux/sockcut.h"
#include "platform/tcptable.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <deque>
#include <memory>
#include <unordered_map>
#include <string>
#include <vector>

class TestTcpTableNetns;

namespace platform {

// Reads the TCP table from a NETLINK_SOCK_DIAG dump (IPv4 sockets, and IPv6 sockets whose
// addresses are IPv4-mapped), falling back to /proc/net/tcp and /proc/net/tcp6. One netlink
// socket serves every read.
// Cuts with SOCK_DESTROY, naming the socket by its addresses, ports, cookie and interface,
// without reading the table again. That needs CAP_NET_ADMIN: a process that holds it cuts
// itself; any other hands the cut to the helper `sorvanta-cut` (`helperPath`, empty: beside the
// executable) without waiting (the cut is Pending), believes the helper's "done" or "gone" only
// when its own look-up no longer finds the connection, and says once on standard error, and
// once through takeCutTrouble(), when that helper cannot cut. Between two reads the helper is
// waited for `helperBudgetMs` at most in all.
class LinuxTcpTable final : public TcpTable {
public:
    explicit LinuxTcpTable(std::string helperPath = {},
                           int helperBudgetMs = CutHelperClient::kDefaultBudgetMs,
                           CutHelperClient::Clock clock = {});
    ~LinuxTcpTable() override;
    bool read(std::vector<MibTcpRow>& rows) override;
    CutResult cut(const MibTcpRow& row) override;
    std::vector<CutAnswer> takeCutAnswers() override;
    CutTroubleReport takeCutTrouble() override;

private:
    friend class ::TestTcpTableNetns;  // drives each way of reading

    LinuxTcpTable(const LinuxTcpTable&) = delete;
    LinuxTcpTable& operator=(const LinuxTcpTable&) = delete;

    bool openSocket();
    void closeSocket();
    bool send(const void* msg, size_t len);
    // One recvmsg() into m_buf; the byte count, or -1 (the socket is then closed).
    ssize_t receive();
    bool dump(int family, std::vector<MibTcpRow>& rows);
    bool readProc(const char* path, bool v6, std::vector<MibTcpRow>& rows);
    // Decides, once, who cuts: this process when it holds the right, else the helper, started
    // now so that the first cut does not wait for it.
    void prepareCut();
    void tellIfCannotCut();
    // What became of a cut that the helper answered (or could not be asked): what it said
    // when this process's own look-up agrees.
    CutResult judgeHelper(const CutTarget& target, CutResult said);

    int m_fd = -1;
    int m_protocol;            // NETLINK_SOCK_DIAG
    bool m_singleWalk = true;  // both families in one dump, while the kernel takes that form
    quint32 m_seq = 0;
    std::vector<char> m_buf;   // netlink replies; grows only when the kernel sends more
    std::vector<char> m_text;  // /proc text, for the fallback

    std::string m_helperPath;
    int m_helperBudgetMs;
    CutHelperClient::Clock m_clock;
    std::unique_ptr<SockCutter> m_cutter;  // this process holds the right
    std::unique_ptr<CutHelperClient> m_helper;
    std::unique_ptr<SockCutter> m_unprivileged;  // looks only: the helper's word is checked
    std::unordered_map<unsigned long long, MibTcpRow> m_asked;  // by request, until answered
    std::deque<CutHelperClient::Answer> m_unjudged;  // answers not looked at yet
    bool m_toldCannotCut = false;
    bool m_troubleTaken = false;
};

// The connection a row names, as the kernel's cut takes it.
CutTarget cutTarget(const MibTcpRow& row);

// Maps a Linux TCP state (TCP_ESTABLISHED = 1 ... TCP_NEW_SYN_RECV = 12) to the MIB number;
// 0 for a state the MIB has no number for.
quint32 mibStateFromLinux(int linuxState);

// Appends the rows of a buffer of inet_diag netlink messages (one or more recv() results of a
// dump). Returns false when the buffer holds NLMSG_ERROR, a failed NLMSG_DONE or a message that
// runs past the buffer's end; sets `done` at NLMSG_DONE.
bool parseInetDiagMessages(const char* data, size_t len, std::vector<MibTcpRow>& rows, bool& done);

// Appends the rows of the text of /proc/net/tcp (`v6` false) or /proc/net/tcp6 (`v6` true).
void parseProcNetTcp(const QByteArray& text, bool v6, std::vector<MibTcpRow>& rows);

}  // namespace platform
