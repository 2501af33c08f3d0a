#include "firewall/activitylog.h"

#include "firewall/logview.h"
#include "platform/regularfile.h"
#include "shell/appcontext.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QStyle>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isAsciiLetter(QChar c) { return c.unicode() < 128 && c.isLetter(); }

// The locale's long time format less its time zone, together with the brackets or the comma
// that set the zone apart.
QString timeFormatWithoutZone(const QString& format)
{
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
        } else if (!quoted && c == QLatin1Char('t')) {
            while (i + 1 < format.size() && format[i + 1] == QLatin1Char('t'))
                ++i;
            while (!out.isEmpty() && out.back().isSpace())
                out.chop(1);
            if (!out.isEmpty() && (out.back() == QLatin1Char('(') || out.back() == QLatin1Char('['))) {
                const QChar close = out.back() == QLatin1Char('(') ? QLatin1Char(')') : QLatin1Char(']');
                out.chop(1);
                qsizetype j = i + 1;
                while (j < format.size() && format[j].isSpace())
                    ++j;
                if (j < format.size() && format[j] == close)
                    i = j;
            }
            continue;
        }
        out += c;
    }
    auto separator = [](QChar c) { return c.isSpace() || c == QLatin1Char(','); };
    while (!out.isEmpty() && separator(out.back()))
        out.chop(1);
    while (!out.isEmpty() && separator(out.front()))
        out.remove(0, 1);
    return out.simplified();
}

// Whether Qt renders every pattern letter of a time format, and it shows hours, minutes and
// seconds.
bool renderableTimeFormat(const QString& format)
{
    bool quoted = false, hours = false, minutes = false, seconds = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            continue;
        }
        if (quoted || !isAsciiLetter(c))
            continue;
        switch (c.unicode()) {
        case 'h': case 'H': hours = true; break;
        case 'm': minutes = true; break;
        case 's': seconds = true; break;
        case 'z': break;
        case 'a': case 'A':
            if (i + 1 < format.size() && (format[i + 1] == QLatin1Char('p') || format[i + 1] == QLatin1Char('P')))
                ++i;
            break;
        default: return false;  // a pattern Qt leaves as it stands (the day period "B", …)
        }
    }
    return hours && minutes && seconds;
}

bool sameFile(int fd, const struct stat& other)
{
    struct stat st;
    return fd >= 0 && ::fstat(fd, &st) == 0 && st.st_ino == other.st_ino && st.st_dev == other.st_dev;
}

// What a record costs in the cache of records read: one for an ordinary one, more for a long
// (damaged) one, so that the cache holds a bounded amount of text whatever the file holds.
int cacheCost(const ActivityLogRecord& r)
{
    const qsizetype chars = r.stamp.size() + r.remA.size() + r.remP.size() + r.locP.size() + r.message.size();
    return 1 + int(std::min<qsizetype>(chars / 4096, 1 << 20));
}

// A second, read-only descriptor of the file open behind `fd`.
int reopenReadOnly(int fd)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    return ::open(self.constData(), O_RDONLY | O_CLOEXEC);
}

// Opens (or creates) the regular file at `path` for writing; -1 when that fails or it is
// something else (a folder, a device).
int openForWriting(const QString& path, int flags, struct stat& st)
{
    const int fd = platform::openRegularFile(path, O_WRONLY | O_CREAT | flags).fd;
    if (fd >= 0 && ::fstat(fd, &st) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

qint64 fileSize(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 ? qint64(st.st_size) : -1;
}

// A nameless file holding the first `size` bytes of `fd`: in `dir` when it takes one, else in the
// temporary folder. -1 when neither can hold them.
int copyToNamelessFile(int fd, qint64 size, const QString& dir)
{
    for (const QString& where : {dir, QDir::tempPath()}) {
        const int tmp = ::open(QFile::encodeName(where).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (tmp < 0)
            continue;
        loff_t in = 0, out = 0;
        bool ok = true;
        while (ok && in < size) {
            ssize_t n = ::copy_file_range(fd, &in, tmp, &out, size_t(size - in), 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                off_t from = off_t(in);
                n = ::sendfile(tmp, fd, &from, size_t(size - in));
                if (n > 0)
                    in = from;
            }
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
        }
        if (ok)
            return tmp;
        ::close(tmp);
    }
    return -1;
}

}  // namespace

QString logTimeFormat(const QLocale& locale)
{
    const QString format = timeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat));
    return renderableTimeFormat(format) ? format : QStringLiteral("HH:mm:ss");
}

