/*
 * Builds a list of network interfaces as MIB-style rows, with attributes, status and traffic
 * counters. read() first asks the link-table dump callback, if one is given, and parses the
 * netlink answer. Otherwise, or when that fails, it lists the sysfs folders under m_root and reads
 * each interface's attribute files. Attributes are kept in m_cache between readings, while
 * counters come fresh each time from the /proc/net/dev text or, failing that, the statistics
 * folder. The generation of the optional change source, compared with m_listedAt, decides whether
 * a reading may reuse the cache. fillRows then sorts the rows by index and name.
 */
#include "platform/linux/linuxiftable.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

// Raw syscalls on purpose: a reading opens about twenty small files per interface and runs
// several times a second, so every layer above open/read/close shows up in the profile.
ssize_t readSmall(int dirFd, const char* name, char* buf, size_t cap)
{
    // Opened relative to an already open interface folder, so the path is not looked up from the
    // root each time.
    const int fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // A single read: these files are small, and a value longer than cap comes back cut to cap.
    ssize_t n;
    do {
        n = ::read(fd, buf, cap);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    // -1 when the file cannot be opened or read, 0 for an empty file, else the byte count.
    return n;
}

// The file's content without the trailing newline; empty when it cannot be read.
QByteArray readText(int dirFd, const char* name, size_t cap = 64)
{
    char buf[512];
    // The cap is held to the buffer: the default 64 covers address and operstate, and ifalias asks
    // for 300.
    const ssize_t n = readSmall(dirFd, name, buf, std::min(cap, sizeof buf));
    if (n <= 0)
        return {};
    qsizetype len = n;
    // "up\n" becomes "up"; a file of only line ends gives an empty result.
    while (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == '\r'))
        --len;
    return QByteArray(buf, len);
}

// A decimal (or, with base 16, "0x..." hex) number file; `ok` false when missing or not a
// number, as a virtual interface's `speed` answers EINVAL.
qint64 readNumber(int dirFd, const char* name, bool* ok = nullptr, int base = 10)
{
    char buf[32];
    // One byte is kept back for the terminating NUL written after the read.
    const ssize_t n = readSmall(dirFd, name, buf, sizeof buf - 1);
    if (n <= 0) {
        if (ok)
            *ok = false;
        return 0;
    }
    buf[n] = '\0';
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(buf, &end, base);
    // Good when at least one digit was taken and there was no overflow; trailing text such as a
    // newline is ignored. A speed of "-1" parses as good, so callers also check for a positive
    // value.
    const bool good = end != buf && errno == 0;
    if (ok)
        *ok = good;
    return good ? v : 0;
}

quint64 readCounter(int dirFd, const char* name)
{
    const qint64 v = readNumber(dirFd, name);
    // Negative or unreadable values count as 0.
    return v > 0 ? quint64(v) : 0;
}

// The counters that /proc/net/dev and the link table both give.
void setCounters(MibIfRow& r, const NetDevCounters& d)
{
    r.dwInOctets = d.rxBytes;
    r.dwInNUcastPkts = d.rxMulticast;
    // Unicast = all packets minus multicast, floored at 0: 100 packets with 30 multicast give 70,
    // and 30 with 100 give 0.
    r.dwInUcastPkts = d.rxPackets > d.rxMulticast ? d.rxPackets - d.rxMulticast : 0;
    r.dwInDiscards = d.rxDrop;
    r.dwInErrors = d.rxErrs;
    r.dwOutOctets = d.txBytes;
    // No multicast split exists for sending, so every sent packet counts as unicast.
    r.dwOutUcastPkts = d.txPackets;
    r.dwOutDiscards = d.txDrop;
    r.dwOutErrors = d.txErrs;
}

// ARPHRD_* numbers of <linux/if_arp.h> that matter here.
constexpr int kArphrdEther = 1;
constexpr int kArphrdPpp = 512;
constexpr int kArphrdTunnel = 768;
constexpr int kArphrdTunnel6 = 769;
constexpr int kArphrdSit = 776;
constexpr int kArphrdIpGre = 778;
constexpr int kArphrdLoopback = 772;
constexpr int kArphrdNone = 65534;  // tun devices

}  // namespace

