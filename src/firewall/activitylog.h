#pragma once

// The activity log: one record per line of "VZlog.log" beside the executable, five quoted
// fields separated by commas, CR LF, in the locale's character set. The file is only appended
// to and emptied. The records stay in the file: the program keeps where each one begins (a few
// bytes a record) and reads a record back when a list shows it.

#include "platform/ansicodec.h"

#include <QAbstractTableModel>
#include <QByteArrayView>
#include <QCache>
#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

struct ActivityLogRecord {
    QString stamp;   // time "-" date
    QString remA;    // remote address
    QString remP;    // remote port
    QString locP;    // local port
    QString message;

    bool operator==(const ActivityLogRecord&) const = default;
};

// The record's time stamp: the locale's time (hours, minutes, seconds; no zone), "-", and its
// short date. A time format holding a pattern that Qt cannot render gives "HH:mm:ss".
QString logTimeStamp(const QDateTime& when, const QLocale& locale = QLocale::system());
// The time format that logTimeStamp uses for a locale.
QString logTimeFormat(const QLocale& locale);

// The text, or of a longer one its first `max` characters (never half of one) and "…": a
// field or a line from a damaged file shown without laying out a megabyte.
QString cutForDisplay(QStringView text, qsizetype max);

// One record as a line of the file, CR LF included.
QByteArray formatLogLine(const ActivityLogRecord& r,
                         const platform::AnsiCodec& codec = platform::ansiCodec());

// Splits the bytes of a log file into fields and records, fed in pieces of any size. The text
// is one stream of fields: a comma or a line end closes a field, five fields make a record
// whatever lines they stand on. A field that begins with a double quote runs to the next double
// quote (commas and line ends inside belong to it); text after its closing quote up to the next
// comma or line end is dropped. Blanks around unquoted fields are dropped, blank lines are passed
// over, and an incomplete record at the end is dropped. Any input is accepted.
//
// Offsets are file offsets. `onField(begin, end)` gets each field's bytes; `onRecord(start,
// startAfterComma, end)` each whole record: reading again from `start` with `startAfterComma`
// gives the same record, and `end` is where the next record's reading starts.
class LogTokenizer {
public:
    explicit LogTokenizer(quint64 pos = 0, bool afterComma = false)
        : m_pos(pos), m_recordStart(pos), m_afterComma(afterComma), m_recordAfterComma(afterComma)
    {
    }

    quint64 position() const { return m_pos; }

    // `data` holds the `n` bytes that follow position().
    template <class OnField, class OnRecord>
    void feed(const char* data, size_t n, OnField&& onField, OnRecord&& onRecord);
    // The end of the file.
    template <class OnField, class OnRecord>
    void finish(OnField&& onField, OnRecord&& onRecord);

private:
    enum class State : quint8 { Between, Quoted, AfterQuote, Unquoted };

    template <class OnField, class OnRecord>
    void endField(quint64 terminator, char t, OnField& onField, OnRecord& onRecord);

    quint64 m_pos;
    quint64 m_recordStart;
    quint64 m_fieldBegin = 0;
    quint64 m_fieldEnd = 0;
    int m_count = 0;
    State m_state = State::Between;
    bool m_afterComma;  // the last field ended with a comma, so another one follows
    bool m_recordAfterComma;
};

// Reads all records from the bytes of a log file (see LogTokenizer); calls `sink` once per
// record, in file order.
void parseActivityLog(QByteArrayView data, const platform::AnsiCodec& codec,
                      const std::function<void(ActivityLogRecord&&)>& sink);

// Where records begin in a file: 4 bytes a record and a base per block.
class RecordOffsets {
public:
    void push(quint64 offset, bool afterComma);
    qsizetype size() const { return m_size; }
    quint64 offset(qsizetype i) const;
    bool afterComma(qsizetype i) const { return delta(i) & kAfterComma; }
    // Memory held, in bytes.
    qsizetype memoryBytes() const;
    void clear();

private:
    static constexpr qsizetype kBlock = 4096;
    static constexpr quint32 kAfterComma = 0x80000000u;
    static constexpr quint32 kFar = 0x7fffffffu;  // offset kept in m_far: the block is too long
    struct Block {
        quint64 base;
        quint32 delta[kBlock];
    };
    quint32 delta(qsizetype i) const { return m_blocks[size_t(i / kBlock)]->delta[i % kBlock]; }

    std::vector<std::unique_ptr<Block>> m_blocks;
    std::unordered_map<qsizetype, quint64> m_far;
    qsizetype m_size = 0;
};

// The log file and the index of its records. Records are numbered over the run: those of the
// file as it was at start-up, then those written since; numbers stay when the file is emptied,
// whose records stay readable (from a copy) for the main window's list.
class ActivityLog final : public QObject {
    Q_OBJECT
public:
    explicit ActivityLog(QString filePath, const platform::AnsiCodec& codec = platform::ansiCodec(),
                         QObject* parent = nullptr);
    ~ActivityLog() override;
    Q_DISABLE_COPY_MOVE(ActivityLog)

    const QString& filePath() const { return m_path; }

    // The start-up load: indexes the file's records. A missing or unreadable file adds nothing.
    // The first few megabytes are indexed before it returns, the rest in small steps from the
    // event loop, so a large file never holds up the program. Returns the records indexed so far.
    qsizetype load();
    bool loading() const { return m_scan != nullptr; }
    // Indexes what the load has left, at once.
    void finishLoading();

    // Appends one record to the file with one write of the whole line (the file is opened and
    // closed within the call) and, when written, indexes it. False, with nothing added, when the
    // file cannot be written; a line written only in part is cut off again.
    bool append(const ActivityLogRecord& r);
    // Empties the file (creating it when missing). False when it cannot be opened for writing.
    bool clearFile();