QString logTimeStamp(const QDateTime& when, const QLocale& locale)
{
    return locale.toString(when.time(), logTimeFormat(locale)) + QLatin1Char('-')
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
    const char* bytes = data.data();
    QString fields[5];
    int count = 0;
    LogTokenizer tok;
    auto onField = [&](quint64 b, quint64 e) {
        fields[count++] = codec.toUnicode(QByteArrayView(bytes + b, qsizetype(e - b)));
    };
    auto onRecord = [&](quint64, bool, quint64) {
        count = 0;
        sink(ActivityLogRecord{std::move(fields[0]), std::move(fields[1]), std::move(fields[2]),
                               std::move(fields[3]), std::move(fields[4])});
    };
    tok.feed(bytes, size_t(data.size()), onField, onRecord);
    tok.finish(onField, onRecord);
}

// ---- RecordOffsets --------------------------------------------------------------------------

void RecordOffsets::push(quint64 offset, bool afterComma)
{
    const qsizetype i = m_size % kBlock;
    if (i == 0)
        m_blocks.push_back(std::make_unique<Block>(Block{offset, {}}));
    Block& b = *m_blocks.back();
    quint32 d = kFar;
    if (offset - b.base < kFar)
        d = quint32(offset - b.base);
    else
        m_far.emplace(m_size, offset);  // a block longer than 2 GB: only in damaged files
    b.delta[i] = d | (afterComma ? kAfterComma : 0);
    ++m_size;
}

quint64 RecordOffsets::offset(qsizetype i) const
{
    const quint32 d = delta(i) & ~kAfterComma;
    if (d == kFar)
        return m_far.at(i);
    return m_blocks[size_t(i / kBlock)]->base + d;
}

qsizetype RecordOffsets::memoryBytes() const
{
    return qsizetype(m_blocks.capacity() * sizeof(void*) + m_blocks.size() * sizeof(Block)
                     + m_far.size() * 32);
}

void RecordOffsets::clear()
{
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    m_far.clear();
    m_size = 0;
}

// ---- ActivityLog ----------------------------------------------------------------------------

struct ActivityLog::Scan {
    LogTokenizer tok;
    quint64 size = 0;
    std::unique_ptr<char[]> buf;
};

ActivityLog::Segment::~Segment()
{
    if (fd >= 0)
        ::close(fd);
}

ActivityLog::ActivityLog(QString filePath, const platform::AnsiCodec& codec, QObject* parent)
    : QObject(parent), m_path(std::move(filePath)), m_codec(codec)
{
    m_segments.push_back(std::make_unique<Segment>());
    m_scanTimer.setInterval(0);
    connect(&m_scanTimer, &QTimer::timeout, this, [this] { scanStep(4 * m_readStep); });
}

ActivityLog::~ActivityLog() = default;

void ActivityLog::setLoadStep(qsizetype readBytes, qsizetype firstStepBytes)
{
    m_readStep = std::max<qsizetype>(1, readBytes);
    m_firstStep = std::max<qsizetype>(0, firstStepBytes);
}

qsizetype ActivityLog::load()
{
    // A load starts over: records written before it are in the file and come back from it.
    m_scan.reset();
    m_scanTimer.stop();
    const bool hadRecords = m_total > 0;
    m_segments.clear();
    m_segments.push_back(std::make_unique<Segment>());
    m_cache.clear();
    recount();
    if (hadRecords)
        emit recordsReset();

    Segment& s = current();
    s.fd = platform::openRegularFile(m_path, O_RDONLY).fd;
    const qint64 size = s.fd >= 0 ? fileSize(s.fd) : -1;
    if (size < 0) {
        if (s.fd >= 0)
            ::close(s.fd);
        s.fd = -1;
        return 0;
    }
    s.expectedSize = quint64(size);
    m_scan = std::make_unique<Scan>();
    m_scan->size = quint64(size);
    m_scan->buf.reset(new char[size_t(m_readStep)]);
    scanStep(m_firstStep);
    return m_total;
}

void ActivityLog::scanStep(qsizetype budget)
{
    if (!m_scan)
        return;
    Segment& s = current();
    Scan& scan = *m_scan;
    const qsizetype before = s.scanned.size();
    auto onField = [](quint64, quint64) {};
    auto onRecord = [&s](quint64 start, bool afterComma, quint64 end) {
        s.scanned.push(start, afterComma);
        s.scannedEnd = end;
    };
    bool done = false;
    qsizetype used = 0;
    do {
        const quint64 pos = scan.tok.position();
        const size_t want = size_t(std::min<quint64>(quint64(m_readStep), scan.size - pos));
        ssize_t n = want ? ::pread(s.fd, scan.buf.get(), want, off_t(pos)) : 0;
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {  // the end, or a file that shrank or cannot be read: keep what was found
            scan.tok.finish(onField, onRecord);
            done = true;
            break;
        }
        scan.tok.feed(scan.buf.get(), size_t(n), onField, onRecord);
        used += n;
    } while (used < budget);

    const qsizetype added = s.scanned.size() - before;
    if (added) {
        // Records written meanwhile follow the file's own, so these go in before them.
        const qsizetype first = m_fileStart + before;
        m_total += added;
        m_cache.clear();
        emit recordsInserted(first, added);
    }
    if (done) {
        m_scan.reset();
        m_scanTimer.stop();
    } else if (!m_scanTimer.isActive()) {
        m_scanTimer.start();
    }
}

