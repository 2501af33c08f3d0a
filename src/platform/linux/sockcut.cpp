/*
 * Parses and formats the one-line cut request, and destroys one TCP connection through
 * NETLINK_SOCK_DIAG. Both cut and presence start with the kernel's exact look-up (lookUp), which
 * yields the socket's cookie and state. When that misses, searchDump walks a port-filtered dump,
 * so a socket bound under another interface still counts as there. cut then sends SOCK_DESTROY
 * naming the cookie it found, and on ENOENT asks presence again to tell Gone from Refused. All
 * requests share one lazily opened socket with a per-request sequence number, and any failed or
 * malformed exchange closes that socket so that no later request reads a leftover answer.
 */
#include "platform/linux/sockcut.h"

#include <linux/capability.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// The IPv4-mapped prefix: parseAddress strips it and appendAddress puts it back, so a formatted
// request parses to the same target.
constexpr std::string_view kMappedPrefix = "::ffff:";
// The kernel's TCP state numbers as inet_diag reports them; searchDump also uses them as bit
// positions in its state mask.
constexpr int kLinuxTimeWait = 6;
constexpr int kLinuxClose = 7;
constexpr int kLinuxListen = 10;

// An open connection: neither listening nor closed (a socket in TIME_WAIT keeps the cookie of
// the connection that closed).
bool isOpenState(int state)
{
    return state != kLinuxListen && state != kLinuxTimeWait && state != kLinuxClose;
}

// A decimal number without sign, blanks or leading zeros, at most `max`.
bool parseDecimal(std::string_view s, uint64_t max, uint64_t& value)
{
    // Twenty digits is the length of UINT64_MAX, so a longer string cannot fit; "0" alone is
    // allowed, but "07" is not.
    if (s.empty() || s.size() > 20 || (s.size() > 1 && s[0] == '0'))
        return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t d = uint64_t(c - '0');
        // The overflow test runs before multiplying. With max 255, after "25": a digit 6 gives
        // (255-6)/10 = 24, and 25 > 24 rejects "256"; a digit 5 gives 250/10 = 25, which accepts
        // 255.
        if (v > (max - d) / 10)
            return false;
        v = v * 10 + d;
    }
    value = v;
    return true;
}

// "a.b.c.d" into network byte order.
bool parseDotted(std::string_view s, uint32_t& addr)
{
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) {
        // The last part runs to the end of the string, so "1.2.3.4.5" leaves "4.5" there, which
        // parseDecimal rejects as a non-digit.
        const size_t dot = i < 3 ? s.find('.') : s.size();
        if (dot == std::string_view::npos)
            return false;
        uint64_t v = 0;
        if (!parseDecimal(s.substr(0, dot), 255, v))
            return false;
        bytes[i] = uint8_t(v);
        s.remove_prefix(i < 3 ? dot + 1 : dot);
    }
    // The bytes keep their text order, which is network byte order.
    std::memcpy(&addr, bytes, sizeof addr);
    return true;
}

bool parseAddress(std::string_view s, bool& mapped, uint32_t& addr)
{
    // Each address records its own prefix; parseCutRequest then requires the local and the remote
    // address to agree.
    mapped = s.starts_with(kMappedPrefix);
    if (mapped)
        s.remove_prefix(kMappedPrefix.size());
    return parseDotted(s, addr);
}

bool parsePort(std::string_view s, uint16_t& port)
{
    uint64_t v = 0;
    // Port 0 names no connection; the port is stored in network order to match the inet_diag
    // fields.
    if (!parseDecimal(s, 65535, v) || v == 0)
        return false;
    port = htons(uint16_t(v));
    return true;
}

void appendAddress(std::string& out, bool mapped, uint32_t addr)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = addr;
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    if (mapped)
        out += kMappedPrefix;
    out += text;
}

struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 request;
};

