#include "platform/linux/linuxtcptable.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// Linux TCP states, as the kernel numbers them in inet_diag messages and /proc/net/tcp.
enum LinuxTcpState {
    kEstablished = 1,
    kSynSent = 2,
    kSynRecv = 3,
    kFinWait1 = 4,
    kFinWait2 = 5,
    kTimeWait = 6,
    kClose = 7,
    kCloseWait = 8,
    kLastAck = 9,
    kListen = 10,
    kClosing = 11,
    kNewSynRecv = 12,
};

// Every connection state, 1 to 12. Bit 13 (bound but never connected nor listening, dumped by
// newer kernels) is left out: such a socket is not a connection.
constexpr quint32 kConnectionStates = ((1u << 13) - 1) & ~1u;

constexpr size_t kInitialBuffer = 64 * 1024;  // the kernel sends at most 32 KiB per dump part
// How long one call may spend checking the helper's answers with look-ups of its own.
constexpr int kJudgeSliceMs = 50;

struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 request;
};

struct LegacyDiagRequest {
    nlmsghdr header;
    inet_diag_req request;
};

bool isMapped(const quint32 a[4])
{
    return a[0] == 0 && a[1] == 0 && a[2] == htonl(0x0000ffffu);
}

bool isUnspecified(const quint32 a[4])
{
    return a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0;
}

// Builds the MIB row of one socket, or returns false when the table does not list it: an IPv6
// socket is listed only when its addresses are IPv4-mapped (a listener's remote may be ::).
bool makeRow(int family, int linuxState, const quint32 local[4], quint16 localPort,
             const quint32 remote[4], quint16 remotePort, quint64 cookie, quint32 ifIndex,
             MibTcpRow& row)
{
    if (family == AF_INET) {
        row.dwLocalAddr = local[0];
        row.dwRemoteAddr = remote[0];
    } else if (family == AF_INET6) {
        if (!isMapped(local))
            return false;
        if (isMapped(remote))
            row.dwRemoteAddr = remote[3];
        else if (linuxState == kListen && isUnspecified(remote))
            row.dwRemoteAddr = 0;
        else
            return false;
        row.dwLocalAddr = local[3];
    } else {
        return false;
    }
    row.dwState = mibStateFromLinux(linuxState);
    row.dwLocalPort = localPort;
    row.dwRemotePort = remotePort;
    row.family = quint8(family);
    row.cookie = cookie;
    row.ifIndex = ifIndex;
    return true;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reads exactly `digits` hex digits at p (bounded by end) into value.
bool parseHex(const char* p, const char* end, int digits, quint32& value)
{
    if (end - p < digits)
        return false;
    quint32 v = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = hexDigit(p[i]);
        if (d < 0)
            return false;
        v = (v << 4) | quint32(d);
    }
    value = v;
    return true;
}

// "ADDR:PORT" as /proc prints it: the address words as the kernel holds them in memory, each
// printed as a 32-bit number (so they read back in network byte order), the port in host order.
bool parseEndpoint(const char* p, const char* end, bool v6, quint32 addr[4], quint16& port)
{
    const int words = v6 ? 4 : 1;
    if (end - p != words * 8 + 5 || p[words * 8] != ':')
        return false;
    addr[0] = addr[1] = addr[2] = addr[3] = 0;
    for (int i = 0; i < words; ++i) {
        if (!parseHex(p + i * 8, end, 8, addr[i]))
            return false;
    }
    quint32 hostPort = 0;
    if (!parseHex(p + words * 8 + 1, end, 4, hostPort))
        return false;
    port = htons(quint16(hostPort));
    return true;
}

}  // namespace

CutTarget cutTarget(const MibTcpRow& row)
{
    CutTarget t;
    t.mapped = row.family == AF_INET6;
    t.localAddr = row.dwLocalAddr;
    t.localPort = quint16(row.dwLocalPort);
    t.remoteAddr = row.dwRemoteAddr;
    t.remotePort = quint16(row.dwRemotePort);
    t.cookie = row.cookie;
    t.ifIndex = row.ifIndex;
    return t;
}

