#include "platform/linux/linuxprocesstable.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>
#include <algorithm>
#include <array>

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr char kDeleted[] = " (deleted)";

int pidfdOpen(qint32 pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

// A pidfd of one thread (Linux 6.9 on), which tells when that thread has ended; -1 without.
int threadPidfdOpen(qint32 tid)
{
    constexpr unsigned kPidfdThread = O_EXCL;
    return int(::syscall(SYS_pidfd_open, tid, kPidfdThread));
}

int pidfdSendSignal(int pidfd, int sig)
{
    return int(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// "1234/stat", "1234/task/1240/stat" and the like, relative to the /proc descriptor.
struct ProcName {
    char buf[64];
    ProcName(qint32 pid, const char* leaf) { std::snprintf(buf, sizeof buf, "%d/%s", int(pid), leaf); }
    ProcName(qint32 pid, qint32 tid, const char* leaf)
    {
        if (tid == pid)
            std::snprintf(buf, sizeof buf, "%d/%s", int(pid), leaf);
        else
            std::snprintf(buf, sizeof buf, "%d/task/%d/%s", int(pid), int(tid), leaf);
    }
    operator const char*() const { return buf; }
};

ssize_t readAll(int fd, char* buf, size_t size)
{
    size_t used = 0;
    while (used < size) {
        const ssize_t n = ::read(fd, buf + used, size - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return used ? ssize_t(used) : -1;
        }
        if (n == 0)
            break;
        used += size_t(n);
    }
    return ssize_t(used);
}

// Reads a small /proc file below `dirFd` into `buf`; the byte count, or -1.
ssize_t readSmall(int dirFd, const char* name, char* buf, size_t size)
{
    const int fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const ssize_t n = readAll(fd, buf, size);
    ::close(fd);
    return n;
}

// Looks at the descriptors without waiting: how many are ready, or -1.
int pollNow(::pollfd* fds, size_t n)
{
    int r;
    do {
        r = ::poll(fds, n, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

bool hasEnded(int pidfd)
{
    ::pollfd p{pidfd, POLLIN, 0};
    return pollNow(&p, 1) != 0;  // readable, or the check itself failed
}

bool parseUnsigned(const char*& p, const char* end, quint64& value)
{
    while (p < end && *p == ' ')
        ++p;
    if (p == end || *p < '0' || *p > '9')
        return false;
    quint64 v = 0;
    while (p < end && *p >= '0' && *p <= '9')
        v = v * 10 + quint64(*p++ - '0');
    value = v;
    return true;
}

const long kPageSize = ::sysconf(_SC_PAGESIZE);

qint64 coarseNowNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

namespace {

bool readStatAt(int procFd, const char* name, char& state, quint64& startTime)
{
    char buf[1024];
    const ssize_t n = readSmall(procFd, name, buf, sizeof buf);
    return n > 0 && parseProcStat(buf, size_t(n), state, startTime);
}

// Calls `each` with every thread id in the task folder of `pid`, until it returns false.
template <typename Each>
bool forEachTask(int procFd, qint32 pid, Each each)
{
    const int taskFd = ::openat(procFd, ProcName(pid, "task"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (taskFd < 0)
        return false;
    DIR* dir = ::fdopendir(taskFd);
    if (!dir) {
        ::close(taskFd);
        return false;
    }
    while (const dirent* d = ::readdir(dir)) {
        char* endp = nullptr;
        const long tid = std::strtol(d->d_name, &endp, 10);
        if (tid > 0 && tid <= 0x7fffffff && !*endp && !each(qint32(tid)))
            break;
    }
    ::closedir(dir);
    return true;
}

}  // namespace

bool listThreads(int procFd, qint32 pid, std::vector<ThreadId>& threads)
{
    threads.clear();
    return forEachTask(procFd, pid, [&](qint32 tid) {
        char state = 0;
        ThreadId t{tid, 0};
        // One that ended meanwhile is not listed.
        if (readStatAt(procFd, ProcName(pid, tid, "stat"), state, t.startTime))
            threads.push_back(t);
        return true;
    });
}

qint32 liveThread(int procFd, qint32 pid)
{
    qint32 live = 0;
    forEachTask(procFd, pid, [&](qint32 tid) {
        char state = 0;
        quint64 start = 0;
        if (readStatAt(procFd, ProcName(pid, tid, "stat"), state, start) && state != 'Z' && state != 'X')
            live = tid;
        return live == 0;
    });
    return live;
}

NiceResult setThreadsNice(int procFd, const ProcessId& id, int pidfd,
                          const std::vector<ThreadId>& threads, int nice, std::vector<ThreadId>& done)
{
    for (const ThreadId& t : threads) {
        if (std::find(done.begin(), done.end(), t) != done.end())
            continue;
        // A pidfd of the thread before it is checked: once the check has shown that its id
        // names that very thread, the pidfd is that thread's, and tells afterwards whether it
        // lived through the call (then the call reached it and nothing else).
        const int threadFd = t.tid == id.pid ? -1 : threadPidfdOpen(t.tid);
        const auto closeThreadFd = [threadFd] {
            if (threadFd >= 0)
                ::close(threadFd);
        };
        // The process runs: its id, and so its task folder, is its own.
        if (pidfd >= 0 && hasEnded(pidfd)) {
            closeThreadFd();
            return NiceResult::Failed;
        }
        // The thread is still the one listed: below that process, with its start time.
        char state = 0;
        quint64 start = 0;
        if (!readStatAt(procFd, ProcName(id.pid, t.tid, "stat"), state, start) || start != t.startTime) {
            closeThreadFd();
            return t.tid == id.pid ? NiceResult::Failed : NiceResult::ThreadLeft;
        }
        const bool set = ::setpriority(PRIO_PROCESS, id_t(t.tid), nice) == 0;
        const int err = errno;
        // Lived through its call: the id named that thread all along. (The main thread's id
        // is held by the process until the whole process has ended.)
        const int heldBy = threadFd >= 0 ? threadFd : t.tid == id.pid ? pidfd : -1;
        const bool outlived = heldBy < 0 || !hasEnded(heldBy);
        closeThreadFd();
        if (!outlived) {
            // It ended about its call. Its id naming another task now: the call may have
            // reached that one.
            quint64 now = 0;
            if (readStatAt(procFd, ProcName(t.tid, "stat"), state, now) && now != t.startTime)
                return NiceResult::Failed;
            return t.tid == id.pid ? NiceResult::Failed : NiceResult::ThreadLeft;
        }
        if (!set) {
            if (err == ESRCH && t.tid != id.pid)
                return NiceResult::ThreadLeft;
            return NiceResult::Failed;
        }
        done.push_back(t);
    }
    return NiceResult::Set;
}

class LinuxOpenProcess;

// The lists (two: the main one and the process window's) that one reading has served.
struct ListsServed {
    std::array<const void*, 4> lists{};
    size_t count = 0;
    bool has(const void* list) const { return std::find(lists.begin(), lists.begin() + count, list) != lists.begin() + count; }
    bool add(const void* list)
    {
        if (count == lists.size())
            return false;
        lists[count++] = list;
        return true;
    }
    void clear() { count = 0; }
};

// What the table shares with the processes it opened: the descriptors they hold, and which
// one is open on each id, so that a second list gets the same one.
struct LinuxProcessTable::State {
    long heldFds = 0;
    qint64 reuseNs = 0;
    qint64 tickNs = 0;
    // The last listing, when it was taken and the lists it has served.
    std::vector<qint32> tickPids;
    bool tickOk = false;
    qint64 tickAt = 0;
    ListsServed tickLists;
    std::function<qint64()> nowNs;
    std::unordered_map<qint32, LinuxOpenProcess*> open;
};

class LinuxOpenProcess final : public OpenProcess,
                               public std::enable_shared_from_this<LinuxOpenProcess> {
public:
    LinuxOpenProcess(int procFd, ProcessId id, qint32 via, ProcessImage image, int pidfd, int statmFd,
                     std::shared_ptr<LinuxProcessTable::State> state)
        : m_procFd(procFd), m_id(id), m_via(via), m_image(std::move(image)), m_pidfd(pidfd),
          m_statmFd(statmFd), m_state(std::move(state))
    {
        m_state->heldFds += (m_pidfd >= 0) + (m_statmFd >= 0);
    }
    ~LinuxOpenProcess() override
    {
        m_state->heldFds -= (m_pidfd >= 0) + (m_statmFd >= 0);
        const auto it = m_state->open.find(m_id.pid);
        if (it != m_state->open.end() && it->second == this)
            m_state->open.erase(it);
        if (m_pidfd >= 0)
            ::close(m_pidfd);
        if (m_statmFd >= 0)
            ::close(m_statmFd);
    }
    const ProcessId& id() const override { return m_id; }
    const ProcessImage& image() const override { return m_image; }
    int pidfd() const { return m_pidfd; }

    bool workingSet(quint64& bytes) override
    {
        // Two lists that refresh within a moment of each other share one reading.
        const qint64 now = m_state->nowNs();
        if (!(m_haveRead && now - m_readAt < m_state->reuseNs))
            readAfresh(now);
        m_readers.clear();
        return served(bytes);
    }

    bool workingSetFor(const void* list, quint64& bytes) override
    {
        const qint64 now = m_state->nowNs();
        if (m_haveRead && now - m_readAt < m_state->tickNs && !m_readers.has(list) && m_readers.add(list))
            return served(bytes);
        readAfresh(now);
        m_readers.clear();
        m_readers.add(list);
        return served(bytes);
    }

private:
    bool served(quint64& bytes) const
    {
        if (m_readOk)
            bytes = m_bytes;
        return m_readOk;
    }

    void readAfresh(qint64 now)
    {
        quint64 pages = 0;
        m_readOk = readStatm(pages);
        if (!m_readOk || pages == 0) {
            // The thread read has ended (its memory reads as none) while the process may run
            // on in its other threads: those are read from now on.
            char state = 0;
            quint64 start = 0;
            const qint32 via = readStatAt(m_procFd, ProcName(m_id.pid, m_via, "stat"), state, start)
                                       && (state == 'Z' || state == 'X')
                                   ? liveThread(m_procFd, m_id.pid)
                                   : 0;
            if (via != 0 && via != m_via && (m_pidfd < 0 || !hasEnded(m_pidfd))) {
                m_via = via;
                if (m_statmFd >= 0) {
                    const int fd = ::openat(m_procFd, ProcName(m_id.pid, via, "statm"), O_RDONLY | O_CLOEXEC);
                    if (fd >= 0)
                        ::close(std::exchange(m_statmFd, fd));
                }
                m_readOk = readStatm(pages);
            }
        }
        m_bytes = pages * quint64(kPageSize);
        m_haveRead = true;
        m_readAt = now;
    }

    bool readStatm(quint64& pages)
    {
        char buf[128];
        ssize_t n;
        if (m_statmFd >= 0) {
            // The file is made afresh by every read from its start.
            do {
                n = ::pread(m_statmFd, buf, sizeof buf, 0);
            } while (n < 0 && errno == EINTR);
        } else {
            n = readSmall(m_procFd, ProcName(m_id.pid, m_via, "statm"), buf, sizeof buf);
        }
        return n > 0 && parseProcStatm(buf, size_t(n), pages);
    }

    int m_procFd;
    ProcessId m_id;
    qint32 m_via;  // the thread whose memory is read: the main one while it runs
    ProcessImage m_image;
    int m_pidfd;
    int m_statmFd;
    std::shared_ptr<LinuxProcessTable::State> m_state;
    bool m_haveRead = false;
    bool m_readOk = false;
    qint64 m_readAt = 0;
    quint64 m_bytes = 0;
    ListsServed m_readers;  // the lists the last reading has served
};

bool parseProcStat(const char* text, size_t len, char& state, quint64& startTime)
{
    // "pid (name) S ppid ...": the name ends at the last ')' and may hold anything else.
    const char* end = text + len;
    const char* close = nullptr;
    for (const char* p = text; p < end; ++p)
        if (*p == ')')
            close = p;
    if (!close || end - close < 3 || close[1] != ' ')
        return false;
    const char* p = close + 2;
    state = *p++;
    // Fields 4 to 21 (some of them signed) are skipped; field 22 is the start time.
    for (int field = 4; field <= 22; ++field) {
        if (p == end || *p != ' ')
            return false;
        ++p;
        if (field == 22)
            return parseUnsigned(p, end, startTime);
        while (p < end && *p != ' ' && *p != '\n')
            ++p;
    }
    return false;
}

bool parseProcStatm(const char* text, size_t len, quint64& residentPages)
{
    const char* p = text;
    const char* end = text + len;
    quint64 size = 0;
    return parseUnsigned(p, end, size) && parseUnsigned(p, end, residentPages);
}

LinuxProcessTable::LinuxProcessTable(int shareReadingsMs, std::function<qint64()> nowNs, int listTickMs)
    : m_state(std::make_shared<State>())
{
    m_state->reuseNs = qint64(shareReadingsMs) * 1000000;
    m_state->tickNs = qint64(listTickMs) * 1000000;
    m_state->nowNs = nowNs ? std::move(nowNs) : std::function<qint64()>(coarseNowNs);
    m_procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Two descriptors a listed process: take the room the hard limit allows (the program
    // waits with poll, never select), and keep half of it free for everything else.
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        const rlim_t want = std::min<rlim_t>(rl.rlim_max, 65536);
        if (want > rl.rlim_cur) {
            rlimit raised = rl;
            raised.rlim_cur = want;
            if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
                rl = raised;
        }
        m_fdBudget = rl.rlim_cur / 2 > 256 ? long(rl.rlim_cur / 2 - 256) : 0;
    }
}

LinuxProcessTable::~LinuxProcessTable()
{
    for (const auto& [pid, memo] : m_noImage)
        if (memo.pidfd >= 0)
            ::close(memo.pidfd);
    if (m_procFd >= 0)
        ::close(m_procFd);
}

bool parseLoadavgTasks(const char* text, size_t len, quint64& tasks, quint64& lastPid)
{
    // "0.10 0.20 0.30 2/345 6789": running/tasks and the id given out last.
    const char* end = text + len;
    const char* p = static_cast<const char*>(std::memchr(text, '/', len));
    if (!p)
        return false;
    ++p;
    return parseUnsigned(p, end, tasks) && parseUnsigned(p, end, lastPid);
}

bool LinuxProcessTable::snapshot(std::vector<qint32>& pids)
{
    // No task made (no id given out) and none reaped (the task count unchanged) since the
    // last listing: the listing would be the same.
    quint64 tasks = 0, lastPid = 0;
    char buf[128];
    const ssize_t got = m_loadavg.readAt(buf, sizeof buf, 0);
    const bool known = got > 0 && parseLoadavgTasks(buf, size_t(got), tasks, lastPid);
    // Nor can a remembered process have left (its id given out again) before it is reaped.
    if (known && m_listed && tasks == m_listedTasks && lastPid == m_listedLastPid) {
        pids = m_listedPids;
        return true;
    }
    m_listed = false;
    pids.clear();
    if (m_procFd < 0 || ::lseek(m_procFd, 0, SEEK_SET) != 0)
        return false;
    ++m_listings;
    m_dents.resize(32768);
    for (;;) {
        const ssize_t n = ::getdents64(m_procFd, m_dents.data(), m_dents.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            pids.clear();
            return false;
        }
        if (n == 0)
            break;
        for (ssize_t off = 0; off < n;) {
            const auto* d = reinterpret_cast<const dirent64*>(m_dents.data() + off);
            off += d->d_reclen;
            const char* name = d->d_name;
            if (*name < '1' || *name > '9')
                continue;
            qint64 v = 0;
            bool digits = true;
            for (const char* c = name; *c; ++c) {
                if (*c < '0' || *c > '9' || v > 0x7fffffff) {
                    digits = false;
                    break;
                }
                v = v * 10 + (*c - '0');
            }
            if (digits && v <= 0x7fffffff)
                pids.push_back(qint32(v));
        }
    }
    if (known) {
        m_listed = true;
        m_listedTasks = tasks;
        m_listedLastPid = lastPid;
        m_listedPids = pids;
    }
    pruneNoImage(pids);
    return true;
}

bool LinuxProcessTable::snapshotFor(const void* list, std::vector<qint32>& pids)
{
    State& s = *m_state;
    const qint64 now = s.nowNs();
    if (s.tickOk && now - s.tickAt < s.tickNs && !s.tickLists.has(list) && s.tickLists.add(list)) {
        pids = s.tickPids;
        return true;
    }
    s.tickOk = snapshot(pids);
    s.tickAt = now;
    s.tickPids = pids;
    s.tickLists.clear();
    s.tickLists.add(list);
    return s.tickOk;
}

void LinuxProcessTable::pruneNoImage(const std::vector<qint32>& listed)
{
    if (m_noImage.empty())
        return;
    m_pollFds.clear();
    m_pollPids.clear();
    for (const auto& [pid, memo] : m_noImage) {
        if (memo.pidfd >= 0) {
            m_pollFds.push_back(::pollfd{memo.pidfd, POLLIN, 0});
            m_pollPids.push_back(pid);
        }
    }
    const int r = m_pollFds.empty() ? 0 : pollNow(m_pollFds.data(), m_pollFds.size());
    for (size_t k = 0; r != 0 && k < m_pollFds.size(); ++k) {
        if (r < 0 || m_pollFds[k].revents) {
            ::close(m_pollFds[k].fd);
            m_state->heldFds -= 1;
            m_noImage.erase(m_pollPids[k]);
        }
    }
    // Those known by their start time leave when their id leaves a fresh listing.
    if (m_noImageByStart) {
        std::vector<qint32> sorted(listed);
        std::sort(sorted.begin(), sorted.end());
        for (auto it = m_noImage.begin(); it != m_noImage.end();) {
            if (it->second.pidfd < 0 && !std::binary_search(sorted.begin(), sorted.end(), it->first)) {
                --m_noImageByStart;
                it = m_noImage.erase(it);
            } else {
                ++it;
            }
        }
    }
}

bool LinuxProcessTable::rememberNoImage(const ProcessId& id, int pidfd, bool keptFromUs)
{
    if (pidfd >= 0 && hasEnded(pidfd))
        return false;
    NoImage memo;
    memo.startTime = id.startTime;
    memo.keptFromUs = keptFromUs;
    memo.askedNs = m_state->nowNs();
    // A pidfd within the budget; past it, or without pidfds, the start time tells.
    if (pidfd >= 0 && m_state->heldFds + 1 <= m_fdBudget) {
        memo.pidfd = pidfd;
        m_state->heldFds += 1;
    } else {
        if (pidfd >= 0)
            ::close(pidfd);
        ++m_noImageByStart;
    }
    m_noImage[id.pid] = memo;
    return true;
}

bool LinuxProcessTable::knownNoImage(qint32 pid)
{
    const auto it = m_noImage.find(pid);
    if (it == m_noImage.end())
        return false;
    NoImage& memo = it->second;
    bool known = true;
    if (memo.pidfd < 0) {
        // Known by its start time only: still that process?
        known = alive(ProcessId{pid, memo.startTime}, -1);
    }
    if (known && memo.keptFromUs) {
        const qint64 now = m_state->nowNs();
        if (now - memo.askedNs >= 1000000000) {
            char target[8];
            ++m_imageReads;
            known = ::readlinkat(m_procFd, ProcName(pid, "exe"), target, sizeof target) < 0
                    && (errno == EACCES || errno == EPERM);
            memo.askedNs = now;
        }
    }
    if (known)
        return true;
    if (memo.pidfd >= 0) {
        ::close(memo.pidfd);
        m_state->heldFds -= 1;
    } else {
        --m_noImageByStart;
    }
    m_noImage.erase(it);
    return false;
}

QString LinuxProcessTable::entryName(qint32 pid)
{
    char buf[64];
    const ssize_t n = readSmall(m_procFd, ProcName(pid, "comm"), buf, sizeof buf);
    if (n <= 0)
        return {};
    QByteArray name(buf, n);
    if (name.endsWith('\n'))
        name.chop(1);
    return QFile::decodeName(name);
}

bool LinuxProcessTable::readStat(qint32 pid, char& state, quint64& startTime)
{
    return readStatAt(m_procFd, ProcName(pid, "stat"), state, startTime);
}

std::shared_ptr<OpenProcess> LinuxProcessTable::open(qint32 pid)
{
    if (pid <= 0 || m_procFd < 0 || knownNoImage(pid))
        return nullptr;
    // Already open for another list, and not ended: the very same process.
    if (const auto it = m_state->open.find(pid); it != m_state->open.end()) {
        LinuxOpenProcess* known = it->second;
        if (known->pidfd() >= 0 && !hasEnded(known->pidfd()))
            return known->shared_from_this();
    }
    // The pidfd first: whatever is read after it while it has not ended is that process's.
    int pidfd = pidfdOpen(pid);
    auto fail = [&pidfd]() -> std::shared_ptr<OpenProcess> {
        if (pidfd >= 0)
            ::close(pidfd);
        return nullptr;
    };
    ProcessId id{pid, 0};
    char state = 0;
    if (!readStat(pid, state, id.startTime) || state == 'X')
        return fail();
    // The thread whose files tell the image and the memory: the main one, or, when that has
    // ended while others run on (the process shows as a zombie then), one of those.
    qint32 via = pid;
    if (state == 'Z') {
        if (pidfd >= 0 && hasEnded(pidfd))
            return fail();
        via = liveThread(m_procFd, pid);
        if (via == 0)
            return fail();
    }

    ProcessImage image;
    QByteArray target(4096 + 64, Qt::Uninitialized);
    ++m_imageReads;
    ssize_t len = ::readlinkat(m_procFd, ProcName(pid, via, "exe"), target.data(), size_t(target.size()));
    if (len < 0) {
        // No image while alive: a kernel thread, which never gets one, or a process that
        // keeps it from us (another user's). Either is remembered, not asked again and again.
        // (A thread read in place of the main one may just have ended: asked again.)
        const int err = errno;
        if (via == pid && (err == ENOENT || err == EACCES || err == EPERM)
            && rememberNoImage(id, pidfd, err != ENOENT))
            pidfd = -1;  // kept, or closed, by the memo
        return fail();
    }
    if (len == target.size()) {  // longer than any path can be
        return fail();
    }
    target.truncate(len);
    // The file itself, through the kernel's link: found even when no path leads to it now.
    struct stat exe;
    const bool haveFile = ::fstatat(m_procFd, ProcName(pid, via, "exe"), &exe, 0) == 0;
    if (haveFile)
        image.file = {quint64(exe.st_dev), quint64(exe.st_ino)};
    if (target.endsWith(kDeleted)) {
        // The kernel marks an unlinked image so, also one that other links keep alive; a file
        // that is really named so is the very file at that path.
        struct stat named;
        const bool same = haveFile && ::lstat(target.constData(), &named) == 0
                          && named.st_dev == exe.st_dev && named.st_ino == exe.st_ino;
        if (!same) {
            target.chop(qsizetype(sizeof kDeleted - 1));
            image.deleted = true;
        }
    }
    image.native = target;
    image.path = QFile::decodeName(target);

    // Beyond the budget a process is read by path, as without a pidfd.
    int statmFd = -1;
    if (m_state->heldFds + 2 <= m_fdBudget)
        statmFd = ::openat(m_procFd, ProcName(pid, via, "statm"), O_RDONLY | O_CLOEXEC);
    // Still running after the statm file was opened: that file is this process's.
    if (pidfd >= 0 && hasEnded(pidfd)) {
        if (statmFd >= 0)
            ::close(statmFd);
        return fail();
    }
    if (statmFd < 0 && pidfd >= 0)
        ::close(std::exchange(pidfd, -1));
    auto opened = std::make_shared<LinuxOpenProcess>(m_procFd, id, via, std::move(image), pidfd,
                                                     statmFd, m_state);
    m_state->open[pid] = opened.get();
    return opened;
}

void LinuxProcessTable::ended(const std::vector<OpenProcess*>& procs, std::vector<char>& out)
{
    out.assign(procs.size(), 0);
    m_pollFds.clear();
    m_pollIndex.clear();
    for (size_t i = 0; i < procs.size(); ++i) {
        const int fd = static_cast<LinuxOpenProcess*>(procs[i])->pidfd();
        if (fd >= 0) {
            m_pollFds.push_back(::pollfd{fd, POLLIN, 0});
            m_pollIndex.push_back(i);
        } else {
            out[i] = !stillActive(procs[i]->id());
        }
    }
    if (m_pollFds.empty())
        return;
    // One look at every pidfd: it turns readable when its process has ended.
    const int r = pollNow(m_pollFds.data(), m_pollFds.size());
    if (r == 0)
        return;
    for (size_t k = 0; k < m_pollFds.size(); ++k)
        if (r < 0 || m_pollFds[k].revents)
            out[m_pollIndex[k]] = 1;
}

bool LinuxProcessTable::stillActive(const ProcessId& id)
{
    return alive(id, -1);
}

bool LinuxProcessTable::alive(const ProcessId& id, int pidfd)
{
    char state = 0;
    quint64 start = 0;
    if (!readStat(id.pid, state, start) || start != id.startTime || state == 'X')
        return false;
    if (state != 'Z')
        return true;
    // Its main thread has ended: the process lives on while any of its threads does.
    if (pidfd >= 0)
        return !hasEnded(pidfd);
    return liveThread(m_procFd, id.pid) != 0;
}

int LinuxProcessTable::openIdentity(const ProcessId& id, bool& pidfdMissing)
{
    pidfdMissing = false;
    if (id.pid <= 0)
        return -1;
    const int pidfd = pidfdOpen(id.pid);
    if (pidfd < 0) {
        pidfdMissing = errno == ENOSYS;
        return -1;
    }
    // Opened first, checked after: when the id holds the same process now, the pidfd is it.
    if (!alive(id, pidfd)) {
        ::close(pidfd);
        return -1;
    }
    return pidfd;
}

bool LinuxProcessTable::terminate(const ProcessId& id, bool force)
{
    const int sig = force ? SIGKILL : SIGTERM;
    bool missing = false;
    const int pidfd = openIdentity(id, missing);
    if (pidfd < 0) {
        // An old kernel: the identity check and the signal cannot be made one step.
        return missing && stillActive(id) && ::kill(id.pid, sig) == 0;
    }
    const bool ok = pidfdSendSignal(pidfd, sig) == 0;
    ::close(pidfd);
    return ok;
}

bool LinuxProcessTable::imageFile(const ProcessId& id, FileId& file)
{
    bool missing = false;
    const int pidfd = openIdentity(id, missing);
    if (pidfd < 0 && !(missing && stillActive(id)))
        return false;
    struct stat st;
    bool ok = m_procFd >= 0 && ::fstatat(m_procFd, ProcName(id.pid, "exe"), &st, 0) == 0;
    if (!ok && m_procFd >= 0) {
        // Its main thread has ended while others run on: the image is theirs as well.
        const qint32 via = liveThread(m_procFd, id.pid);
        ok = via != 0 && ::fstatat(m_procFd, ProcName(id.pid, via, "exe"), &st, 0) == 0;
    }
    // Read while the id still named that process: the file is its own.
    if (pidfd >= 0) {
        if (hasEnded(pidfd))
            ok = false;
        ::close(pidfd);
    } else if (!stillActive(id)) {
        ok = false;
    }
    if (ok)
        file = {quint64(st.st_dev), quint64(st.st_ino)};
    return ok;
}

quint32 LinuxProcessTable::priorityClass(qint32 pid)
{
    if (pid <= 0)
        return 0;
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, id_t(pid));
    if (nice == -1 && errno != 0)
        return 0;
    return priorityClassOfNice(nice);
}

bool LinuxProcessTable::setPriorityClass(const ProcessId& id, quint32 cls)
{
    int nice = 0;
    if (!niceOfPriorityClass(cls, nice))
        return false;
    bool missing = false;
    const int pidfd = openIdentity(id, missing);
    if (pidfd < 0 && !(missing && stillActive(id)))
        return false;
    // The nice value belongs to each thread: the class is the whole process's. Each thread is
    // set by its id, which the thread may leave: it is checked next to its call to be still the
    // one listed, and the work stops at one that is not. Threads that ended meanwhile are left
    // out of a fresh listing.
    bool ok = false;
    std::vector<ThreadId> threads, done;
    for (int listing = 0; listing < 3 && !ok; ++listing) {
        if (!listThreads(m_procFd, id.pid, threads))
            break;
        const NiceResult r = setThreadsNice(m_procFd, id, pidfd, threads, nice, done);
        if (r == NiceResult::Failed)
            break;
        ok = r == NiceResult::Set;
    }
    ok = ok && std::any_of(done.begin(), done.end(), [&](const ThreadId& t) { return t.tid == id.pid; });
    if (pidfd >= 0) {
        // Had the process ended meanwhile, the id could name another one by now.
        if (hasEnded(pidfd))
            ok = false;
        ::close(pidfd);
    }
    return ok;
}

}  // namespace platform
