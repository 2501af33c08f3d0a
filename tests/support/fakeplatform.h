#pragma once

// Fakes of the platform layer for tests. The registry is the real SQLite store on a temporary
// file: it is cheap, and its semantics are what the tests need to see.

#include "platform/linux/sqliteregistry.h"
#include "platform/platform.h"
#include "support/fakeservices.h"
#include "support/fakeprocesstable.h"
#include "support/faketraffic.h"
#include "support/faketray.h"

#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

class FakeTcpTable final : public platform::TcpTable {
public:
    std::vector<platform::MibTcpRow> rows;
    bool readFails = false;
    bool cutFails = false;
    bool cutResetsPeer = false;  // a cut also ends the pair's other end, as on loopback
    std::vector<platform::MibTcpRow> cuts;  // every cut asked for a connection the table holds
    std::vector<platform::MibTcpRow> cutsOfGone;  // every cut asked for one it does not hold
    int refuseFirst = 0;         // so many cuts are refused before the others go through
    bool answerLater = false;    // cuts are Pending until answerAll()
    std::vector<platform::MibTcpRow> asked;       // Pending, not answered yet
    std::vector<platform::CutAnswer> answered;    // answered, not taken yet
    int reads = 0;
    platform::CutTroubleReport trouble;  // given out once

    // The helper's answers to every Pending cut come: each is cut now (or refused).
    void answerAll()
    {
        const bool later = std::exchange(answerLater, false);
        for (const auto& row : std::exchange(asked, {})) {
            const size_t cutsBefore = cuts.size(), goneBefore = cutsOfGone.size();
            const platform::CutResult result = cut(row);
            cuts.resize(cutsBefore);  // each ask was counted when it was made
            cutsOfGone.resize(goneBefore);
            answered.push_back({row, result});
        }
        answerLater = later;
    }
    std::vector<platform::CutAnswer> takeCutAnswers() override { return std::exchange(answered, {}); }

    bool read(std::vector<platform::MibTcpRow>& out) override
    {
        ++reads;
        out.clear();
        if (readFails)
            return false;
        out = rows;
        return true;
    }
    // As the kernel does: the connection is found by its addresses, ports and cookie, whatever
    // its state now; one that has gone is not cut, and a cut one leaves the table.
    platform::CutResult cut(const platform::MibTcpRow& row) override
    {
        auto same = [&row](const platform::MibTcpRow& r) {
            return r.family == row.family && r.dwLocalAddr == row.dwLocalAddr
                && r.dwLocalPort == row.dwLocalPort && r.dwRemoteAddr == row.dwRemoteAddr
                && r.dwRemotePort == row.dwRemotePort && r.cookie == row.cookie;
        };
        if (std::find_if(rows.begin(), rows.end(), same) == rows.end()) {
            cutsOfGone.push_back(row);
            return answerLater ? (asked.push_back(row), platform::CutResult::Pending) : platform::CutResult::Gone;
        }
        cuts.push_back(row);
        if (answerLater) {
            asked.push_back(row);
            return platform::CutResult::Pending;
        }
        if (refuseFirst > 0) {
            --refuseFirst;
            return platform::CutResult::Refused;
        }
        if (cutFails)
            return platform::CutResult::Refused;
        std::erase_if(rows, same);
        if (cutResetsPeer) {
            std::erase_if(rows, [&row](const platform::MibTcpRow& r) {
                return r.dwLocalAddr == row.dwRemoteAddr && r.dwLocalPort == row.dwRemotePort
                    && r.dwRemoteAddr == row.dwLocalAddr && r.dwRemotePort == row.dwLocalPort;
            });
        }
        return platform::CutResult::Cut;
    }
    platform::CutTroubleReport takeCutTrouble() override { return std::exchange(trouble, {}); }
};

// Builds an MIB row from readable parts: "203.0.113.9", 4122 ...
platform::MibTcpRow mibRow(quint32 state, const char* localAddr, quint16 localPort,
                           const char* remoteAddr, quint16 remotePort);

// Makes the registry file at `path` with `rules` remote-port block entries, "203.0.113.9"
// blocked and "198.51.100.7" allowed, all in the file itself (no log beside it); its bytes.
QByteArray makeRegistryFile(const QString& path, int rules);

// A platform of fakes over a temporary folder; `dir` holds the registry file and serves as
// the program's folder.
struct TestPlatform {
    QTemporaryDir dir;
    FakeTcpTable* tcp = nullptr;  // owned by the platform
    FakeIfTable* ifs = nullptr;   // owned by the platform
    FakePerfData* perf = nullptr; // owned by the platform
    FakeTrayIcon* tray = nullptr;  // owned by the platform
    FakeServiceManager* services = nullptr;  // owned by the platform
    FakeProcessTable* procs = nullptr;  // owned by the platform
    platform::SqliteRegistry* sqlite = nullptr;  // the registry store, owned by the platform
    platform::Platform make();
    QString registryPath() const { return dir.filePath(QStringLiteral("registry.db")); }
    QString appPath() const { return dir.path() + QLatin1Char('/'); }
};