// An Ethernet-framed link with a radio counts as 802.11; any type not listed is "other".
quint32 mibIfTypeFromArphrd(int arphrd, bool wireless)
{
    switch (arphrd) {
    case kArphrdEther:
        return wireless ? IF_TYPE_IEEE80211 : IF_TYPE_ETHERNET_CSMACD;
    case kArphrdPpp:
        return IF_TYPE_PPP;
    case kArphrdLoopback:
        return IF_TYPE_SOFTWARE_LOOPBACK;
    case kArphrdTunnel:
    case kArphrdTunnel6:
    case kArphrdSit:
    case kArphrdIpGre:
    case kArphrdNone:
        return IF_TYPE_TUNNEL;
    default:
        return IF_TYPE_OTHER;
    }
}

quint32 mibOperStatusFromLinux(const QByteArray& operstate, bool adminUp)
{
    // An interface set down is non-operational whatever its operstate says.
    if (!adminUp)
        return MIB_IF_OPER_STATUS_NON_OPERATIONAL;
    // Loopback and tun devices report "unknown" while they work.
    if (operstate == "up" || operstate == "unknown")
        return MIB_IF_OPER_STATUS_OPERATIONAL;
    if (operstate == "dormant")
        return MIB_IF_OPER_STATUS_CONNECTING;
    if (operstate == "down" || operstate == "lowerlayerdown" || operstate == "notpresent")
        return MIB_IF_OPER_STATUS_DISCONNECTED;
    // "testing" and any unknown word end here.
    return MIB_IF_OPER_STATUS_NON_OPERATIONAL;
}

// Parses colon-separated hex groups of one or two digits: "aa:bb:cc:dd:ee:ff" returns 6. The
// length counts every group, but only the first 8 bytes are stored, so a 20-group address returns
// 20 and keeps 8. On a failed parse it returns 0, and out may still hold bytes stored before the
// bad group.
quint32 parseHardwareAddress(const QByteArray& text, std::array<quint8, 8>& out)
{
    out.fill(0);
    quint32 len = 0;
    int digits = 0;
    unsigned cur = 0;
    for (const char ch : text) {
        int d;
        if (ch >= '0' && ch <= '9')
            d = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            d = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            d = ch - 'A' + 10;
        else if (ch == ':') {
            // An empty group, as in "aa::bb", fails.
            if (digits == 0)
                return 0;
            if (len < out.size())
                out[len] = quint8(cur);
            ++len;
            digits = 0;
            cur = 0;
            continue;
        } else {
            return 0;
        }
        // A third digit in one group, as in "abc", fails.
        if (++digits > 2)
            return 0;
        cur = cur * 16 + unsigned(d);
    }
    if (digits == 0)
        return 0;  // empty, or a trailing ':'
    if (len < out.size())
        out[len] = quint8(cur);
    return len + 1;
}

// Each line after the two headers reads "name: " then 16 numbers: 8 receive fields (bytes,
// packets, errs, drop, fifo, frame, compressed, multicast), then 8 send fields. Lines with fewer
// numbers or no name are skipped.
void parseProcNetDev(const char* data, qsizetype size, std::vector<NetDevCounters>& out)
{
    out.clear();
    const char* p = data;
    const char* end = data + size;
    int line = 0;
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        const char* lineEnd = nl ? nl : end;
        // The first two lines are column headings.
        if (line++ >= 2) {
            const char* colon = static_cast<const char*>(std::memchr(p, ':', size_t(lineEnd - p)));
            if (colon) {
                const char* n = p;
                // Names are padded with leading spaces.
                while (n < colon && *n == ' ')
                    ++n;
                quint64 f[16] = {};
                int count = 0;
                const char* q = colon + 1;
                while (count < 16) {
                    while (q < lineEnd && *q == ' ')
                        ++q;
                    // A line is only kept if all 16 fields are numbers, so any other text stops
                    // the count short of 16.
                    if (q >= lineEnd || *q < '0' || *q > '9')
                        break;
                    quint64 v = 0;
                    while (q < lineEnd && *q >= '0' && *q <= '9')
                        v = v * 10 + quint64(*q++ - '0');
                    f[count++] = v;
                }
                if (count == 16 && n < colon) {
                    NetDevCounters& c = out.emplace_back();
                    c.name = QByteArray(n, colon - n);
                    c.rxBytes = f[0];
                    c.rxPackets = f[1];
                    c.rxErrs = f[2];
                    c.rxDrop = f[3];
                    c.rxMulticast = f[7];
                    c.txBytes = f[8];
                    c.txPackets = f[9];
                    c.txErrs = f[10];
                    c.txDrop = f[11];
                }
            }
        }
        // A last line with no newline is still parsed.
        if (!nl)
            break;
        p = nl + 1;
    }
}

