/*
 * Turns the processor lines of /proc/stat into values for counter paths such as "\Processor(0)\%
 * Processor Time". LinuxPerfData::openQuery only checks that the file can be read, then hands out
 * a LinuxPerfQuery over the same path. addCounter maps each path to a line label through
 * cpuLineForCounterPath. collect rereads the file, scan picks out the labelled lines, and
 * parseCpuLine turns each into busy and total jiffies that shift into a two-sample history. value
 * compares the two newest samples, so a counter has data only after two good collects in a row.
 */
#include "platform/linux/linuxperfquery.h"
#include "platform/linux/procfile.h"

#include <QRegularExpression>

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// Slot 0 of busy and total holds the older sample and slot 1 the newer.
struct CpuCounter {
    QByteArray label;  // "cpu0 " with the blank, so "cpu1" never matches "cpu10"
    quint64 busy[2] = {0, 0};
    quint64 total[2] = {0, 0};
    int samples = 0;  // good samples in a row, up to 2
};

class LinuxPerfQuery final : public PerfQuery {
public:
    explicit LinuxPerfQuery(QByteArray path) : m_file(std::move(path)) {}

    quint32 addCounter(const QString& path) override
    {
        const QByteArray label = cpuLineForCounterPath(path);
        if (label.isEmpty())
            return 0;
        // The handle is the 1-based position, so 0 can mean an unknown path and value() rejects
        // it.
        m_counters.push_back(CpuCounter{label + ' ', {}, {}, 0});
        return quint32(m_counters.size());
    }

    bool collect() override
    {
        // The processor lines come first; the rest of the file (the long interrupt line) is
        // read only when a wanted line was not complete in the first block.
        m_buf.resize(4096);
        qsizetype used = 0;
        for (;;) {
            // The buffer doubles once it is full, and each read continues at the byte offset
            // already filled, for example 4096 then 8192.
            if (used == m_buf.size())
                m_buf.resize(m_buf.size() * 2);
            const ssize_t n = m_file.readAt(m_buf.data() + used, size_t(m_buf.size() - used), off_t(used));
            // A read error before any byte clears every history, so value reports invalid data
            // until two fresh samples arrive.
            if (n < 0 && used == 0) {
                for (CpuCounter& c : m_counters)
                    c.samples = 0;
                return false;
            }
            // End of file, or an error after some data: the scan is forced to settle, and lines
            // still missing lose their samples.
            if (n <= 0) {
                scan(used, true);
                break;
            }
            used += n;
            if (scan(used, false))
                break;
        }
        return true;
    }

