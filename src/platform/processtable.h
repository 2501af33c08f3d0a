#pragma once

#include "platform/fileid.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

namespace platform {

// The exit code of a process that is still running.
constexpr quint32 STILL_ACTIVE = 259;

// Priority classes with their Windows values.
enum PriorityClass : quint32 {
    NORMAL_PRIORITY_CLASS = 0x20,
    IDLE_PRIORITY_CLASS = 0x40,
    HIGH_PRIORITY_CLASS = 0x80,
    REALTIME_PRIORITY_CLASS = 0x100,
    BELOW_NORMAL_PRIORITY_CLASS = 0x4000,
    ABOVE_NORMAL_PRIORITY_CLASS = 0x8000,
};

// A process is its id and its start time: an id that is used again names another process.
struct ProcessId {
    qint32 pid = 0;
    quint64 startTime = 0;  // clock ticks after boot
    bool operator==(const ProcessId&) const = default;
};

// The executable a process runs. `native` is the path as the file system spells it (bytes);
// `deleted` says the file is no longer on disk under that path. `file` is the very file the
// process runs, whatever is at the path now; null when it could not be read.
struct ProcessImage {
    QString path;
    QByteArray native;
    bool deleted = false;
    FileId file;
};

// A process opened with query and memory-read rights. It stays tied to the process it was
// opened on: once that process has ended, its queries fail, whoever uses the id since.
class OpenProcess {
public:
    virtual ~OpenProcess() = default;
    virtual const ProcessId& id() const = 0;
    virtual const ProcessImage& image() const = 0;
    // The working set (resident memory) in bytes. False when it cannot be read.
    virtual bool workingSet(quint64& bytes) = 0;
    // The same for one of several lists (`list` tells which) that refresh at one pace: a
    // reading taken for another list during its last refresh serves this one too. The same
    // list asking again gets a fresh reading.
    virtual bool workingSetFor(const void* list, quint64& bytes)
    {
        Q_UNUSED(list);
        return workingSet(bytes);
    }
};

// The machine's processes.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;

    // The ids of every process now (every entry counts, also those that cannot be opened).
    // Replaces the contents of `pids`; false, with none, when the table cannot be read.
    virtual bool snapshot(std::vector<qint32>& pids) = 0;
    // The same for one of several lists (`list` tells which) that refresh at one pace: the
    // listing taken for another list during its last refresh serves this one too, so that the
    // lists read the table once between them. The same list asking again gets a fresh one.
    virtual bool snapshotFor(const void* list, std::vector<qint32>& pids)
    {
        Q_UNUSED(list);
        return snapshot(pids);
    }
    // The short executable name that the table itself gives for `pid`; empty when gone.
    virtual QString entryName(qint32 pid) = 0;
    // Opens a process with query and memory-read rights and reads its image path. Null when
    // that fails (gone, ended, no image, no right).
    virtual std::shared_ptr<OpenProcess> open(qint32 pid) = 0;
    // For each process: whether it has ended (exit code other than STILL_ACTIVE), or cannot be
    // checked. `ended` gets one entry per process, in order.
    virtual void ended(const std::vector<OpenProcess*>& procs, std::vector<char>& ended) = 0;
    // Whether the process with that identity still runs.
    virtual bool stillActive(const ProcessId& id) = 0;
    // Asks the process to end, or ends it at once (`force`). Only that process, never one
    // that took its id since. False when it cannot be done.
    virtual bool terminate(const ProcessId& id, bool force) = 0;
    // The priority class of the process; 0 when it cannot be read.
    virtual quint32 priorityClass(qint32 pid) = 0;
    // Sets the priority class of that process. False when it cannot be set.
    virtual bool setPriorityClass(const ProcessId& id, quint32 priorityClass) = 0;
    // The very file that process runs now (even one deleted or replaced since it started).
    // False when it cannot be read, or the process has ended.
    virtual bool imageFile(const ProcessId& id, FileId& file) = 0;
};

// The nice value of a priority class (false for a value that is no class) and the class
// nearest to a nice value (a tie goes to the class nearer to normal).
bool niceOfPriorityClass(quint32 priorityClass, int& nice);
quint32 priorityClassOfNice(int nice);

// Looks a path up on disk as a directory entry (a link is not followed) and gives the entry's
// file name, and in `found` the file it is when it is a regular file (else null). True with the
// name when found, true with an empty name when there is no such file, false when the look-up
// itself failed (no right to search a folder, a name too long).
bool lookupFileName(const QByteArray& native, QString& name, FileId* found = nullptr);

}  // namespace platform