// Walks the netlink messages of a link dump, keeping each RTM_NEWLINK as a KernelLink. Headers and
// attributes are copied out with memcpy, so nothing depends on how data is aligned.
void parseLinkDump(const char* data, qsizetype size, std::vector<KernelLink>& out)
{
    out.clear();
    qsizetype pos = 0;
    while (size - pos >= qsizetype(sizeof(nlmsghdr))) {
        nlmsghdr h;
        std::memcpy(&h, data + pos, sizeof h);
        // A length shorter than a header or past the buffer stops the walk instead of reading
        // beyond data.
        if (h.nlmsg_len < sizeof h || qsizetype(h.nlmsg_len) > size - pos)
            break;
        const char* msg = data + pos;
        const qsizetype len = h.nlmsg_len;
        // The position moves on before the type check, so skipped messages are stepped over too; a
        // length of 1021 advances 1024.
        pos += NLMSG_ALIGN(h.nlmsg_len);
        const qsizetype head = NLMSG_LENGTH(sizeof(ifinfomsg));
        if (h.nlmsg_type != RTM_NEWLINK || len < head)
            continue;
        ifinfomsg ifi;
        std::memcpy(&ifi, msg + NLMSG_HDRLEN, sizeof ifi);
        KernelLink link;
        link.index = quint32(ifi.ifi_index);
        link.arphrd = ifi.ifi_type;
        link.flags = ifi.ifi_flags;
        // Attributes start after the aligned netlink header plus the ifinfomsg.
        for (qsizetype at = NLMSG_ALIGN(head); len - at >= qsizetype(sizeof(rtattr));) {
            rtattr a;
            std::memcpy(&a, msg + at, sizeof a);
            if (a.rta_len < sizeof a || qsizetype(a.rta_len) > len - at)
                break;
            const char* payload = msg + at + RTA_LENGTH(0);
            // Payload length without the attribute header: an MTU attribute of length 8 carries 4
            // bytes.
            const qsizetype n = qsizetype(a.rta_len) - qsizetype(RTA_LENGTH(0));
            at += RTA_ALIGN(a.rta_len);
            // Texts end with a NUL; a text without one ends with its attribute.
            const auto text = [&] { return QByteArray(payload, qsizetype(qstrnlen(payload, uint(n)))); };
            switch (a.rta_type) {
            case IFLA_IFNAME: link.name = text(); break;
            case IFLA_IFALIAS: link.alias = text(); break;
            // The hardware address is raw bytes, not text.
            case IFLA_ADDRESS: link.address = QByteArray(payload, n); break;
            case IFLA_MTU:
                if (n >= 4)
                    std::memcpy(&link.mtu, payload, 4);
                break;
            case IFLA_OPERSTATE:
                if (n >= 1)
                    link.operstate = quint8(payload[0]);
                break;
            case IFLA_STATS64: {
                // Older kernels send a shorter record; what they lack stays 0.
                rtnl_link_stats64 st{};
                // Only as many bytes as the attribute has are copied.
                std::memcpy(&st, payload, size_t(std::min<qsizetype>(n, sizeof st)));
                NetDevCounters& c = link.counters;
                c.rxBytes = st.rx_bytes;
                c.rxPackets = st.rx_packets;
                c.rxErrs = st.rx_errors;
                c.rxDrop = st.rx_dropped;
                c.rxMulticast = st.multicast;
                c.txBytes = st.tx_bytes;
                c.txPackets = st.tx_packets;
                c.txErrs = st.tx_errors;
                c.txDrop = st.tx_dropped;
                // rx_nohandler is taken only when the record is long enough to contain it.
                if (n >= qsizetype(offsetof(rtnl_link_stats64, rx_nohandler) + sizeof st.rx_nohandler))
                    link.rxNoHandler = st.rx_nohandler;
                link.haveStats = true;
                break;
            }
            default: break;
            }
        }
        // Entries without an index or a name are dropped.
        if (link.index == 0 || link.name.isEmpty())
            continue;
        // The counters carry the name so fillRows can match them against /proc/net/dev by name.
        link.counters.name = link.name;
        out.push_back(std::move(link));
    }
}

