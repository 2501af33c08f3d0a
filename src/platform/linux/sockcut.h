#pragma once

// The cut of one TCP connection by the kernel (SOCK_DESTROY on NETLINK_SOCK_DIAG), and the
// one-line request that names it. No Qt here: the privileged helper `sorvanta-cut` is built
// from this file alone.

#include "platform/cutresult.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// One connection as the kernel knows it: IPv4 addresses and ports in network byte order. A
// mapped connection lives on an IPv6 socket whose addresses are ::ffff:a.b.c.d.
struct CutTarget {
    bool mapped = false;
    uint32_t localAddr = 0;
    uint16_t localPort = 0;
    uint32_t remoteAddr = 0;
    uint16_t remotePort = 0;
    uint64_t cookie = 0;  // the kernel's socket cookie; 0 when unknown
    // The interface the socket is bound to (SO_BINDTODEVICE), 0 for none: the kernel's exact
    // look-up finds a bound socket only under its interface.
    uint32_t ifIndex = 0;

    bool operator==(const CutTarget&) const = default;
};

// A request is one line: local address, local port, remote address, remote port, cookie and
// interface, separated by single blanks, ended by "\n". Addresses are dotted IPv4 ("a.b.c.d",
// no leading zeros) or both IPv4-mapped ("::ffff:a.b.c.d"); ports 1 to 65535, the cookie
// (0 = unknown) and the interface index (0 = none) are decimal without leading zeros. Nothing
// else is a request.
constexpr size_t kCutRequestMax = 127;  // the longest request line is 90 bytes with its "\n"

// Parses one line without its "\n". False for anything but a well-formed request.
bool parseCutRequest(std::string_view line, CutTarget& target);
// The request line of a target, "\n" included.
std::string formatCutRequest(const CutTarget& target);

// The answers of the helper, one line each.
constexpr std::string_view kCutReady = "ready\n";  // once, at start, when it holds the right
constexpr std::string_view kCutDone = "done\n";
constexpr std::string_view kCutGone = "gone\n";      // the connection was not there any more
constexpr std::string_view kCutFailed = "failed\n";  // it stays: refused, or not a request
// The answer line of a result, and the result of an answer line (without its "\n"; false
// for a line that is no answer).
std::string_view cutAnswer(CutResult result);
bool parseCutAnswer(std::string_view line, CutResult& result);

// Destroys connections through its own netlink socket.
class SockCutter {
public:
    SockCutter() = default;
    ~SockCutter();
    SockCutter(const SockCutter&) = delete;
    SockCutter& operator=(const SockCutter&) = delete;

    // Cut when the connection was destroyed now. Gone when it no longer exists (nor any
    // connection with its addresses, ports and, when known, cookie; a listener on its port is
    // not it). Refused when the kernel would not (no CAP_NET_ADMIN, no destroy support, no
    // answer) or the target names no connection (a port 0). The look-up needs no right, so a
    // process without it still learns whether the connection is there.
    CutResult cut(const CutTarget& target);

    enum class Presence { There, Gone, Unknown };
    // Whether the connection is open, by look-ups that need no right: Gone only when the kernel
    // knows no open connection with its cookie (or, without one, its addresses and ports) at
    // all, whatever interface it is bound to; one closing in TIME_WAIT is gone. Unknown when
    // the kernel could not be asked.
    Presence presence(const CutTarget& target);

private:
    enum class Exact { Found, Missing, Failed };
    // The kernel's exact look-up of the target under its interface; on Found, `cookie` and
    // `state` are the socket's.
    Exact lookUp(const CutTarget& target, uint64_t& cookie, int& state);
    // Searches a dump of the target's family, filtered by its ports, for the target open.
    Presence searchDump(const CutTarget& target);

    bool open();
    void close();
    bool exchange(const void* request, size_t len, uint32_t seq, size_t& got);

    int m_fd = -1;
    uint32_t m_seq = 0;
    alignas(8) char m_buf[16384];  // one answer, or one part of a filtered dump
};

// A netlink socket of `protocol` (NETLINK_SOCK_DIAG) whose receive gives up after a second, so
// a lost answer never hangs the caller; -1 when it cannot be opened.
int openDiagSocket(int protocol);
// Sends one whole request to the kernel.
bool sendToKernel(int fd, const void* msg, size_t len);

// True when this process may cut directly: CAP_NET_ADMIN is in its effective set.
bool haveNetAdmin();

}  // namespace platform