    double value(quint32 counter, quint32* status) override
    {
        double v = 0;
        quint32 st = PDH_CSTATUS_INVALID_DATA;
        if (counter >= 1 && counter <= m_counters.size()) {
            const CpuCounter& c = m_counters[counter - 1];
            // The total has to grow, or dt would be zero. For example, total 1000→1200 and busy
            // 300→350 give 100 × 50 / 200 = 25%. min keeps the result at or below 100%.
            if (c.samples >= 2 && c.total[1] > c.total[0]) {
                const quint64 dt = c.total[1] - c.total[0];
                const quint64 db = c.busy[1] > c.busy[0] ? c.busy[1] - c.busy[0] : 0;
                v = 100.0 * double(std::min(db, dt)) / double(dt);
                st = PDH_CSTATUS_VALID_DATA;
            }
        }
        if (status)
            *status = st;
        return v;
    }

private:
    // Takes the wanted lines out of the first `used` bytes and records their samples. Returns
    // false, recording nothing, while a wanted line may still follow (more is to be read);
    // at the end of the file a missing line leaves its counter without a sample.
    bool scan(qsizetype used, bool atEnd)
    {
        const char* p = m_buf.constData();
        const char* end = p + used;
        size_t found = 0;
        // For each counter, the start and end of the first line that matches it in this pass.
        m_at.assign(m_counters.size(), {nullptr, nullptr});
        bool pastCpuLines = false;
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            // A line cut off by the buffer end is matched only once nothing more can follow.
            if (!nl) {
                if (!atEnd)
                    break;
                nl = end;
            }
            // The first line that does not start with "cpu" ends the processor block, so nothing
            // wanted can come later.
            if (nl - p < 3 || std::memcmp(p, "cpu", 3) != 0) {
                pastCpuLines = true;
                break;
            }
            for (size_t i = 0; i < m_counters.size(); ++i) {
                const QByteArray& l = m_counters[i].label;
                // The line must run past the label, which ends in a blank, and only the first
                // match for a counter counts.
                if (!m_at[i].first && nl - p > l.size()
                    && std::memcmp(p, l.constData(), size_t(l.size())) == 0) {
                    m_at[i] = {p, nl};
                    ++found;
                }
            }
            p = nl + 1;
        }
        // Some wanted line may still be in the part not yet read.
        if (found < m_counters.size() && !pastCpuLines && !atEnd)
            return false;
        for (size_t i = 0; i < m_counters.size(); ++i) {
            CpuCounter& c = m_counters[i];
            quint64 busy = 0, total = 0;
            // A counter with no usable line starts its history over.
            if (!m_at[i].first || !parseCpuLine(m_at[i].first, m_at[i].second, busy, total)) {
                c.samples = 0;
                continue;
            }
            c.busy[0] = c.busy[1];
            c.total[0] = c.total[1];
            c.busy[1] = busy;
            c.total[1] = total;
            c.samples = std::min(c.samples + 1, 2);
        }
        return true;
    }

    std::vector<std::pair<const char*, const char*>> m_at;
    ProcFile m_file;
    QByteArray m_buf;
    std::vector<CpuCounter> m_counters;
};

}  // namespace

QByteArray cpuLineForCounterPath(const QString& path)
{
    // The pattern is built once and matches regardless of case; "_Total" maps to the aggregate
    // "cpu" line.
    static const QRegularExpression re(
        QStringLiteral("^\\\\Processor\\((\\d+|_Total)\\)\\\\% Processor Time$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(path);
    if (!m.hasMatch())
        return {};
    const QString which = m.captured(1);
    if (which.compare(QLatin1String("_Total"), Qt::CaseInsensitive) == 0)
        return QByteArrayLiteral("cpu");
    bool ok = false;
    // Leading zeros vanish here ("007" gives "cpu7"), and a number too large for uint yields an
    // empty label.
    const uint n = which.toUInt(&ok);
    if (!ok)
        return {};
    return QByteArrayLiteral("cpu") + QByteArray::number(n);
}

bool parseCpuLine(const char* line, const char* end, quint64& busy, quint64& total)
{
    const char* p = line;
    // This skips the label up to its first blank.
    while (p < end && *p != ' ')
        ++p;
    // user nice system idle iowait irq softirq steal (guest time is already in user)
    quint64 f[8] = {};
    int n = 0;
    while (n < 8) {
        while (p < end && *p == ' ')
            ++p;
        if (p >= end || *p < '0' || *p > '9')
            break;
        quint64 v = 0;
        while (p < end && *p >= '0' && *p <= '9')
            v = v * 10 + quint64(*p++ - '0');
        f[n++] = v;
    }
    // At least user, nice, system and idle are required.
    if (n < 4)
        return false;
    total = 0;
    for (int i = 0; i < n; ++i)
        total += f[i];
    // Idle plus iowait is time not busy. For example, "cpu 10 0 5 80 5" gives total 100, idle 85
    // and busy 15.
    const quint64 idle = f[3] + f[4];
    busy = total >= idle ? total - idle : 0;
    return true;
}

LinuxPerfData::LinuxPerfData(QByteArray statPath) : m_statPath(std::move(statPath)) {}

std::unique_ptr<PerfQuery> LinuxPerfData::openQuery()
{
    // This probe only proves the file can be opened and read. The query opens the path again
    // through its own ProcFile.
    const int fd = ::open(m_statPath.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    ::close(fd);
    if (n < 0)
        return nullptr;
    return std::make_unique<LinuxPerfQuery>(m_statPath);
}

}  // namespace platform
