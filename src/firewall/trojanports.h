#pragma once

// The trojan-port list "ombrix.dll" beside the executable: one port a line, fields separated
// by the character with code 1, field 1 the port as decimal text, field 2 its description.
// The file is read once, at its first use, and again only when its stamp (its identity, size
// and times) has changed: a look at the stamp costs one stat(), a read of the whole file is
// bounded (kMaxBytes; a description is cut at kMaxDescriptionBytes).

#include "platform/ansicodec.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <ctime>
#include <sys/types.h>

class TrojanPortList {
public:
    // Far more than a list of every port; what lies past it is not read.
    static constexpr qint64 kMaxBytes = 1024 * 1024;
    // Room for a few lines of a message box.
    static constexpr qsizetype kMaxDescriptionBytes = 1024;
    // As many ports as there are; lines naming more are passed over.
    static constexpr qsizetype kMaxPorts = 65536;

    explicit TrojanPortList(QString filePath,
                            const platform::AnsiCodec& codec = platform::ansiCodec());

    const QString& filePath() const { return m_path; }

    // True when some line's first field equals `port` exactly. Looks at the stamp first.
    bool IsTrojan(const QString& port) const;
    // The second field of the first line that lists `port`; for a line with a single separator,
    // the rest of the line. "" when no line lists it or the file cannot be read. Looks at the
    // stamp first.
    QString GetTrojan(const QString& port) const;

    // Reads the file again when its stamp has changed since the last read.
    void refresh() const;
    // The lookups without a look at the stamp: for judging many rows in one go, after refresh().
    bool listed(const QString& port) const;

    // How often the file has been read (for tests).
    int reads() const { return m_reads; }

private:
    struct Stamp {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        timespec mtime{};
        timespec ctime{};
        bool operator==(const Stamp& o) const;
    };
    Stamp stampNow() const;
    void load() const;

    QString m_path;
    platform::AnsiCodec m_codec;
    // A cache of the file: field 1 -> field 2, the first line of a port winning.
    mutable QHash<QByteArray, QByteArray> m_entries;
    mutable Stamp m_stamp;
    mutable bool m_loaded = false;
    mutable int m_reads = 0;
};