// Sends one RTM_GETLINK dump request with sequence 1 on a netlink route socket and appends each
// answer message to buf until NLMSG_DONE. An error reply, an interrupted dump, a cut datagram, a
// bad length or another sequence number gives false and an empty buf.
bool dumpLinkTable(QByteArray& buf)
{
    buf.clear();
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return false;
    struct {
        nlmsghdr h;
        ifinfomsg ifi;
    } req{};
    // The length covers the header and the empty ifinfomsg that asks for every family.
    req.h.nlmsg_len = sizeof req;
    req.h.nlmsg_type = RTM_GETLINK;
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.h.nlmsg_seq = 1;
    req.ifi.ifi_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool ok = ::sendto(fd, &req, sizeof req, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel)
              == ssize_t(sizeof req);
    // The kernel writes the answer while it is received: nothing here waits for anyone.
    alignas(nlmsghdr) char chunk[32768];
    bool done = false;
    while (ok && !done) {
        // MSG_TRUNC: the datagram's whole length, so that one cut short is known as such.
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_TRUNC);
        if (n < 0 && errno == EINTR)
            continue;
        // With MSG_TRUNC a result larger than the buffer means the datagram was cut.
        if (n <= 0 || size_t(n) > sizeof chunk) {
            ok = false;
            break;
        }
        for (ssize_t at = 0; ok && !done && n - at >= ssize_t(sizeof(nlmsghdr));) {
            nlmsghdr h;
            std::memcpy(&h, chunk + at, sizeof h);
            // Messages answering anything but this request end the dump as failed.
            if (h.nlmsg_len < sizeof h || ssize_t(h.nlmsg_len) > n - at || h.nlmsg_seq != req.h.nlmsg_seq) {
                ok = false;
                break;
            }
            if (h.nlmsg_type == NLMSG_DONE)
                done = true;
            else if (h.nlmsg_type == NLMSG_ERROR || (h.nlmsg_flags & NLM_F_DUMP_INTR))
                ok = false;  // a table that changed during the dump is asked again at the next change
            else
                buf.append(chunk + at, qsizetype(std::min<ssize_t>(NLMSG_ALIGN(h.nlmsg_len), n - at)));
            at += ssize_t(NLMSG_ALIGN(h.nlmsg_len));
        }
    }
    ::close(fd);
    // A failed dump never leaves partial data for the parser.
    if (!ok)
        buf.clear();
    return ok;
}

// refreshMs spaces the attribute refreshes of list(); changes may be null, and links may be empty,
// which selects the sysfs path alone.
LinuxIfTable::LinuxIfTable(QByteArray root, QByteArray procNetDev, int refreshMs, NetChanges* changes, LinkDump links)
    : m_root(std::move(root)), m_procNetDev(std::move(procNetDev)), m_refreshMs(refreshMs), m_changes(changes),
      m_links(std::move(links))
{
}

bool LinuxIfTable::readNetDev()
{
    // Cleared first, so a failed read leaves m_dev empty, which list() and fillRows take as "no
    // counters file".
    m_dev.clear();
    const qsizetype used = m_procNetDev.readAll(m_devBuf);
    if (used < 0)
        return false;
    parseProcNetDev(m_devBuf.constData(), used, m_dev);
    return true;
}

