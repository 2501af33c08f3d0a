#pragma once

// Small helpers that several tests share.

#include <QByteArray>
#include <QFile>
#include <QListWidget>
#include <QString>
#include <QStringList>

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