void fillRequest(DiagRequest& req, uint16_t type, uint16_t flags, uint32_t seq, const CutTarget& t)
{
    // Zeroing leaves the unused words of idiag_src and idiag_dst at zero, which both the plain and
    // the mapped layouts rely on.
    std::memset(&req, 0, sizeof req);
    req.header.nlmsg_len = sizeof req;
    req.header.nlmsg_type = type;
    req.header.nlmsg_flags = flags;
    req.header.nlmsg_seq = seq;
    req.request.sdiag_family = t.mapped ? AF_INET6 : AF_INET;
    req.request.sdiag_protocol = IPPROTO_TCP;
    // All states are asked for; lookUp itself rejects a listener and judges the state it gets
    // back.
    req.request.idiag_states = ~0u;
    inet_diag_sockid& id = req.request.id;
    id.idiag_sport = t.localPort;
    id.idiag_dport = t.remotePort;
    if (t.mapped) {
        // A mapped address as four 32-bit words: two zero words, then 0x0000ffff, then the IPv4
        // address.
        id.idiag_src[2] = id.idiag_dst[2] = htonl(0x0000ffffu);
        id.idiag_src[3] = t.localAddr;
        id.idiag_dst[3] = t.remoteAddr;
    } else {
        id.idiag_src[0] = t.localAddr;
        id.idiag_dst[0] = t.remoteAddr;
    }
    id.idiag_if = t.ifIndex;
    // No cookie: the kernel matches by addresses, ports and interface alone. cut puts the found
    // cookie in before destroying.
    id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
}

// The error number of an NLMSG_ERROR message (negative; 0 for an acknowledgement), or -EIO
// when the message is too short to hold one.
int errorOf(const char* msg, size_t len)
{
    if (len < NLMSG_LENGTH(sizeof(nlmsgerr)))
        return -EIO;
    nlmsgerr err;
    std::memcpy(&err, msg + NLMSG_HDRLEN, sizeof err);
    return err.error;
}

uint64_t cookieOf(const inet_diag_sockid& id)
{
    // The cookie's low half is word 0; cut splits it the same way when it names the socket.
    return uint64_t(id.idiag_cookie[0]) | (uint64_t(id.idiag_cookie[1]) << 32);
}

}  // namespace

bool parseCutRequest(std::string_view line, CutTarget& target)
{
    // The length cap is checked before any splitting.
    if (line.size() > kCutRequestMax)
        return false;
    constexpr int kFields = 6;
    std::string_view fields[kFields];
    for (int i = 0; i < kFields; ++i) {
        // The first five fields end at a blank and the last runs to the end. An extra blank
        // therefore lands in the last field, and a doubled blank makes an empty field;
        // parseDecimal rejects both.
        const size_t blank = i < kFields - 1 ? line.find(' ') : line.size();
        if (blank == std::string_view::npos)
            return false;
        fields[i] = line.substr(0, blank);
        line.remove_prefix(i < kFields - 1 ? blank + 1 : blank);
    }
    CutTarget t;
    bool remoteMapped = false;
    uint64_t cookie = 0, ifIndex = 0;
    if (!parseAddress(fields[0], t.mapped, t.localAddr) || !parsePort(fields[1], t.localPort)
        || !parseAddress(fields[2], remoteMapped, t.remoteAddr) || !parsePort(fields[3], t.remotePort)
        || !parseDecimal(fields[4], UINT64_MAX, cookie) || !parseDecimal(fields[5], INT32_MAX, ifIndex)
        || remoteMapped != t.mapped)
        return false;
    t.cookie = cookie;
    t.ifIndex = uint32_t(ifIndex);
    target = t;
    return true;
}

std::string formatCutRequest(const CutTarget& t)
{
    std::string out;
    out.reserve(80);
    appendAddress(out, t.mapped, t.localAddr);
    out += ' ';
    // Ports are written in host order, as decimal text.
    out += std::to_string(ntohs(t.localPort));
    out += ' ';
    appendAddress(out, t.mapped, t.remoteAddr);
    out += ' ';
    out += std::to_string(ntohs(t.remotePort));
    out += ' ';
    out += std::to_string(t.cookie);
    out += ' ';
    out += std::to_string(t.ifIndex);
    out += '\n';
    return out;
}

SockCutter::~SockCutter()
{
    close();
}

int openDiagSocket(int protocol)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return -1;
    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