// Reads one interface's sysfs attributes into entry.attrs and stamps entry.readAt with the current
// reading. Without a readable ifindex the folder is treated as gone and false is returned.
bool LinuxIfTable::loadAttributes(int rootFd, Cached& entry)
{
    const int ifFd = ::openat(rootFd, entry.name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (ifFd < 0)
        return false;
    bool ok = false;
    const qint64 index = readNumber(ifFd, "ifindex", &ok);
    if (!ok) {
        ::close(ifFd);
        return false;
    }
    MibIfRow& r = entry.attrs;
    r = MibIfRow{};
    r.wszName = QString::fromLocal8Bit(entry.name);
    r.dwIndex = quint32(index);
    const int arphrd = int(readNumber(ifFd, "type"));
    bool wireless = false;
    if (arphrd == kArphrdEther) {
        struct stat st;
        // A wireless or phy80211 entry in the folder marks an Ethernet-type link as a radio.
        wireless = ::fstatat(ifFd, "wireless", &st, 0) == 0 || ::fstatat(ifFd, "phy80211", &st, 0) == 0;
    }
    r.dwType = mibIfTypeFromArphrd(arphrd, wireless);
    r.dwMtu = quint32(readNumber(ifFd, "mtu"));
    bool speedOk = false;
    const qint64 mbits = readNumber(ifFd, "speed", &speedOk);
    // Speed is in Mbit/s: 1000 becomes 1,000,000,000 bit/s; -1 or an unreadable file gives 0.
    r.dwSpeed = speedOk && mbits > 0 ? quint64(mbits) * 1000000u : 0;
    r.dwPhysAddrLen = parseHardwareAddress(readText(ifFd, "address"), r.bPhysAddr);
    // The flags file is hex such as "0x1003"; base 16 accepts the 0x prefix, and bit IFF_UP tells
    // whether the interface is set up.
    const bool adminUp = (readNumber(ifFd, "flags", nullptr, 16) & IFF_UP) != 0;
    r.dwAdminStatus = adminUp ? MIB_IF_ADMIN_STATUS_UP : MIB_IF_ADMIN_STATUS_DOWN;
    r.dwOperStatus = mibOperStatusFromLinux(readText(ifFd, "operstate"), adminUp);
    // Linux keeps no time of the last state change, nor a current output queue length.
    r.dwLastChange = 0;
    r.dwOutQLen = 0;
    // The description is the alias the user gave the interface, else its name.
    QByteArray descr = readText(ifFd, "ifalias", 300);
    if (descr.isEmpty())
        descr = entry.name;
    r.bDescr = std::move(descr);
    r.dwDescrLen = quint32(r.bDescr.size());
    ::close(ifFd);
    entry.readAt = m_reading;
    return true;
}

bool LinuxIfTable::listLinks()
{
    // A dump that a change of the table interrupted is asked once more.
    if (!m_links(m_linkBuf) && !m_links(m_linkBuf))
        return false;
    parseLinkDump(m_linkBuf.constData(), m_linkBuf.size(), m_kernelLinks);
    // If the root cannot be opened, links keep speed 0 and are never counted as wireless.
    const int rootFd = ::open(m_root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The cache is rebuilt whole from the dump, every entry marked as coming from the link table.
    m_cache.clear();
    for (const KernelLink& link : m_kernelLinks) {
        Cached& c = m_cache.emplace_back();
        c.name = link.name;
        c.fromLinks = true;
        c.seen = true;
        c.readAt = m_reading;
        MibIfRow& r = c.attrs;
        r.wszName = QString::fromLocal8Bit(link.name);
        r.dwIndex = link.index;
        r.dwMtu = link.mtu;
        r.dwPhysAddrLen = quint32(link.address.size());
        // At most 8 bytes fit, while the length keeps the full count, as parseHardwareAddress
        // does.
        std::copy_n(link.address.constData(), std::min<qsizetype>(link.address.size(), 8), r.bPhysAddr.begin());
        const bool adminUp = (link.flags & IFF_UP) != 0;
        r.dwAdminStatus = adminUp ? MIB_IF_ADMIN_STATUS_UP : MIB_IF_ADMIN_STATUS_DOWN;
        static const char* const operstates[] = {"unknown", "notpresent", "down", "lowerlayerdown",
                                                 "testing", "dormant", "up"};
        // The kernel's operstate numbers 0 to 6 follow the order of these words; any other value
        // is read as "unknown".
        const int op = link.operstate >= 0 && link.operstate <= 6 ? link.operstate : 0;
        r.dwOperStatus = mibOperStatusFromLinux(QByteArray(operstates[op]), adminUp);
        r.bDescr = link.alias.isEmpty() ? link.name : link.alias;
        r.dwDescrLen = quint32(r.bDescr.size());
        setCounters(r, link.counters);
        r.dwInUnknownProtos = link.rxNoHandler;

        // The link table has no speed, nor a sign of a radio. The sysfs folder of that name
        // tells them when it is this interface, not one of another namespace that sysfs shows.
        bool wireless = false;
        const int ifFd = rootFd < 0 ? -1 : ::openat(rootFd, link.name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (ifFd >= 0) {
            bool ok = false;
            std::array<quint8, 8> sysAddr{};
            const quint32 sysLen = parseHardwareAddress(readText(ifFd, "address"), sysAddr);
            if (readNumber(ifFd, "ifindex", &ok) == qint64(link.index) && ok && sysLen == r.dwPhysAddrLen
                && sysAddr == r.bPhysAddr) {
                bool speedOk = false;
                const qint64 mbits = readNumber(ifFd, "speed", &speedOk);
                r.dwSpeed = speedOk && mbits > 0 ? quint64(mbits) * 1000000u : 0;
                struct stat st;
                wireless = link.arphrd == kArphrdEther
                           && (::fstatat(ifFd, "wireless", &st, 0) == 0 || ::fstatat(ifFd, "phy80211", &st, 0) == 0);
            }
            ::close(ifFd);
        }
        // The type is set last because it needs the wireless test from sysfs.
        r.dwType = mibIfTypeFromArphrd(link.arphrd, wireless);
    }
    if (rootFd >= 0)
        ::close(rootFd);
    // m_listedAt is set by the caller, with the generation read before the dump.
    m_listed = true;
    return true;
}

bool LinuxIfTable::read(std::vector<MibIfRow>& rows)
{
    rows.clear();
    // Counts readings; loadAttributes stamps entries with it, and list() uses it to pick the entry
    // read longest ago.
    ++m_reading;
    if (m_links) {
        // Nothing but the counters changes until the kernel reports a change of a link. Without
        // that report, or without the counters file, the link table is asked at every reading.
        const quint64 g = m_changes ? m_changes->generation() : 0;
        const bool haveDev = readNetDev();
        // A cache built from sysfs is not reused on this path.
        const bool fromLinks = !m_cache.empty() && m_cache.front().fromLinks;
        if (m_changes && haveDev && m_listed && fromLinks && g == m_listedAt) {
            fillRows(rows);
            return true;
        }
        if (listLinks()) {
            m_listedAt = g;
            fillRows(rows);
            return true;
        }
        m_cache.clear();  // this reading lists what sysfs shows
        m_listed = false;
    }
    if (m_changes) {
        // Nothing but the counters changes until the kernel reports a change of a link.
        const quint64 g = m_changes->generation();
        // A new generation, or no listing yet, clears the cache so every attribute is read again.
        if (!m_listed || g != m_listedAt) {
            m_cache.clear();  // every attribute read afresh
            if (!list())
                return false;
            m_listedAt = g;
        } else {
            // Otherwise only counters are new; fillRows uses what this read gives.
            readNetDev();
        }
    } else if (!list()) {
        return false;
    }
    fillRows(rows);
    return true;
}

bool LinuxIfTable::list()
{
    // Stays false if the folder cannot be opened.
    m_listed = false;
    DIR* dir = ::opendir(m_root.constData());
    if (!dir)
        return false;
    const int rootFd = ::dirfd(dir);
    const bool haveDev = readNetDev();

    // An interface that sysfs lists but the counters file does not belongs to another network
    // namespace (sysfs shows the namespace it was mounted in): it is not this process's.
    const auto devOf = [&](QByteArrayView name) {
        return std::find_if(m_dev.begin(), m_dev.end(), [&](const NetDevCounters& d) { return d.name == name; });
    };
    // Entries not found again are removed at the end.
    for (Cached& c : m_cache)
        c.seen = false;
    // Only entries from before this listing are searched; new ones are appended after them.
    const size_t known = m_cache.size();
    while (const dirent* ent = ::readdir(dir)) {
        if (ent->d_name[0] == '.')
            continue;
        const QByteArrayView name(ent->d_name);
        // Without a counters file every folder is taken.
        if (haveDev && devOf(name) == m_dev.end())
            continue;
        auto it = std::find_if(m_cache.begin(), m_cache.begin() + qsizetype(known),
                               [&](const Cached& c) { return c.name == name; });
        if (it != m_cache.begin() + qsizetype(known)) {
            it->seen = true;
            continue;
        }
        // A new interface. One that vanishes between the listing and its reading has no
        // files left and stays out of this reading.
        Cached entry;
        entry.name = name.toByteArray();
        if (loadAttributes(rootFd, entry)) {
            entry.seen = true;
            m_cache.push_back(std::move(entry));
        }
    }
    // Refresh the attributes of the known interface read longest ago.
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const qint64 nowMs = qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    // Due on the first listing or after refreshMs: with 5000 ms, last 10000 and now 14999, nothing
    // is refreshed.
    const bool refreshDue = m_lastRefreshMs < 0 || nowMs - m_lastRefreshMs >= m_refreshMs;
    Cached* oldest = nullptr;
    for (size_t i = 0; i < known && refreshDue; ++i) {
        Cached& c = m_cache[i];
        // The smallest stamp wins, so with three interfaces each is read again every third due
        // interval.
        if (c.seen && c.readAt < m_reading && (!oldest || c.readAt < oldest->readAt))
            oldest = &c;
    }
    if (oldest) {
        m_lastRefreshMs = nowMs;
        // An interface whose folder is gone is dropped.
        if (!loadAttributes(rootFd, *oldest))
            oldest->seen = false;
    }
    // Removes every entry not seen in this listing.
    std::erase_if(m_cache, [](const Cached& c) { return !c.seen; });
    ::closedir(dir);
    m_listed = true;
    return true;
}

void LinuxIfTable::fillRows(std::vector<MibIfRow>& rows)
{
    // Opened lazily, at most once per call.
    int rootFd = -1;  // opened only for an interface the counters file does not list
    // An empty m_dev means the counters file could not be read.
    const bool haveDev = !m_dev.empty();
    const auto devOf = [&](QByteArrayView name) {
        return std::find_if(m_dev.begin(), m_dev.end(), [&](const NetDevCounters& d) { return d.name == name; });
    };
    for (const Cached& c : m_cache) {
        MibIfRow& r = rows.emplace_back(c.attrs);
        const auto dev = haveDev ? devOf(c.name) : m_dev.end();
        // A link the counters file lacks keeps the counters of the link table.
        if (dev == m_dev.end() && c.fromLinks)
            continue;
        // The counters file's figures replace any cached ones.
        if (dev != m_dev.end()) {
            setCounters(r, *dev);
            continue;
        }
        if (rootFd < 0)
            rootFd = ::open(m_root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const QByteArray statPath = c.name + "/statistics";
        const int statFd = ::openat(rootFd, statPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (statFd < 0) {
            // The row just added is removed when its statistics folder no longer exists.
            rows.pop_back();  // gone since the listing
            continue;
        }
        const quint64 rxPackets = readCounter(statFd, "rx_packets");
        const quint64 multicast = readCounter(statFd, "multicast");
        r.dwInOctets = readCounter(statFd, "rx_bytes");
        r.dwInNUcastPkts = multicast;
        r.dwInUcastPkts = rxPackets > multicast ? rxPackets - multicast : 0;
        r.dwInDiscards = readCounter(statFd, "rx_dropped");
        r.dwInErrors = readCounter(statFd, "rx_errors");
        r.dwInUnknownProtos = readCounter(statFd, "rx_nohandler");
        r.dwOutOctets = readCounter(statFd, "tx_bytes");
        r.dwOutUcastPkts = readCounter(statFd, "tx_packets");
        r.dwOutDiscards = readCounter(statFd, "tx_dropped");
        r.dwOutErrors = readCounter(statFd, "tx_errors");
        ::close(statFd);
    }
    if (rootFd >= 0)
        ::close(rootFd);
    // Rows are ordered by interface index, ties by name.
    std::sort(rows.begin(), rows.end(), [](const MibIfRow& a, const MibIfRow& b) {
        return a.dwIndex != b.dwIndex ? a.dwIndex < b.dwIndex : a.wszName < b.wszName;
    });
}

}  // namespace platform