quint32 mibStateFromLinux(int linuxState)
{
    switch (linuxState) {
    case kEstablished: return MIB_TCP_STATE_ESTAB;
    case kSynSent: return MIB_TCP_STATE_SYN_SENT;
    case kSynRecv: return MIB_TCP_STATE_SYN_RCVD;
    case kFinWait1: return MIB_TCP_STATE_FIN_WAIT1;
    case kFinWait2: return MIB_TCP_STATE_FIN_WAIT2;
    case kTimeWait: return MIB_TCP_STATE_TIME_WAIT;
    case kClose: return MIB_TCP_STATE_CLOSED;
    case kCloseWait: return MIB_TCP_STATE_CLOSE_WAIT;
    case kLastAck: return MIB_TCP_STATE_LAST_ACK;
    case kListen: return MIB_TCP_STATE_LISTEN;
    case kClosing: return MIB_TCP_STATE_CLOSING;
    case kNewSynRecv: return MIB_TCP_STATE_SYN_RCVD;
    default: return 0;
    }
}

bool parseInetDiagMessages(const char* data, size_t len, std::vector<MibTcpRow>& rows, bool& done)
{
    if (!data)
        return len == 0;
    size_t off = 0;
    while (len - off >= sizeof(nlmsghdr)) {
        nlmsghdr h;
        std::memcpy(&h, data + off, sizeof h);  // the buffer need not be aligned
        if (h.nlmsg_len < sizeof(nlmsghdr) || h.nlmsg_len > len - off)
            return false;
        const char* payload = data + off + NLMSG_HDRLEN;
        const size_t payloadLen = h.nlmsg_len > NLMSG_HDRLEN ? h.nlmsg_len - NLMSG_HDRLEN : 0;
        if (h.nlmsg_type == NLMSG_ERROR)
            return false;
        if (h.nlmsg_type == NLMSG_DONE) {
            // A dump that failed part way ends with a negative error here.
            int error = 0;
            if (payloadLen >= sizeof error)
                std::memcpy(&error, payload, sizeof error);
            if (error < 0)
                return false;
            done = true;
            return true;
        }
        if ((h.nlmsg_type == SOCK_DIAG_BY_FAMILY || h.nlmsg_type == TCPDIAG_GETSOCK)
            && payloadLen >= sizeof(inet_diag_msg)) {
            inet_diag_msg m;
            std::memcpy(&m, payload, sizeof m);
            MibTcpRow row;
            const quint64 cookie = quint64(m.id.idiag_cookie[0]) | (quint64(m.id.idiag_cookie[1]) << 32);
            if (makeRow(m.idiag_family, m.idiag_state, m.id.idiag_src, m.id.idiag_sport, m.id.idiag_dst,
                        m.id.idiag_dport, cookie, m.id.idiag_if, row))
                rows.push_back(row);
        }
        const size_t step = NLMSG_ALIGN(h.nlmsg_len);
        if (step >= len - off)
            break;
        off += step;
    }
    return true;
}

void parseProcNetTcp(const QByteArray& text, bool v6, std::vector<MibTcpRow>& rows)
{
    const char* p = text.constData();
    const char* const end = p + text.size();
    while (p < end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!eol)
            eol = end;
        // Fields: "sl:" local remote state ...; the header line fails the first test.
        const char* field[4];
        const char* fieldEnd[4];
        int n = 0;
        const char* q = p;
        while (n < 4) {
            while (q < eol && isBlank(*q))
                ++q;
            if (q == eol)
                break;
            field[n] = q;
            while (q < eol && !isBlank(*q))
                ++q;
            fieldEnd[n++] = q;
        }
        p = eol + 1;
        if (n < 4 || fieldEnd[0][-1] != ':')
            continue;
        quint32 local[4], remote[4], state = 0;
        quint16 localPort = 0, remotePort = 0;
        if (!parseEndpoint(field[1], fieldEnd[1], v6, local, localPort)
            || !parseEndpoint(field[2], fieldEnd[2], v6, remote, remotePort)
            || fieldEnd[3] - field[3] != 2 || !parseHex(field[3], fieldEnd[3], 2, state))
            continue;
        MibTcpRow row;
        if (makeRow(v6 ? AF_INET6 : AF_INET, int(state), local, localPort, remote, remotePort, 0, 0, row))
            rows.push_back(row);
    }
}

LinuxTcpTable::LinuxTcpTable(std::string helperPath, int helperBudgetMs, CutHelperClient::Clock clock)
    : m_protocol(NETLINK_SOCK_DIAG)
    , m_helperPath(std::move(helperPath))
    , m_helperBudgetMs(helperBudgetMs)
    , m_clock(std::move(clock))
{
}

