#pragma once

// The activity log: one record per line of "VZlog.log" beside the executable, five quoted
// fields separated by commas, CR LF, in the locale's character set. The file is only appended
// to and emptied; the program keeps one copy of its records in memory, which both log lists
// show through light models.

#include "platform/ansicodec.h"

#include <QAbstractTableModel>
#include <QByteArrayView>
#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>

#include <functional>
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
// short date.
QString logTimeStamp(const QDateTime& when, const QLocale& locale = QLocale::system());

// One record as a line of the file, CR LF included.
QByteArray formatLogLine(const ActivityLogRecord& r,
                         const platform::AnsiCodec& codec = platform::ansiCodec());

// Reads records from the bytes of a log file. The text is one stream of fields: a comma or a
// line end closes a field, five fields make a record whatever lines they stand on. A field that
// begins with a double quote runs to the next double quote (commas and line ends inside belong
// to it); text after its closing quote up to the next comma or line end is dropped. Blanks around
// unquoted fields are dropped, blank lines are passed over, and an incomplete record at the end
// is dropped. Any input is accepted. Calls `sink` once per record, in file order.
void parseActivityLog(QByteArrayView data, const platform::AnsiCodec& codec,
                      const std::function<void(ActivityLogRecord&&)>& sink);

// The log file and the records the program holds of it.
class ActivityLog final : public QObject {
    Q_OBJECT
public:
    explicit ActivityLog(QString filePath, const platform::AnsiCodec& codec = platform::ansiCodec(),
                         QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(ActivityLog)

    const QString& filePath() const { return m_path; }

    // Appends the file's records (start-up load). A missing or unreadable file adds nothing.
    // Returns the number of records added.
    qsizetype load();
    // Appends one record to the file (opened and closed within the call) and, when written, to
    // the records held. False, with nothing added, when the file cannot be written.
    bool append(const ActivityLogRecord& r);
    // Empties the file (creating it when missing). False when it cannot be opened for writing.
    bool clearFile();

    // Every record held since start-up, oldest first (the main window's list).
    qsizetype size() const { return qsizetype(m_records.size()); }
    const ActivityLogRecord& at(qsizetype i) const { return m_records[size_t(i)]; }
    // Index of the first record the file still holds: records before it were cleared away.
    qsizetype fileStart() const { return m_fileStart; }

signals:
    void recordsAppended(qsizetype first, qsizetype last);
    void fileCleared();

private:
    QString m_path;
    platform::AnsiCodec m_codec;
    std::vector<ActivityLogRecord> m_records;
    qsizetype m_fileStart = 0;
};

// A five-column view of the log: all records held (`fileOnly` false) or only those the file
// still holds (`fileOnly` true: emptied with the file).
class ActivityLogModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Stamp, RemoteAddress, RemotePort, LocalPort, Message, ColumnCount };

    ActivityLogModel(ActivityLog& log, bool fileOnly, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;

    // The record shown in a row.
    const ActivityLogRecord& record(int row) const { return m_log.at(m_start + row); }

private:
    ActivityLog& m_log;
    bool m_fileOnly;
    qsizetype m_start = 0;
};

class QTreeView;
// Makes a tree view a report-style list of the log with the proportions of its columns.
void setupLogView(QTreeView* view, ActivityLogModel* model, int widthPx);
