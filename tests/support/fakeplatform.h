#pragma once

// Fakes of the platform layer for tests. The registry is the real SQLite store on a temporary
// file: it is cheap, and its semantics are what the tests need to see.

#include "platform/linux/sqliteregistry.h"
#include "platform/platform.h"
#include "support/fakeprocesstable.h"
#include "support/faketraffic.h"
#include "support/faketray.h"

#include <QTemporaryDir>

#include <memory>
#include <vector>

class FakeTcpTable final : public platform::TcpTable {
public:
    std::vector<platform::MibTcpRow> rows;
    bool readFails = false;
    bool cutFails = false;
    std::vector<platform::MibTcpRow> cuts;  // every row a cut was asked for
    int reads = 0;

    bool read(std::vector<platform::MibTcpRow>& out) override
    {
        ++reads;
        out.clear();
        if (readFails)
            return false;
        out = rows;
        return true;
    }
    bool cut(const platform::MibTcpRow& row) override
    {
        cuts.push_back(row);
        if (cutFails)
            return false;
        // A cut connection leaves the table, as the kernel's does.
        std::erase(rows, row);
        return true;
    }
};

// Builds an MIB row from readable parts: "203.0.113.9", 4122 ...
platform::MibTcpRow mibRow(quint32 state, const char* localAddr, quint16 localPort,
                           const char* remoteAddr, quint16 remotePort);

// A platform of fakes over a temporary folder; `dir` holds the registry file and serves as
// the program's folder.
struct TestPlatform {
    QTemporaryDir dir;
    FakeTcpTable* tcp = nullptr;  // owned by the platform
    FakeIfTable* ifs = nullptr;   // owned by the platform
    FakePerfData* perf = nullptr; // owned by the platform
    FakeTrayIcon* tray = nullptr;  // owned by the platform
    FakeProcessTable* procs = nullptr;  // owned by the platform
    platform::Platform make();
    QString registryPath() const { return dir.filePath(QStringLiteral("registry.db")); }
    QString appPath() const { return dir.path() + QLatin1Char('/'); }
};
