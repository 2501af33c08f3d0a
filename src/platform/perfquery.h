#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

namespace platform {

// Counter value statuses as the performance data helper gives them.
enum PdhStatus : quint32 {
    PDH_CSTATUS_VALID_DATA = 0,
    PDH_CSTATUS_NEW_DATA = 1,
    PDH_CSTATUS_INVALID_DATA = 0xC0000BBAu,  // no rate yet (one sample only) or no such counter
};

// One open performance query: counters added to it are sampled together by collect(); a rate
// counter has a value once two samples exist.
class PerfQuery {
public:
    virtual ~PerfQuery() = default;
    // Adds a counter by its path ("\Processor(0)\% Processor Time"). Returns its handle, or 0
    // when the path names no counter this machine has.
    virtual quint32 addCounter(const QString& path) = 0;
    // Takes a sample of every counter. False when the data could not be read.
    virtual bool collect() = 0;
    // The counter's value between its last two samples, with its status.
    virtual double value(quint32 counter, quint32* status) = 0;
};

// Opens performance queries on live data.
class PerfData {
public:
    virtual ~PerfData() = default;
    // A new query; null when the data source cannot be opened.
    virtual std::unique_ptr<PerfQuery> openQuery() = 0;
};

}  // namespace platform
