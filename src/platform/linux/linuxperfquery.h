#pragma once

#include "platform/perfquery.h"

#include <QByteArray>

#include <vector>

namespace platform {

// Processor time counters over a /proc/stat file: "\Processor(N)\% Processor Time" reads the
// line "cpuN", "\Processor(_Total)\% Processor Time" the line "cpu". The load is the busy share
// of the time that passed between the last two samples.
class LinuxPerfData final : public PerfData {
public:
    explicit LinuxPerfData(QByteArray statPath = QByteArrayLiteral("/proc/stat"));
    // Fails (null) only when the file cannot be read.
    std::unique_ptr<PerfQuery> openQuery() override;

private:
    QByteArray m_statPath;
};

// The line label ("cpu0", "cpu") for a processor time counter path; empty for any other path.
QByteArray cpuLineForCounterPath(const QString& path);

// Busy and total jiffies of one "cpuN ..." line of /proc/stat; false when it is not one.
bool parseCpuLine(const char* line, const char* end, quint64& busy, quint64& total);

}  // namespace platform
