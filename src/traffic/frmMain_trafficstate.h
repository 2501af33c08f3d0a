#pragma once

// What the main window keeps for its traffic panel and CPU display.

#include "platform/perfquery.h"
#include "shell/frmMain.h"
#include "traffic/clsLineGraph.h"
#include "traffic/ipHelper.h"
#include "traffic/trafficmeter.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QString>

#include <array>
#include <utility>
#include <memory>

struct frmMain::TrafficState {
    // The performance query and its counters.
    struct CounterRecord {
        quint32 handle = 0;
        QString path;
    };
    std::unique_ptr<platform::PerfQuery> query;
    std::array<CounterRecord, 100> CounterList;
    int counterCount = 0;

    GraphValues GraphData;
    clsLineGraph graph;
    std::unique_ptr<CIpHelper> ipHelper;
    TrafficMeter meter;  // the panel's own peaks and averages
    // The engine's texts the panel mirrored last (received, sent, download and upload rate):
    // the 50 ms mirror does nothing while they stay the same.
    std::array<QString, 4> mirrored;
    bool mirroredOnce = false;
    // The mirror and bar timers rest while their next tick would change nothing, and wake at
    // the moment a tick of theirs is due after the engine changed a text they copy.
    QElapsedTimer since;                 // started with the timers
    QPointer<QObject> engineFollowed;    // the engine window whose changes wake them
    std::array<QTimer*, 5> waking{};     // timers with a wake-up on its way
    // The four bars and their widths in twips.
    std::array<std::pair<const QLabel*, int>, 4> bars{};
};