LinuxTcpTable::~LinuxTcpTable()
{
    closeSocket();
}

bool LinuxTcpTable::openSocket()
{
    if (m_fd >= 0)
        return true;
    m_fd = openDiagSocket(m_protocol);
    if (m_fd < 0)
        return false;
    if (m_buf.size() < kInitialBuffer)
        m_buf.resize(kInitialBuffer);
    return true;
}

void LinuxTcpTable::closeSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool LinuxTcpTable::send(const void* msg, size_t len)
{
    if (!sendToKernel(m_fd, msg, len)) {
        closeSocket();
        return false;
    }
    return true;
}

ssize_t LinuxTcpTable::receive()
{
    for (;;) {
        iovec iov{m_buf.data(), m_buf.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(m_fd, &msg, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || (msg.msg_flags & MSG_TRUNC)) {
            // A cut-off message is lost: grow for next time and start over on a fresh socket,
            // so no rest of this answer is read as the answer to the next request.
            if (n > 0)
                m_buf.resize(m_buf.size() * 2);
            closeSocket();
            return -1;
        }
        return n;
    }
}

bool LinuxTcpTable::dump(int family, std::vector<MibTcpRow>& rows)
{
    const size_t start = rows.size();
    for (int attempt = 0; attempt < 3; ++attempt) {
        rows.resize(start);
        if (!openSocket())
            return false;
        bool sent;
        if (family == AF_UNSPEC) {
            // The older request form is the only one that dumps both families in one walk.
            LegacyDiagRequest req{};
            req.header.nlmsg_len = sizeof req;
            req.header.nlmsg_type = TCPDIAG_GETSOCK;
            req.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
            req.header.nlmsg_seq = ++m_seq;
            req.request.idiag_family = AF_UNSPEC;
            req.request.idiag_ext = 0;
            req.request.idiag_states = kConnectionStates;
            sent = send(&req, sizeof req);
        } else {
            DiagRequest req{};
            req.header.nlmsg_len = sizeof req;
            req.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
            req.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
            req.header.nlmsg_seq = ++m_seq;
            req.request.sdiag_family = quint8(family);
            req.request.sdiag_protocol = IPPROTO_TCP;
            req.request.idiag_ext = 0;  // no extensions: the table needs none of them
            req.request.idiag_states = kConnectionStates;
            sent = send(&req, sizeof req);
        }
        if (!sent)
            return false;
        bool done = false;
        const size_t bufBefore = m_buf.size();
        while (!done) {
            const ssize_t n = receive();
            if (n < 0)
                break;
            if (!parseInetDiagMessages(m_buf.data(), size_t(n), rows, done)) {
                closeSocket();
                break;
            }
        }
        if (done)
            return true;
        if (m_buf.size() == bufBefore)
            break;  // a real failure, not a buffer that was too small
    }
    rows.resize(start);
    return false;
}

bool LinuxTcpTable::readProc(const char* path, bool v6, std::vector<MibTcpRow>& rows)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (m_text.size() < 64 * 1024)
        m_text.resize(64 * 1024);
    size_t used = 0;
    bool ok = true;
    for (;;) {
        if (used == m_text.size())
            m_text.resize(m_text.size() * 2);
        const ssize_t n = ::read(fd, m_text.data() + used, m_text.size() - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        used += size_t(n);
    }
    ::close(fd);
    if (ok)
        parseProcNetTcp(QByteArray::fromRawData(m_text.data(), qsizetype(used)), v6, rows);
    return ok;
}

bool LinuxTcpTable::read(std::vector<MibTcpRow>& rows)
{
    // The first read comes before any cut: the helper starts, or the lack of the right is told,
    // as the program starts. Every read begins a new poll, with a new budget for the helper.
    if (m_helper) {
        m_helper->newStretch();
        m_helper->service();
        tellIfCannotCut();
    }
    prepareCut();  // the first read's waiting for the helper is this poll's
    rows.clear();
    // Each dump walks the kernel's whole connection hash, whose size follows the machine's
    // memory, not the number of connections: one walk for both families costs half of two.
    if (m_singleWalk && dump(AF_UNSPEC, rows))
        return true;
    rows.clear();
    if (dump(AF_INET, rows)) {
        // The kernel refuses the older request form: ask per family from now on.
        m_singleWalk = false;
        // Without IPv6 in the kernel the second dump fails; the IPv4 rows still stand.
        if (!dump(AF_INET6, rows))
            readProc("/proc/net/tcp6", true, rows);
        return true;
    }
    rows.clear();
    if (!readProc("/proc/net/tcp", false, rows)) {
        rows.clear();
        return false;
    }
    readProc("/proc/net/tcp6", true, rows);
    return true;
}

CutResult LinuxTcpTable::cut(const MibTcpRow& row)
{
    if (row.family != AF_INET && row.family != AF_INET6)
        return CutResult::Refused;
    const CutTarget target = cutTarget(row);

    prepareCut();
    if (m_cutter)
        return m_cutter->cut(target);
    // The answer is taken later, so that the helper works through many requests while the
    // window goes on.
    const unsigned long long id = m_helper->send(target);
    if (id != 0) {
        m_asked.emplace(id, row);
        return CutResult::Pending;
    }
    const CutResult result = judgeHelper(target, CutResult::Refused);
    tellIfCannotCut();
    return result;
}

CutResult LinuxTcpTable::judgeHelper(const CutTarget& target, CutResult said)
{
    // The helper's word is believed only when this process's own look-up, which needs no
    // right, agrees; without an answer that look-up still tells a connection that has gone.
    if (!m_unprivileged)
        m_unprivileged = std::make_unique<SockCutter>();
    const SockCutter::Presence seen = m_unprivileged->presence(target);
    if (seen == SockCutter::Presence::Gone)
        return said == CutResult::Cut ? CutResult::Cut : CutResult::Gone;
    if (seen == SockCutter::Presence::There && said != CutResult::Refused)
        m_helper->contradicted();
    return CutResult::Refused;
}

std::vector<CutAnswer> LinuxTcpTable::takeCutAnswers()
{
    std::vector<CutAnswer> out;
    if (!m_helper)
        return out;
    for (CutHelperClient::Answer& a : m_helper->takeAnswers())
        m_unjudged.push_back(std::move(a));
    // Each answer costs a look-up of this process's own; a flood of them is judged over
    // several polls rather than holding one up.
    const auto start = std::chrono::steady_clock::now();
    while (!m_unjudged.empty()
           && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kJudgeSliceMs)) {
        const CutHelperClient::Answer a = m_unjudged.front();
        m_unjudged.pop_front();
        const auto asked = m_asked.find(a.id);
        if (asked == m_asked.end())
            continue;
        out.push_back({asked->second, judgeHelper(a.target, a.result)});
        m_asked.erase(asked);
    }
    tellIfCannotCut();
    return out;
}

