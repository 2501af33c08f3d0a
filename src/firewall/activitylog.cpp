#include "firewall/activitylog.h"

#include "shell/appcontext.h"

#include <QFile>
#include <QHeaderView>
#include <QSet>
#include <QTreeView>

#include <cstring>

namespace {

// The locale's long time format less its time-zone part: hours, minutes and seconds.
QString timeFormatWithoutZone(const QString& format)
{
    QString out;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        out += c;
    }
    return out.simplified();
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

QString logTimeStamp(const QDateTime& when, const QLocale& locale)
{
    const QString timeFmt = timeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat));
    return locale.toString(when.time(), timeFmt) + QLatin1Char('-')
        + locale.toString(when.date(), QLocale::ShortFormat);
}

QByteArray formatLogLine(const ActivityLogRecord& r, const platform::AnsiCodec& codec)
{
    QByteArray line;
    line.reserve(64 + r.message.size() * 3);
    const QString* fields[] = {&r.stamp, &r.remA, &r.remP, &r.locP, &r.message};
    for (int i = 0; i < 5; ++i) {
        if (i)
            line += ',';
        line += '"';
        line += codec.fromUnicode(*fields[i]);
        line += '"';
    }
    line += "\r\n";
    return line;
}

void parseActivityLog(QByteArrayView data, const platform::AnsiCodec& codec,
                      const std::function<void(ActivityLogRecord&&)>& sink)
{
    const char* p = data.data();
    const char* const end = p + data.size();

    // Logs repeat the same addresses, ports and messages over and over: keep one copy of each.
    QSet<QString> pool;
    auto text = [&](const char* b, const char* e) {
        QString s = codec.toUnicode(QByteArrayView(b, e - b));
        if (e - b > 48)
            return s;
        const auto it = pool.constFind(s);
        if (it != pool.cend())
            return *it;
        pool.insert(s);
        return s;
    };

    QString fields[5];
    int count = 0;
    bool afterComma = false;  // the last field ended with a comma, so another one follows
    auto push = [&](QString&& f) {
        fields[count++] = std::move(f);
        if (count == 5) {
            sink(ActivityLogRecord{std::move(fields[0]), std::move(fields[1]), std::move(fields[2]),
                                   std::move(fields[3]), std::move(fields[4])});
            count = 0;
        }
    };

    while (true) {
        while (p < end && isBlank(*p))
            ++p;
        if (p == end) {
            if (afterComma)
                push(QString());
            break;
        }
        if (isLineEnd(*p) && !afterComma) {
            ++p;  // a blank line, or the second half of CR LF
            continue;
        }

        const char* fieldBegin;
        const char* fieldEnd;
        if (*p == '"') {
            const char* close = static_cast<const char*>(std::memchr(p + 1, '"', size_t(end - p - 1)));
            if (!close)
                break;  // unterminated at the end of the file: the record is incomplete
            fieldBegin = p + 1;
            fieldEnd = close;
            p = close + 1;
            while (p < end && *p != ',' && !isLineEnd(*p))
                ++p;
        } else {
            fieldBegin = p;
            while (p < end && *p != ',' && !isLineEnd(*p))
                ++p;
            fieldEnd = p;
            while (fieldEnd > fieldBegin && isBlank(fieldEnd[-1]))
                --fieldEnd;
        }
        push(text(fieldBegin, fieldEnd));

        if (p < end && *p == ',') {
            ++p;
            afterComma = true;
        } else {
            afterComma = false;
            if (p < end && *p == '\r')
                ++p;
            if (p < end && *p == '\n')
                ++p;
        }
    }
}

ActivityLog::ActivityLog(QString filePath, const platform::AnsiCodec& codec, QObject* parent)
    : QObject(parent), m_path(std::move(filePath)), m_codec(codec)
{
}

qsizetype ActivityLog::load()
{
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const qsizetype first = size();
    const QByteArray bytes = f.readAll();
    f.close();
    parseActivityLog(bytes, m_codec,
                     [this](ActivityLogRecord&& r) { m_records.push_back(std::move(r)); });
    m_records.shrink_to_fit();
    if (size() > first)
        emit recordsAppended(first, size() - 1);
    return size() - first;
}

bool ActivityLog::append(const ActivityLogRecord& r)
{
    QFile f(m_path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QByteArray line = formatLogLine(r, m_codec);
    if (f.write(line) != line.size() || !f.flush())
        return false;
    m_records.push_back(r);
    emit recordsAppended(size() - 1, size() - 1);
    f.close();
    return true;
}

bool ActivityLog::clearFile()
{
    QFile f(m_path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.close();
    m_fileStart = size();
    emit fileCleared();
    return true;
}

ActivityLogModel::ActivityLogModel(ActivityLog& log, bool fileOnly, QObject* parent)
    : QAbstractTableModel(parent), m_log(log), m_fileOnly(fileOnly),
      m_start(fileOnly ? log.fileStart() : 0)
{
    connect(&m_log, &ActivityLog::recordsAppended, this, [this](qsizetype first, qsizetype last) {
        beginInsertRows({}, int(first - m_start), int(last - m_start));
        endInsertRows();
    });
    if (m_fileOnly) {
        connect(&m_log, &ActivityLog::fileCleared, this, [this] {
            beginResetModel();
            m_start = m_log.fileStart();
            endResetModel();
        });
    }
}

int ActivityLogModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_log.size() - m_start);
}

int ActivityLogModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ActivityLogModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
        return {};
    const ActivityLogRecord& r = record(index.row());
    switch (index.column()) {
    case Stamp: return r.stamp;
    case RemoteAddress: return r.remA;
    case RemotePort: return r.remP;
    case LocalPort: return r.locP;
    case Message: return r.message;
    default: return {};
    }
}

QVariant ActivityLogModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const titles[] = {"记录时间", "IP地址", "远程端口", "本机端口", "信息"};
    if (section < 0 || section >= ColumnCount)
        return {};
    return QString::fromUtf8(titles[section]);
}

void setupLogView(QTreeView* view, ActivityLogModel* model, int widthPx)
{
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setUniformRowHeights(true);  // keeps 100,000 rows cheap to lay out
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setModel(model);
    static const int parts[] = {1600, 1440, 1000, 1000, 1760};
    const int total = 1600 + 1440 + 1000 + 1000 + 1760;
    for (int i = 0; i < ActivityLogModel::ColumnCount; ++i)
        view->header()->resizeSection(i, widthPx * parts[i] / total);
}

ActivityLog& AppContext::activityLog()
{
    if (!m_activityLog)
        m_activityLog = std::make_shared<ActivityLog>(appPath() + QStringLiteral("VZlog.log"));
    return *m_activityLog;
}
