#pragma once

// Fakes of the interface table and the performance data for the traffic and CPU displays.

#include "platform/iftable.h"
#include "platform/perfquery.h"

#include <QString>

#include <memory>
#include <vector>

class FakeIfTable final : public platform::IfTable {
public:
    std::vector<platform::MibIfRow> rows;
    bool readFails = false;
    int reads = 0;

    bool read(std::vector<platform::MibIfRow>& out) override
    {
        ++reads;
        out.clear();
        if (readFails)
            return false;
        out = rows;
        return true;
    }
};

// Changes of links and addresses that the test reports by hand.
class FakeNetChanges final : public platform::NetChanges {
public:
    quint64 value = 0;
    quint64 generation() override { return value; }
};

// A row with a name (also its description) and byte counters.
inline platform::MibIfRow ifRow(const QString& name, quint64 inOctets = 0, quint64 outOctets = 0,
                                quint32 index = 0)
{
    platform::MibIfRow r;
    r.wszName = name;
    r.bDescr = name.toUtf8();
    r.dwDescrLen = quint32(r.bDescr.size());
    r.dwIndex = index;
    r.dwInOctets = inOctets;
    r.dwOutOctets = outOctets;
    return r;
}

// Every query it opens answers `value` with `status`; a counter path it does not know
// gives handle 0.
class FakePerfData final : public platform::PerfData {
public:
    bool openFails = false;
    double value = 0;
    quint32 status = platform::PDH_CSTATUS_VALID_DATA;
    int opened = 0;
    int collects = 0;
    std::vector<QString> counters;  // every counter path added, in order

    std::unique_ptr<platform::PerfQuery> openQuery() override
    {
        if (openFails)
            return nullptr;
        ++opened;
        return std::make_unique<Query>(*this);
    }

private:
    class Query final : public platform::PerfQuery {
    public:
        explicit Query(FakePerfData& d) : m_d(d) {}
        quint32 addCounter(const QString& path) override
        {
            m_d.counters.push_back(path);
            return path.startsWith(QLatin1String("\\Processor(")) ? quint32(m_d.counters.size()) : 0;
        }
        bool collect() override
        {
            ++m_d.collects;
            return true;
        }
        double value(quint32, quint32* status) override
        {
            if (status)
                *status = m_d.status;
            return m_d.value;
        }

    private:
        FakePerfData& m_d;
    };
};
