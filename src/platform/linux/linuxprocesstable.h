#pragma once

#include "platform/processtable.h"
#include "platform/linux/procfile.h"

#include <QByteArray>

#include <poll.h>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace platform {

// Fields of /proc/<pid>/stat: the state letter and the start time (field 22). The name in
// parentheses may hold blanks and parentheses itself. False when the text is not a stat line.
bool parseProcStat(const char* text, size_t len, char& state, quint64& startTime);
// The task count and the last process id given out, from /proc/loadavg.
bool parseLoadavgTasks(const char* text, size_t len, quint64& tasks, quint64& lastPid);
// The resident pages of /proc/<pid>/statm (its second field). False when there is none.
bool parseProcStatm(const char* text, size_t len, quint64& residentPages);

// One thread of a process: its id and its start time.
struct ThreadId {
    qint32 tid = 0;
    quint64 startTime = 0;
    bool operator==(const ThreadId&) const = default;
};
// The threads of the process `pid` now, read below `procFd` (/proc). False when its task
// folder cannot be read.
bool listThreads(int procFd, qint32 pid, std::vector<ThreadId>& threads);
// A thread of `pid` that has not ended; 0 when none has not.
qint32 liveThread(int procFd, qint32 pid);
// Sets the nice value of each of `threads` of the process `id` (held by `pidfd`, -1 when it
// has none) that is not in `done`, and adds it there. Each is checked, just before its call,
// to be still below that process with the start time listed, and that process to be running;
// with a pidfd of the thread (Linux 6.9 on), also to have lived through its call. Stops at
// the first that is not: `ThreadLeft` when a thread other than the main one left, `Failed`
// when the process has, a call failed, or a thread ended about its call and its id names
// another task now.
enum class NiceResult { Set, ThreadLeft, Failed };
NiceResult setThreadsNice(int procFd, const ProcessId& id, int pidfd, const std::vector<ThreadId>& threads,
                          int nice, std::vector<ThreadId>& done);

// The process table of /proc. A listed process is held by a pidfd (which tells when it ends
// and lets signals reach only it) and an open statm file (read again in place, with no path
// look-up); both refer to that process only, whoever gets its id later. Where the kernel or the
// descriptor limit refuses them, the same answers come from the files by path.
class LinuxProcessTable final : public ProcessTable {
public:
    // Readings of one process less than `shareReadingsMs` apart are one reading. A listing or
    // a reading taken for one list serves each other list (the main list and the process
    // window refresh at the same pace) once, while it is less than `listTickMs` old. `nowNs`
    // gives the time in nanoseconds that the readings are dated by; the monotonic clock when
    // empty.
    explicit LinuxProcessTable(int shareReadingsMs = 100, std::function<qint64()> nowNs = {},
                               int listTickMs = 200);
    ~LinuxProcessTable() override;

    bool snapshot(std::vector<qint32>& pids) override;
    bool snapshotFor(const void* list, std::vector<qint32>& pids) override;
    QString entryName(qint32 pid) override;
    std::shared_ptr<OpenProcess> open(qint32 pid) override;
    void ended(const std::vector<OpenProcess*>& procs, std::vector<char>& ended) override;
    bool stillActive(const ProcessId& id) override;
    bool terminate(const ProcessId& id, bool force) override;
    quint32 priorityClass(qint32 pid) override;
    bool setPriorityClass(const ProcessId& id, quint32 priorityClass) override;
    bool imageFile(const ProcessId& id, FileId& file) override;

    // How many times an image path was asked of the kernel.
    quint64 imageReads() const { return m_imageReads; }
    // How many times /proc was listed.
    quint64 listings() const { return m_listings; }

private:
    LinuxProcessTable(const LinuxProcessTable&) = delete;
    LinuxProcessTable& operator=(const LinuxProcessTable&) = delete;

    // State letter and start time of a running id; false when gone.
    bool readStat(qint32 pid, char& state, quint64& startTime);
    // Whether the process with that identity runs: one whose main thread has ended lives on
    // while any of its threads does. `pidfd` is its own, or -1.
    bool alive(const ProcessId& id, int pidfd);
    // A pidfd of the process with that identity, or -1 (gone, another process, no pidfd).
    // `pidfdMissing` tells that the kernel has no pidfd, as opposed to the process being gone.
    int openIdentity(const ProcessId& id, bool& pidfdMissing);
    // Remembers a living process that gives no image to us; true when it is remembered.
    bool rememberNoImage(const ProcessId& id, int pidfd, bool keptFromUs);
    // Whether `pid` is a process remembered so (the same process: it is let go once ended).
    bool knownNoImage(qint32 pid);
    void pruneNoImage(const std::vector<qint32>& listed);

    int m_procFd = -1;
    ProcFile m_loadavg{QByteArrayLiteral("/proc/loadavg")};
    std::vector<char> m_dents;
    // The last listing, and the task count and last id given out just before it.
    bool m_listed = false;
    quint64 m_listedTasks = 0;
    quint64 m_listedLastPid = 0;
    std::vector<qint32> m_listedPids;
    // Processes that give no image (kernel threads have none; another user's processes keep
    // theirs from us), until they end: they are not asked again five times a second. Each is
    // held by its pidfd, or, where there is none to spare, known by its start time.
    struct NoImage {
        int pidfd = -1;
        quint64 startTime = 0;
        // Kept from us, not missing: asked again once a second, as a process that gives up
        // its owner's rights for ours (a login's child before it runs the user's shell) then
        // shows its image.
        bool keptFromUs = false;
        qint64 askedNs = 0;
    };
    std::unordered_map<qint32, NoImage> m_noImage;
    size_t m_noImageByStart = 0;  // those known by their start time only
    quint64 m_imageReads = 0;
    quint64 m_listings = 0;
    std::vector<::pollfd> m_pollFds;
    std::vector<size_t> m_pollIndex;
    std::vector<qint32> m_pollPids;
    long m_fdBudget = 0;

public:
    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace platform