CutTroubleReport LinuxTcpTable::takeCutTrouble()
{
    if (!m_helper || m_troubleTaken || m_helper->trouble() == CutTrouble::None)
        return {};
    m_troubleTaken = true;
    return {m_helper->trouble(), QString::fromStdString(m_helper->helperPath())};
}

void LinuxTcpTable::prepareCut()
{
    if (m_cutter || m_helper)
        return;
    if (haveNetAdmin()) {
        m_cutter = std::make_unique<SockCutter>();
        return;
    }
    m_helper = std::make_unique<CutHelperClient>(m_helperPath, m_helperBudgetMs, m_clock);
    m_helper->start();
    tellIfCannotCut();
}

void LinuxTcpTable::tellIfCannotCut()
{
    const CutTrouble trouble = m_helper->trouble();
    if (trouble == CutTrouble::None || m_toldCannotCut)
        return;
    m_toldCannotCut = true;
    const char* why = "";
    switch (trouble) {
    case CutTrouble::None: break;
    case CutTrouble::Missing: why = "there is no helper"; break;
    case CutTrouble::NotExecutable: why = "the helper cannot be run"; break;
    case CutTrouble::NoRight: why = "the helper does not hold CAP_NET_ADMIN"; break;
    case CutTrouble::NoAnswer: why = "the helper did not answer in time and was stopped"; break;
    case CutTrouble::Broken: why = "the helper's answers are not to be trusted"; break;
    }
    std::fprintf(stderr,
                 "sorvanta: cannot cut connections: this process lacks CAP_NET_ADMIN, and %s: %s "
                 "(sh scripts/run.sh gives it the right, or: sudo setcap cap_net_admin+ep %s)\n",
                 why, m_helper->helperPath().c_str(), m_helper->helperPath().c_str());
}

}  // namespace platform
