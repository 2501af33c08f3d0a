#include "platform/linux/linuxiftable.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

// Raw syscalls on purpose: a reading opens about twenty small files per interface and runs
// several times a second, so every layer above open/read/close shows up in the profile.
ssize_t readSmall(int dirFd, const char* name, char* buf, size_t cap)
{
    const int fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n;
    do {
        n = ::read(fd, buf, cap);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return n;
}

// The file's content without the trailing newline; empty when it cannot be read.
QByteArray readText(int dirFd, const char* name, size_t cap = 64)
{
    char buf[512];
    const ssize_t n = readSmall(dirFd, name, buf, std::min(cap, sizeof buf));
    if (n <= 0)
        return {};
    qsizetype len = n;
    while (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == '\r'))
        --len;
    return QByteArray(buf, len);
}

// A decimal (or, with base 16, "0x..." hex) number file; `ok` false when missing or not a
// number, as a virtual interface's `speed` answers EINVAL.
qint64 readNumber(int dirFd, const char* name, bool* ok = nullptr, int base = 10)
{
    char buf[32];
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
    const bool good = end != buf && errno == 0;
    if (ok)
        *ok = good;
    return good ? v : 0;
}

quint64 readCounter(int dirFd, const char* name)
{
    const qint64 v = readNumber(dirFd, name);
    return v > 0 ? quint64(v) : 0;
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
    if (!adminUp)
        return MIB_IF_OPER_STATUS_NON_OPERATIONAL;
    // Loopback and tun devices report "unknown" while they work.
    if (operstate == "up" || operstate == "unknown")
        return MIB_IF_OPER_STATUS_OPERATIONAL;
    if (operstate == "dormant")
        return MIB_IF_OPER_STATUS_CONNECTING;
    if (operstate == "down" || operstate == "lowerlayerdown" || operstate == "notpresent")
        return MIB_IF_OPER_STATUS_DISCONNECTED;
    return MIB_IF_OPER_STATUS_NON_OPERATIONAL;
}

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

void parseProcNetDev(const char* data, qsizetype size, std::vector<NetDevCounters>& out)
{
    out.clear();
    const char* p = data;
    const char* end = data + size;
    int line = 0;
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        const char* lineEnd = nl ? nl : end;
        if (line++ >= 2) {
            const char* colon = static_cast<const char*>(std::memchr(p, ':', size_t(lineEnd - p)));
            if (colon) {
                const char* n = p;
                while (n < colon && *n == ' ')
                    ++n;
                quint64 f[16] = {};
                int count = 0;
                const char* q = colon + 1;
                while (count < 16) {
                    while (q < lineEnd && *q == ' ')
                        ++q;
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
        if (!nl)
            break;
        p = nl + 1;
    }
}

LinuxIfTable::LinuxIfTable(QByteArray root, QByteArray procNetDev, int refreshMs, NetChanges* changes)
    : m_root(std::move(root)), m_procNetDev(std::move(procNetDev)), m_refreshMs(refreshMs), m_changes(changes)
{
}

bool LinuxIfTable::readNetDev()
{
    m_dev.clear();
    const qsizetype used = m_procNetDev.readAll(m_devBuf);
    if (used < 0)
        return false;
    parseProcNetDev(m_devBuf.constData(), used, m_dev);
    return true;
}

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
        wireless = ::fstatat(ifFd, "wireless", &st, 0) == 0 || ::fstatat(ifFd, "phy80211", &st, 0) == 0;
    }
    r.dwType = mibIfTypeFromArphrd(arphrd, wireless);
    r.dwMtu = quint32(readNumber(ifFd, "mtu"));
    bool speedOk = false;
    const qint64 mbits = readNumber(ifFd, "speed", &speedOk);
    r.dwSpeed = speedOk && mbits > 0 ? quint64(mbits) * 1000000u : 0;
    r.dwPhysAddrLen = parseHardwareAddress(readText(ifFd, "address"), r.bPhysAddr);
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

bool LinuxIfTable::read(std::vector<MibIfRow>& rows)
{
    rows.clear();
    ++m_reading;
    if (m_changes) {
        // Nothing but the counters changes until the kernel reports a change of a link.
        const quint64 g = m_changes->generation();
        if (!m_listed || g != m_listedAt) {
            m_cache.clear();  // every attribute read afresh
            if (!list())
                return false;
            m_listedAt = g;
        } else {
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
    for (Cached& c : m_cache)
        c.seen = false;
    const size_t known = m_cache.size();
    while (const dirent* ent = ::readdir(dir)) {
        if (ent->d_name[0] == '.')
            continue;
        const QByteArrayView name(ent->d_name);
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
    const bool refreshDue = m_lastRefreshMs < 0 || nowMs - m_lastRefreshMs >= m_refreshMs;
    Cached* oldest = nullptr;
    for (size_t i = 0; i < known && refreshDue; ++i) {
        Cached& c = m_cache[i];
        if (c.seen && c.readAt < m_reading && (!oldest || c.readAt < oldest->readAt))
            oldest = &c;
    }
    if (oldest) {
        m_lastRefreshMs = nowMs;
        if (!loadAttributes(rootFd, *oldest))
            oldest->seen = false;
    }
    std::erase_if(m_cache, [](const Cached& c) { return !c.seen; });
    ::closedir(dir);
    m_listed = true;
    return true;
}

void LinuxIfTable::fillRows(std::vector<MibIfRow>& rows)
{
    int rootFd = -1;  // opened only for an interface the counters file does not list
    const bool haveDev = !m_dev.empty();
    const auto devOf = [&](QByteArrayView name) {
        return std::find_if(m_dev.begin(), m_dev.end(), [&](const NetDevCounters& d) { return d.name == name; });
    };
    for (const Cached& c : m_cache) {
        MibIfRow& r = rows.emplace_back(c.attrs);
        const auto dev = haveDev ? devOf(c.name) : m_dev.end();
        if (dev != m_dev.end()) {
            r.dwInOctets = dev->rxBytes;
            r.dwInNUcastPkts = dev->rxMulticast;
            r.dwInUcastPkts = dev->rxPackets > dev->rxMulticast ? dev->rxPackets - dev->rxMulticast : 0;
            r.dwInDiscards = dev->rxDrop;
            r.dwInErrors = dev->rxErrs;
            r.dwOutOctets = dev->txBytes;
            r.dwOutUcastPkts = dev->txPackets;
            r.dwOutDiscards = dev->txDrop;
            r.dwOutErrors = dev->txErrs;
            continue;
        }
        if (rootFd < 0)
            rootFd = ::open(m_root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const QByteArray statPath = c.name + "/statistics";
        const int statFd = ::openat(rootFd, statPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (statFd < 0) {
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
    std::sort(rows.begin(), rows.end(), [](const MibIfRow& a, const MibIfRow& b) {
        return a.dwIndex != b.dwIndex ? a.dwIndex < b.dwIndex : a.wszName < b.wszName;
    });
}

}  // namespace platform
