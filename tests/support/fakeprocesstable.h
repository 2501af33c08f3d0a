#pragma once

// A process table in memory: processes with ids, start times, image paths, memory, priority,
// zombies, deleted images and failures; it records every signal and priority change asked for.

#include "platform/processtable.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>

class FakeProcessTable final : public platform::ProcessTable {
public:
    struct Proc {
        qint32 pid = 0;
        quint64 start = 1000;
        QString path;             // image path; empty: cannot be opened
        QByteArray native;        // its bytes, when they are not the path's UTF-8
        QString entryName;        // the table's own short name
        quint64 workingSet = 0;
        quint32 priority = platform::NORMAL_PRIORITY_CLASS;
        bool zombie = false;      // ended, not yet reaped
        bool deleted = false;     // its image file was deleted
        bool memoryFails = false;
        bool priorityFails = false;  // setting the class is refused
        bool signalFails = false;
        platform::FileId file;    // the very file it runs: what was at its path when added
    };
    std::vector<Proc> procs;  // the table now, in snapshot order
    bool snapshotFails = false;
    struct Signal {
        platform::ProcessId id;
        bool force;
    };
    std::vector<Signal> signals_;
    std::vector<std::pair<platform::ProcessId, quint32>> prioritySets;
    int opens = 0;
    int memoryReads = 0;
    int snapshots = 0;
    std::function<void()> whenSignalled;  // runs after a signal has reached its process

    Proc& add(qint32 pid, const QString& path, quint64 workingSet = 4096, quint64 start = 1000)
    {
        Proc p;
        p.pid = pid;
        p.start = start;
        p.path = path;
        p.entryName = path.section(QLatin1Char('/'), -1);
        p.workingSet = workingSet;
        p.file = fileAt(QFile::encodeName(path));
        procs.push_back(p);
        return procs.back();
    }
    // The file at a path now (a link followed, as the kernel's link to a running file is); null
    // when there is none.
    static platform::FileId fileAt(const QByteArray& native)
    {
        struct stat st;
        if (native.isEmpty() || ::stat(native.constData(), &st) != 0)
            return {};
        return {quint64(st.st_dev), quint64(st.st_ino)};
    }
    Proc* find(qint32 pid)
    {
        auto it = std::find_if(procs.begin(), procs.end(), [pid](const Proc& p) { return p.pid == pid; });
        return it == procs.end() ? nullptr : &*it;
    }
    Proc* find(const platform::ProcessId& id)
    {
        Proc* p = find(id.pid);
        return p && p->start == id.startTime ? p : nullptr;
    }
    void remove(qint32 pid)
    {
        std::erase_if(procs, [pid](const Proc& p) { return p.pid == pid; });
    }

    bool snapshot(std::vector<qint32>& pids) override
    {
        ++snapshots;
        pids.clear();
        if (snapshotFails)
            return false;
        for (const Proc& p : procs)
            pids.push_back(p.pid);
        return true;
    }
    QString entryName(qint32 pid) override
    {
        Proc* p = find(pid);
        return p ? p->entryName : QString();
    }
    std::shared_ptr<platform::OpenProcess> open(qint32 pid) override
    {
        ++opens;
        Proc* p = find(pid);
        if (!p || p->zombie || p->path.isEmpty())
            return nullptr;
        auto o = std::make_shared<Open>(*this);
        o->m_id = {p->pid, p->start};
        o->m_image.path = p->path;
        o->m_image.native = p->native.isEmpty() ? p->path.toUtf8() : p->native;
        o->m_image.deleted = p->deleted;
        o->m_image.file = p->file;
        return o;
    }
    void ended(const std::vector<platform::OpenProcess*>& list, std::vector<char>& out) override
    {
        out.clear();
        for (platform::OpenProcess* o : list)
            out.push_back(!stillActive(o->id()));
    }
    bool stillActive(const platform::ProcessId& id) override
    {
        Proc* p = find(id);
        return p && !p->zombie;
    }
    bool terminate(const platform::ProcessId& id, bool force) override
    {
        signals_.push_back({id, force});
        Proc* p = find(id);
        if (!p || p->zombie || p->signalFails)
            return false;
        p->zombie = true;  // ends; the parent reaps it later
        if (whenSignalled)
            whenSignalled();
        return true;
    }
    quint32 priorityClass(qint32 pid) override
    {
        Proc* p = find(pid);
        return p && !p->zombie ? p->priority : 0;
    }
    bool setPriorityClass(const platform::ProcessId& id, quint32 cls) override
    {
        prioritySets.push_back({id, cls});
        Proc* p = find(id);
        int nice = 0;
        if (!p || p->zombie || p->priorityFails || !platform::niceOfPriorityClass(cls, nice))
            return false;
        p->priority = cls;
        return true;
    }
    bool imageFile(const platform::ProcessId& id, platform::FileId& file) override
    {
        Proc* p = find(id);
        if (!p || p->zombie || p->file.isNull())
            return false;
        file = p->file;
        return true;
    }

private:
    class Open final : public platform::OpenProcess {
    public:
        explicit Open(FakeProcessTable& t) : m_table(t) {}
        const platform::ProcessId& id() const override { return m_id; }
        const platform::ProcessImage& image() const override { return m_image; }
        bool workingSet(quint64& bytes) override
        {
            ++m_table.memoryReads;
            Proc* p = m_table.find(m_id);  // tied to its own process, as a handle is
            if (!p || p->memoryFails)
                return false;
            bytes = p->zombie ? 0 : p->workingSet;
            return true;
        }
        FakeProcessTable& m_table;
        platform::ProcessId m_id;
        platform::ProcessImage m_image;
    };
};