void ActivityLog::finishLoading()
{
    while (m_scan)
        scanStep(std::numeric_limits<qsizetype>::max());
}

bool ActivityLog::append(const ActivityLogRecord& r)
{
    const QByteArray line = formatLogLine(r, m_codec);
    struct stat st;
    const int fd = openForWriting(m_path, O_APPEND, st);
    if (fd < 0)
        return false;
    // One write of the whole line, so a record is never split between two writes; on a full
    // disk a line that went only in part is cut off again, and the next record starts clean.
    ssize_t n;
    do {
        n = ::write(fd, line.constData(), size_t(line.size()));
    } while (n < 0 && errno == EINTR);
    if (n != line.size()) {
        if (n > 0 && ::ftruncate(fd, st.st_size) != 0)
            st.st_size += n;  // the part stays: the next record goes after it
        ::close(fd);
        return false;
    }

    // A file made anew, replaced or cut short from outside since the last record: its earlier
    // records stay readable through the old descriptor, and the file starts a new segment.
    if (current().fd < 0 || !sameFile(current().fd, st) || current().expectedSize > quint64(st.st_size)) {
        finishLoading();
        if (current().count() > 0) {
            m_segments.push_back(std::make_unique<Segment>());
            recount();
            emit fileCleared();
        } else if (current().fd >= 0) {
            ::close(current().fd);
        }
        current().fd = reopenReadOnly(fd);
    }
    ::close(fd);

    Segment& s = current();
    s.written.push(quint64(st.st_size), false);
    s.writtenEnd = quint64(st.st_size) + quint64(line.size());
    s.expectedSize = s.writtenEnd;
    const qsizetype number = m_total++;
    m_fileStart = m_total - s.count();
    m_cache.insert(number, new ActivityLogRecord(r), cacheCost(r));
    emit recordsInserted(number, 1);
    return true;
}

bool ActivityLog::clearFile()
{
    finishLoading();
    // Cheapest: an empty file takes the place of the old one, whose records the descriptor we
    // hold keeps for the main window's list. Not for a file with other names (they would keep
    // the records) nor a link.
    struct stat lst;
    const QByteArray name = QFile::encodeName(m_path);
    if (current().count() > 0 && ::lstat(name.constData(), &lst) == 0 && S_ISREG(lst.st_mode)
        && lst.st_nlink == 1 && sameFile(current().fd, lst)) {
        QByteArray temp = name + ".XXXXXX";
        const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd >= 0) {
            // The new file keeps the old one's mode, and its owner when we may give it.
            const bool ok = ::fchmod(fd, lst.st_mode & 07777) == 0
                && (::geteuid() != 0 || ::fchown(fd, lst.st_uid, lst.st_gid) == 0)
                && ::rename(temp.constData(), name.constData()) == 0;
            if (ok) {
                retireCurrent(reopenReadOnly(fd));
                ::close(fd);
                emit fileCleared();
                return true;
            }
            ::unlink(temp.constData());
            ::close(fd);
        }
    }
    // Else the file itself is emptied, after a copy of its records.
    struct stat st;
    const int fd = openForWriting(m_path, 0, st);
    if (fd < 0)
        return false;
    // The main window's list keeps the cleared records: when they are in this very file, a
    // nameless copy (beside it when the file system takes one) holds them from now on.
    Segment& s = current();
    int keep = -1;
    const bool inThisFile = s.count() > 0 && sameFile(s.fd, st);
    if (inThisFile)
        keep = copyToNamelessFile(s.fd, qint64(st.st_size), QFileInfo(m_path).absolutePath());
    if (::ftruncate(fd, 0) != 0) {
        if (keep >= 0)
            ::close(keep);
        ::close(fd);
        return false;
    }
    if (inThisFile) {
        ::close(s.fd);
        s.fd = keep;
    }
    const bool lost = inThisFile && keep < 0;
    retireCurrent(reopenReadOnly(fd));
    ::close(fd);
    if (lost) {
        // Nothing could hold the old records (no room anywhere): the lists drop them.
        m_segments.erase(m_segments.end() - 2);
        recount();
        m_cache.clear();
        emit recordsReset();
    }
    emit fileCleared();
    return true;
}

void ActivityLog::retireCurrent(int newFd)
{
    if (current().count() == 0)
        m_segments.pop_back();
    m_segments.push_back(std::make_unique<Segment>());
    current().fd = newFd;
    recount();
}

void ActivityLog::recount()
{
    m_total = 0;
    for (const auto& s : m_segments)
        m_total += s->count();
    m_fileStart = m_total - current().count();
}

