#pragma once

// Small helpers that several tests share.

#include <QByteArray>
#include <QFile>
#include <QListWidget>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <cstdio>
#include <functional>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// Writes `data` as the whole file; true when all of it was written.
inline bool writeTestFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// The texts of a list box's entries, top to bottom.
inline QStringList listTexts(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// A stand-in for the cut helper: a shell script that runs in `dir` and first appends its
// process id to the file "pids" there.
inline bool writeHelper(const QString& path, const QString& dir, const QByteArray& script)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("#!/bin/sh\ncd '" + QFile::encodeName(dir) + "'\necho $$ >>pids\n" + script + "\n");
    f.close();
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A stand-in helper at `path` for a table of cases: an empty script leaves no file there, "-"
// leaves one that greets but cannot be run, anything else is the script.
inline bool writeStandInHelper(const QString& path, const QString& dir, const QByteArray& script)
{
    if (script.isEmpty())
        return true;
    if (!writeHelper(path, dir, script == "-" ? QByteArray("echo ready; exec cat") : script))
        return false;
    return script != "-" || QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

// What `action` writes on standard error.
inline QString stderrOf(const std::function<void()>& action)
{
    QTemporaryFile errFile;
    errFile.open();
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(errFile.handle(), 2);
    action();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    errFile.seek(0);
    return QString::fromLocal8Bit(errFile.readAll());
}

// Makes a folder read-only for this process, root included (as a read-only mount of its own,
// in a mount namespace of the process's own; chmod otherwise), until the object goes.
// `made()` is false where neither works.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& folder) : m_path(QFile::encodeName(folder))
    {
        if (::geteuid() == 0) {
            static const bool ownNamespace = ::unshare(CLONE_NEWNS) == 0
                                             && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
            m_mounted = ownNamespace && ::mount(m_path.constData(), m_path.constData(), nullptr, MS_BIND, nullptr) == 0;
            if (m_mounted && ::mount(nullptr, m_path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                release();
        } else {
            m_chmod = ::chmod(m_path.constData(), 0555) == 0;
        }
    }
    ~ReadOnlyFolder() { release(); }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool made() const { return m_mounted || m_chmod; }
    void release()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
        if (m_chmod)
            ::chmod(m_path.constData(), 0755);
        m_mounted = m_chmod = false;
    }

private:
    QByteArray m_path;
    bool m_mounted = false;
    bool m_chmod = false;
};