bool sendToKernel(int fd, const void* msg, size_t len)
{
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t n;
    do {
        // A zeroed sockaddr_nl with nl_pid 0 addresses the kernel.
        n = ::sendto(fd, msg, len, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    } while (n < 0 && errno == EINTR);
    // A partial send counts as a failure.
    return n == ssize_t(len);
}

bool SockCutter::open()
{
    // Opened on first use and reused until some failure closes it.
    if (m_fd < 0)
        m_fd = openDiagSocket(NETLINK_SOCK_DIAG);
    return m_fd >= 0;
}

void SockCutter::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// Sends one request and receives the message that answers it into m_buf; `got` is its length.
bool SockCutter::exchange(const void* request, size_t len, uint32_t seq, size_t& got)
{
    if (!sendToKernel(m_fd, request, len)) {
        close();
        return false;
    }
    ssize_t n;
    // An answer left over from a request that timed out has another sequence number.
    for (int stale = 0; stale < 8; ++stale) {
        do {
            n = ::recv(m_fd, m_buf, sizeof m_buf, 0);
        } while (n < 0 && errno == EINTR);
        // This also covers the one-second receive timeout, where recv returns -1.
        if (n < ssize_t(sizeof(nlmsghdr))) {
            close();
            return false;
        }
        nlmsghdr h;
        std::memcpy(&h, m_buf, sizeof h);
        if (h.nlmsg_len < sizeof h || h.nlmsg_len > size_t(n)) {
            close();
            return false;
        }
        if (h.nlmsg_seq == seq) {
            got = h.nlmsg_len;
            return true;
        }
    }
    close();
    return false;
}

SockCutter::Exact SockCutter::lookUp(const CutTarget& t, uint64_t& cookie, int& state)
{
    DiagRequest req;
    size_t got = 0;
    // Each request gets a new sequence number, so a late answer to an earlier one is skipped in
    // exchange.
    fillRequest(req, SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST, ++m_seq, t);
    if (!exchange(&req, sizeof req, req.header.nlmsg_seq, got))
        return Exact::Failed;
    nlmsghdr h;
    std::memcpy(&h, m_buf, sizeof h);
    if (h.nlmsg_type == NLMSG_ERROR)
        return errorOf(m_buf, got) == -ENOENT ? Exact::Missing : Exact::Failed;
    if (h.nlmsg_type != SOCK_DIAG_BY_FAMILY || got < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return Exact::Failed;
    inet_diag_msg m;
    std::memcpy(&m, m_buf + NLMSG_HDRLEN, sizeof m);
    // The kernel's look-up falls back to a listener on the local port when the connection is
    // not there, and a listener is never it.
    const bool same = m.idiag_family == req.request.sdiag_family && m.idiag_state != kLinuxListen
        && m.id.idiag_sport == req.request.id.idiag_sport && m.id.idiag_dport == req.request.id.idiag_dport
        && std::memcmp(m.id.idiag_src, req.request.id.idiag_src, sizeof m.id.idiag_src) == 0
        && std::memcmp(m.id.idiag_dst, req.request.id.idiag_dst, sizeof m.id.idiag_dst) == 0;
    // The cookie and state are filled in before the match test, but callers read them only on
    // Found.
    cookie = cookieOf(m.id);
    state = m.idiag_state;
    // A known cookie must match too, so a newer connection that reuses the same addresses and
    // ports counts as Missing.
    if (!same || (t.cookie != 0 && cookie != t.cookie))
        return Exact::Missing;
    return Exact::Found;
}

SockCutter::Presence SockCutter::searchDump(const CutTarget& t)
{
    // Only sockets with the target's two ports come back: a filter of two port comparisons,
    // each jumping past the end (a rejection) when it fails.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
        nlattr attr;
        inet_diag_bc_op ops[4];
    } req;
    // There is no padding, so nlmsg_len covers exactly the header, the request, the attribute and
    // the 32 bytes of bytecode.
    static_assert(sizeof req == NLMSG_LENGTH(sizeof(inet_diag_req_v2)) + NLA_HDRLEN + 4 * sizeof(inet_diag_bc_op));
    DiagRequest base;
    fillRequest(base, SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST | NLM_F_DUMP, ++m_seq, t);
    std::memset(&req, 0, sizeof req);
    req.header = base.header;
    req.header.nlmsg_len = sizeof req;
    req.request = base.request;
    // The id is zeroed for the dump: the bytecode below matches the ports, and the loop matches
    // the addresses and the cookie.
    std::memset(&req.request.id, 0, sizeof req.request.id);
    // Bits 0 to 12 (0x1FFF), minus bits 0, 6, 7 and 10, give 0x1B3E: only open states are dumped.
    req.request.idiag_states = ((1u << 13) - 1) & ~((1u << kLinuxListen) | (1u << kLinuxTimeWait) | (1u << kLinuxClose) | 1u);
    req.attr.nla_len = NLA_HDRLEN + sizeof req.ops;
    req.attr.nla_type = INET_DIAG_REQ_BYTECODE;
    // Each comparison is 8 bytes followed by 8 bytes holding its port in host order. A match jumps
    // 8 bytes to the next test. A mismatch jumps from offset 0 by 20, or from offset 8 by 12,
    // landing in both cases at 20, past the 16-byte end, which rejects the socket.
    req.ops[0] = {INET_DIAG_BC_S_EQ, 8, 20};
    req.ops[1] = {0, 0, ntohs(t.localPort)};
    req.ops[2] = {INET_DIAG_BC_D_EQ, 8, 12};
    req.ops[3] = {0, 0, ntohs(t.remotePort)};
    if (!sendToKernel(m_fd, &req, sizeof req)) {
        close();
        return Presence::Unknown;
    }
    // This stays Gone unless a matching open socket shows up; the answer is given only at
    // NLMSG_DONE.
    Presence found = Presence::Gone;
    for (;;) {
        iovec iov{m_buf, sizeof m_buf};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        ssize_t n;
        do {
            n = ::recvmsg(m_fd, &msg, 0);
        } while (n < 0 && errno == EINTR);
        // MSG_TRUNC means a message bigger than m_buf lost its tail, so the dump cannot be
        // trusted.
        if (n <= 0 || (msg.msg_flags & MSG_TRUNC)) {
            close();  // the rest of the dump must not answer a later request
            return Presence::Unknown;
        }
        for (size_t off = 0; size_t(n) - off >= sizeof(nlmsghdr);) {
            nlmsghdr h;
            std::memcpy(&h, m_buf + off, sizeof h);
            if (h.nlmsg_len < sizeof h || h.nlmsg_len > size_t(n) - off) {
                close();
                return Presence::Unknown;
            }
            if (h.nlmsg_seq == req.header.nlmsg_seq) {
                if (h.nlmsg_type == NLMSG_ERROR) {
                    close();
                    return Presence::Unknown;
                }
                if (h.nlmsg_type == NLMSG_DONE) {
                    int error = 0;
                    if (h.nlmsg_len >= NLMSG_LENGTH(sizeof error))
                        std::memcpy(&error, m_buf + off + NLMSG_HDRLEN, sizeof error);
                    // NLMSG_DONE carries an error number; a negative one means the dump stopped
                    // short.
                    return error < 0 ? Presence::Unknown : found;
                }
                if (h.nlmsg_type == SOCK_DIAG_BY_FAMILY && h.nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                    inet_diag_msg m;
                    std::memcpy(&m, m_buf + off + NLMSG_HDRLEN, sizeof m);
                    const inet_diag_sockid& want = base.request.id;
                    const bool same = m.idiag_family == base.request.sdiag_family && isOpenState(m.idiag_state)
                        && m.id.idiag_sport == want.idiag_sport && m.id.idiag_dport == want.idiag_dport
                        && std::memcmp(m.id.idiag_src, want.idiag_src, sizeof want.idiag_src) == 0
                        && std::memcmp(m.id.idiag_dst, want.idiag_dst, sizeof want.idiag_dst) == 0;
                    // A cookie of 0 in the target matches any socket cookie.
                    if (same && (t.cookie == 0 || cookieOf(m.id) == t.cookie))
                        found = Presence::There;
                }
            }
            // NLMSG_ALIGN rounds up to the next 4-byte boundary, where the next message in the
            // batch starts.
            off += NLMSG_ALIGN(h.nlmsg_len);
        }
    }
}

SockCutter::Presence SockCutter::presence(const CutTarget& t)
{
    if (t.localPort == 0 || t.remotePort == 0 || !open())
        return Presence::Unknown;
    uint64_t cookie = 0;
    int state = 0;
    switch (lookUp(t, cookie, state)) {
    case Exact::Found:
        // A socket found in TIME_WAIT or CLOSE counts as gone.
        return isOpenState(state) ? Presence::There : Presence::Gone;
    case Exact::Missing:
        // Bound to another interface than the one asked for, it is still there.
        return searchDump(t);
    case Exact::Failed:
        break;
    }
    return Presence::Unknown;
}

CutResult SockCutter::cut(const CutTarget& t)
{
    if (t.localPort == 0 || t.remotePort == 0 || !open())
        return CutResult::Refused;

    // First the exact socket, so that a listener is never cut in its place; a socket the exact
    // look-up misses is gone only when no look-up finds it at all.
    uint64_t cookie = 0;
    int state = 0;
    switch (lookUp(t, cookie, state)) {
    case Exact::Found:
        break;
    case Exact::Missing:
        // A dump hit means the socket is there under another interface than t.ifIndex, which this
        // exact destroy cannot name, so the cut is refused rather than reported gone.
        return searchDump(t) == Presence::Gone ? CutResult::Gone : CutResult::Refused;
    case Exact::Failed:
        return CutResult::Refused;
    }

    // Then that very socket, named by its cookie too: should it have gone meanwhile, the
    // kernel refuses (ENOENT) rather than cut whatever took its place.
    DiagRequest req;
    size_t got = 0;
    fillRequest(req, SOCK_DESTROY, NLM_F_REQUEST | NLM_F_ACK, ++m_seq, t);
    req.request.id.idiag_cookie[0] = uint32_t(cookie);
    req.request.id.idiag_cookie[1] = uint32_t(cookie >> 32);
    if (!exchange(&req, sizeof req, req.header.nlmsg_seq, got))
        return CutResult::Refused;
    nlmsghdr h;
    std::memcpy(&h, m_buf, sizeof h);
    // With NLM_F_ACK, success also comes back as NLMSG_ERROR, with error 0.
    if (h.nlmsg_type != NLMSG_ERROR)
        return CutResult::Refused;
    const int err = errorOf(m_buf, got);
    if (err == 0)
        return CutResult::Cut;
    if (err != -ENOENT)
        return CutResult::Refused;
    CutTarget same = t;
    same.cookie = cookie;
    // Checked under the cookie just found: Gone only when that very socket has gone, even if
    // another one now uses its addresses.
    return presence(same) == Presence::Gone ? CutResult::Gone : CutResult::Refused;
}

std::string_view cutAnswer(CutResult result)
{
    switch (result) {
    case CutResult::Cut:
        return kCutDone;
    case CutResult::Gone:
        return kCutGone;
    case CutResult::Refused:
    // Pending has no line of its own and is answered as failed.
    case CutResult::Pending:  // no answer of the helper's
        break;
    }
    return kCutFailed;
}

bool parseCutAnswer(std::string_view line, CutResult& result)
{
    for (CutResult r : {CutResult::Cut, CutResult::Gone, CutResult::Refused}) {
        const std::string_view answer = cutAnswer(r);
        // Answers are stored with their "\n" but compared without it; kCutReady is not in the
        // list, so "ready" parses as no result.
        if (line == answer.substr(0, answer.size() - 1)) {
            result = r;
            return true;
        }
    }
    return false;
}

bool haveNetAdmin()
{
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // Version 3 fills two 32-bit words; the bit for CAP_NET_ADMIN is tested in its effective word.
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[CAP_NET_ADMIN / 32].effective & (1u << (CAP_NET_ADMIN % 32))) != 0;
}

}  // namespace platform