qsizetype ActivityLog::indexBytes() const
{
    qsizetype n = qsizetype(m_segments.capacity() * sizeof(void*));
    for (const auto& s : m_segments)
        n += qsizetype(sizeof(Segment)) + s->scanned.memoryBytes() + s->written.memoryBytes();
    return n;
}

ActivityLogRecord ActivityLog::at(qsizetype i) const
{
    if (const ActivityLogRecord* hit = m_cache.object(i))
        return *hit;
    ActivityLogRecord r;
    qsizetype k = i;
    for (const auto& s : m_segments) {
        if (k < s->count()) {
            readRecord(*s, k, r);
            break;
        }
        k -= s->count();
    }
    m_cache.insert(i, new ActivityLogRecord(r), cacheCost(r));
    return r;
}

bool ActivityLog::readRecord(const Segment& s, qsizetype i, ActivityLogRecord& out) const
{
    const bool wasScanned = i < s.scanned.size();
    const RecordOffsets& offsets = wasScanned ? s.scanned : s.written;
    const qsizetype j = wasScanned ? i : i - s.scanned.size();
    const quint64 start = offsets.offset(j);
    const quint64 end = j + 1 < offsets.size() ? offsets.offset(j + 1)
                                               : (wasScanned ? s.scannedEnd : s.writtenEnd);
    // A record shown is read whole up to a bound; a damaged one longer than that shows its start.
    constexpr quint64 kMaxRecord = 1 << 20;
    const size_t len = size_t(std::min(end > start ? end - start : 0, kMaxRecord));
    QByteArray buf(qsizetype(len), Qt::Uninitialized);
    ssize_t n;
    do {
        n = ::pread(s.fd, buf.data(), len, off_t(start));
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;

    QString* fields[] = {&out.stamp, &out.remA, &out.remP, &out.locP, &out.message};
    int count = 0;
    LogTokenizer tok(start, offsets.afterComma(j));
    auto onField = [&](quint64 b, quint64 e) {
        if (count < 5)
            *fields[count++] = m_codec.toUnicode(QByteArrayView(buf.constData() + (b - start), qsizetype(e - b)));
    };
    auto onRecord = [](quint64, bool, quint64) {};
    tok.feed(buf.constData(), size_t(n), onField, onRecord);
    tok.finish(onField, onRecord);
    return count == 5;
}

QString cutForDisplay(QStringView text, qsizetype max)
{
    if (text.size() <= max)
        return text.toString();
    const qsizetype n = text.at(max - 1).isHighSurrogate() ? max - 1 : max;
    return text.first(n).toString() + QChar(0x2026);
}

// ---- ActivityLogModel -----------------------------------------------------------------------

ActivityLogModel::ActivityLogModel(ActivityLog& log, bool fileOnly, QObject* parent)
    : QAbstractTableModel(parent), m_log(log), m_fileOnly(fileOnly)
{
    m_start = fileOnly ? log.fileStart() : 0;
    m_rows = int(std::min<qsizetype>(log.size() - m_start, INT_MAX));
    connect(&m_log, &ActivityLog::recordsInserted, this, [this](qsizetype first, qsizetype count) {
        const qsizetype row = first - m_start;
        if (row < 0 || row > m_rows || qsizetype(m_rows) + count > INT_MAX)
            return resetRows();
        beginInsertRows({}, int(row), int(row + count - 1));
        m_rows += int(count);
        endInsertRows();
    });
    connect(&m_log, &ActivityLog::recordsReset, this, &ActivityLogModel::resetRows);
    if (m_fileOnly)
        connect(&m_log, &ActivityLog::fileCleared, this, &ActivityLogModel::resetRows);
}

void ActivityLogModel::resetRows()
{
    beginResetModel();
    m_start = m_fileOnly ? m_log.fileStart() : 0;
    m_rows = int(std::min<qsizetype>(m_log.size() - m_start, INT_MAX));
    endResetModel();
}

int ActivityLogModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows; }

int ActivityLogModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ActivityLogModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_rows)
        return {};
    const ActivityLogRecord r = record(index.row());
    // A damaged log can hold fields of a megabyte; a cell lays out its whole text at every
    // paint, so it shows only the start of such a field.
    const auto shown = [](const QString& field) {
        return field.size() <= kShownField ? field : cutForDisplay(field, kShownField);
    };
    switch (index.column()) {
    case Stamp: return shown(r.stamp);
    case RemoteAddress: return shown(r.remA);
    case RemotePort: return shown(r.remP);
    case LocalPort: return shown(r.locP);
    case Message: return shown(r.message);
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

void setupLogView(LogListView* view, ActivityLogModel* model, int widthPx)
{
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setModel(model);
    // The columns share the width beside the vertical scroll bar, which a long log shows.
    widthPx -= view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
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