    // Every record since start-up, oldest first (the main window's list).
    qsizetype size() const { return m_total; }
    ActivityLogRecord at(qsizetype i) const;
    // Number of the first record the file still holds: records before it were cleared away.
    qsizetype fileStart() const { return m_fileStart; }

    // Memory held by the index, in bytes.
    qsizetype indexBytes() const;
    // Bytes the load reads at a time and indexes before it returns (tests shrink them).
    void setLoadStep(qsizetype readBytes, qsizetype firstStepBytes);

signals:
    // Records first .. first + count - 1 were added (numbers over the run).
    void recordsInserted(qsizetype first, qsizetype count);
    // The file was emptied: records before fileStart() are no longer in it.
    void fileCleared();
    // Records were renumbered or dropped: lists show them anew.
    void recordsReset();

private:
    // One file's worth of records: the bytes stay behind `fd`.
    struct Segment {
        int fd = -1;
        RecordOffsets scanned;  // found by the start-up load
        quint64 scannedEnd = 0;
        RecordOffsets written;  // written since
        quint64 writtenEnd = 0;
        quint64 expectedSize = 0;  // the file's size as this program left it
        qsizetype count() const { return scanned.size() + written.size(); }
        ~Segment();
    };
    struct Scan;

    void scanStep(qsizetype budget);
    Segment& current() { return *m_segments.back(); }
    bool readRecord(const Segment& s, qsizetype i, ActivityLogRecord& out) const;
    void retireCurrent(int newFd);
    void recount();

    QString m_path;
    platform::AnsiCodec m_codec;
    std::vector<std::unique_ptr<Segment>> m_segments;
    std::unique_ptr<Scan> m_scan;
    QTimer m_scanTimer;
    qsizetype m_readStep = 1 << 20;
    qsizetype m_firstStep = 8 << 20;
    qsizetype m_total = 0;
    qsizetype m_fileStart = 0;
    mutable QCache<qsizetype, ActivityLogRecord> m_cache{512};
};

// A five-column view of the log: all records of the run (`fileOnly` false) or only those the
// file still holds (`fileOnly` true: emptied with the file).
class ActivityLogModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Stamp, RemoteAddress, RemotePort, LocalPort, Message, ColumnCount };
    // A cell shows at most this many characters of a field, then "…".
    static constexpr qsizetype kShownField = 1000;

    ActivityLogModel(ActivityLog& log, bool fileOnly, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;

    // The record shown in a row.
    ActivityLogRecord record(int row) const { return m_log.at(m_start + row); }

private:
    void resetRows();

    ActivityLog& m_log;
    bool m_fileOnly;
    qsizetype m_start = 0;
    int m_rows = 0;
};

class LogListView;
// Makes a log list show a model with the proportions of its columns.
void setupLogView(LogListView* view, ActivityLogModel* model, int widthPx);

// ---- LogTokenizer ---------------------------------------------------------------------------

template <class OnField, class OnRecord>
void LogTokenizer::endField(quint64 terminator, char t, OnField& onField, OnRecord& onRecord)
{
    onField(m_fieldBegin, m_fieldEnd);
    m_afterComma = t == ',';
    m_state = State::Between;
    if (++m_count == 5) {
        m_count = 0;
        onRecord(m_recordStart, m_recordAfterComma, terminator + 1);
        m_recordStart = terminator + 1;
        m_recordAfterComma = m_afterComma;
    }
}

template <class OnField, class OnRecord>
void LogTokenizer::feed(const char* data, size_t n, OnField&& onField, OnRecord&& onRecord)
{
    const char* p = data;
    const char* const end = data + n;
    const quint64 base = m_pos;
    auto at = [&](const char* q) { return base + quint64(q - data); };
    auto closes = [](char c) { return c == ',' || c == '\r' || c == '\n'; };

    while (p < end) {
        switch (m_state) {
        case State::Between:
            while (p < end && (*p == ' ' || *p == '\t'))
                ++p;
            if (p == end)
                break;
            if ((*p == '\r' || *p == '\n') && !m_afterComma) {
                ++p;  // a blank line, or the second half of CR LF
                break;
            }
            if (*p == '"') {
                m_fieldBegin = at(++p);
                m_state = State::Quoted;
            } else {
                m_fieldBegin = m_fieldEnd = at(p);
                m_state = State::Unquoted;
            }
            break;
        case State::Quoted: {
            const auto* q = static_cast<const char*>(std::memchr(p, '"', size_t(end - p)));
            if (!q) {
                p = end;
                break;
            }
            m_fieldEnd = at(q);
            p = q + 1;
            m_state = State::AfterQuote;
            break;
        }
        case State::AfterQuote:
            while (p < end && !closes(*p))
                ++p;
            if (p < end) {
                endField(at(p), *p, onField, onRecord);
                ++p;
            }
            break;
        case State::Unquoted:
            while (p < end && !closes(*p)) {
                if (*p != ' ' && *p != '\t')
                    m_fieldEnd = at(p) + 1;
                ++p;
            }
            if (p < end) {
                endField(at(p), *p, onField, onRecord);
                ++p;
            }
            break;
        }
    }
    m_pos = base + n;
}

template <class OnField, class OnRecord>
void LogTokenizer::finish(OnField&& onField, OnRecord&& onRecord)
{
    switch (m_state) {
    case State::Between:
        if (!m_afterComma)
            return;
        m_fieldBegin = m_fieldEnd = m_pos;  // an empty last field after a comma
        break;
    case State::Quoted:
        return;  // unterminated: the record is incomplete
    case State::AfterQuote:
    case State::Unquoted:
        break;
    }
    // The end of the file closes the field like a line end.
    endField(m_pos - 1, '\n', onField, onRecord);
    m_state = State::Between;
    m_afterComma = false;
}
