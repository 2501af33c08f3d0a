#pragma once

// The trojan-port list "ombrix.dll" beside the executable: one port a line, fields separated
// by the character with code 1, field 1 the port as decimal text, field 2 its description.
// Each lookup reads the file afresh and keeps nothing, so the file is the only copy.

#include "platform/ansicodec.h"

#include <QByteArrayView>
#include <QSet>
#include <QString>

#include <functional>

class TrojanPortList {
public:
    explicit TrojanPortList(QString filePath,
                            const platform::AnsiCodec& codec = platform::ansiCodec());

    const QString& filePath() const { return m_path; }

    // True when some line's first field equals `port` exactly.
    bool IsTrojan(const QString& port) const;
    // The second field of the first line that lists `port`; for a line with a single separator,
    // the rest of the line. "" when no line lists it or the file cannot be read.
    QString GetTrojan(const QString& port) const;
    // Every port the file lists, read once: for judging many rows in one go.
    QSet<QString> ports() const;

private:
    // Calls `visit` with field 1, the first separator and the line's end of each line that
    // has a separator, in file order, until it returns true; false when none did.
    bool forEachLine(const std::function<bool(QByteArrayView, const char*, const char*)>& visit) const;
    // Finds the first line listing `port`; false when none. `description` gets field 2.
    bool find(const QString& port, QString* description) const;

    QString m_path;
    platform::AnsiCodec m_codec;
};
