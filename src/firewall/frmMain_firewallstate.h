#pragma once

// What the main window keeps for judging the connection list between rebuilds.

#include "firewall/cuttracker.h"
#include "firewall/rulecheck.h"
#include "firewall/trojanports.h"
#include "shell/frmMain.h"

#include <QPointer>
#include <QSet>
#include <QString>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class CutTroubleNotice;
class QTimer;
class UnsavedRuleNotice;

struct frmMain::FirewallState {
    // The block lists in memory, and what the verdicts below were reached under.
    BlockLists lists;
    JudgeSettings judgedSettings;
    quint64 judgedPending = 0;   // the open alerts' version
    quint64 judgedRemovals = 0;  // and how many had closed
    quint64 seenGeneration = ~quint64(0);  // the registry's generation last looked at

    // One verdict a listed row, in list order; `known` is false for a row not judged yet.
    std::vector<BlockDecision> verdicts;
    std::vector<char> known;

    // Alerts decided (their pending entries are in place) whose windows are not open yet.
    struct AlertRequest {
        int t = 0;
        QString RemA, RemP, LocP;
    };
    std::deque<AlertRequest> alertQueue;
    QTimer* alertTimer = nullptr;

    // The trojan-port list, read at its first use and again when the file changes; its
    // stamp is looked at once a rebuild.
    std::unique_ptr<TrojanPortList> trojans;
    bool trojansLooked = false;
    // The list beside the program, its stamp looked at unless it was in this rebuild.
    TrojanPortList& trojanList(const QString& appPath);

    UnsavedRuleNotice* unsavedRules = nullptr;
    CutTroubleNotice* cutTrouble = nullptr;
    // The cuts asked for, until their records are written.
    std::unique_ptr<CutTracker> cuts;
    // Tries kept registry writes again while the poll is stopped.
    QTimer* registryRetry = nullptr;
};
