/*
 * Tests the firewall's decision for one connection row, made two ways. decideBlock reads the
 * settings and block entries through the callbacks of a RuleSources. judgeRow takes the settings
 * as a JudgeSettings and the entries from a BlockLists filled from a SQLite-backed registry. Each
 * table row must get the same decision from both. BlockLists::refresh reports whether the store
 * changed, and PendingAlertList holds the open alerts: a row sharing a part with one is left
 * alone.
 */
#include "firewall/rulecheck.h"
#include "platform/linux/sqliteregistry.h"
#include "shell/modReg.h"

#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

// BlockDecision is a column type of the data tables, so QTest needs it as a metatype before QFETCH
// can read it.
Q_DECLARE_METATYPE(BlockDecision)

namespace {

// Short names for the three decisions keep each data row below on one line.
constexpr auto Leave = BlockDecision::Leave;
constexpr auto Cut = BlockDecision::Cut;
constexpr auto Ask = BlockDecision::Ask;

}  // namespace

class TestRuleCheck : public QObject {
    Q_OBJECT
private slots:
    void decide_data();
    void decide();
    void pendingAlertsSkipSharedParts_data();
    void pendingAlertsSkipSharedParts();
    void closingRemovesOwnEntry();
    void pendingListIsBounded();
    void blockListsHoldTheStoreInMemory();
};

// Each row gives the subnet exemption, the level, the remote address, the state number, the stored
// data for the address, remote port and local port entries, whether the local port is a trojan,
// and the expected decision. An empty data column means no entry, "1" blocks, "0" allows, and any
// other data counts as no rule.
void TestRuleCheck::decide_data()
{
    QTest::addColumn<bool>("exempt");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("remA");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("rp");
    QTest::addColumn<QString>("lp");
    QTest::addColumn<bool>("trojan");
    QTest::addColumn<BlockDecision>("expected");

    // An address outside both exempt ranges, so rows using it are judged on their entries alone.
    const QString far = QStringLiteral("203.0.113.9");
    // exemption
    QTest::newRow("exempt 192.168 even when blocked") << true << 2 << "192.168.1.5" << 5 << "1" << "" << "" << false << Leave;
    QTest::newRow("exempt 10.") << true << 1 << "10.0.0.1" << 5 << "" << "" << "" << false << Leave;
    QTest::newRow("exempt on, 172.16 checked") << true << 2 << "172.16.0.1" << 5 << "1" << "" << "" << false << Cut;
    QTest::newRow("exempt on, 192.16.8 is not 192.168") << true << 2 << "192.16.8.1" << 5 << "" << "" << "" << false << Ask;
    QTest::newRow("exempt on, 100.x is not 10.") << true << 2 << "100.0.0.1" << 5 << "" << "" << "" << false << Ask;
    QTest::newRow("exempt off, 192.168 checked") << false << 2 << "192.168.1.5" << 5 << "1" << "" << "" << false << Cut;
    // level 1
    QTest::newRow("L1 no entries asks") << false << 1 << far << 5 << "" << "" << "" << false << Ask;
    QTest::newRow("L1 all allowed leaves") << false << 1 << far << 5 << "0" << "0" << "0" << false << Leave;
    QTest::newRow("L1 only ip allowed asks") << false << 1 << far << 5 << "0" << "" << "" << false << Ask;
    QTest::newRow("L1 lp blocked cuts") << false << 1 << far << 5 << "0" << "0" << "1" << false << Cut;
    // The data "yes" is neither "0" nor "1", so the local port has no rule and the row asks, as
    // with no entry at all.
    QTest::newRow("L1 other data is no rule") << false << 1 << far << 5 << "0" << "0" << "yes" << false << Ask;
    // level 2
    QTest::newRow("L2 no entries asks") << false << 2 << far << 5 << "" << "" << "" << false << Ask;
    QTest::newRow("L2 one allowed leaves") << false << 2 << far << 5 << "" << "0" << "" << false << Leave;
    QTest::newRow("L2 rp blocked, ip allowed cuts") << false << 2 << far << 5 << "0" << "1" << "" << false << Cut;
    QTest::newRow("L2 ip blocked cuts") << false << 2 << far << 5 << "1" << "" << "" << false << Cut;
    // Level 2 never reads the trojan list, so a trojan local port changes nothing and the allowed
    // address leaves the row.
    QTest::newRow("L2 established trojan port is not consulted") << false << 2 << far << 5 << "0" << "" << "" << true << Leave;
    // level 3
    QTest::newRow("L3 blocked address is not cut") << false << 3 << far << 5 << "1" << "1" << "1" << false << Leave;
    QTest::newRow("L3 trojan local port asks even when allowed") << false << 3 << far << 5 << "0" << "0" << "0" << true << Ask;
    // other levels
    QTest::newRow("level 0 neither") << false << 0 << far << 5 << "1" << "" << "" << true << Leave;
    QTest::newRow("level 4 neither") << false << 4 << far << 5 << "" << "" << "" << true << Leave;
    // listening rows
    QTest::newRow("listening blocked row left") << false << 2 << "0.0.0.0" << 2 << "1" << "1" << "1" << false << Leave;
    QTest::newRow("listening unknown row left") << false << 1 << "0.0.0.0" << 2 << "" << "" << "" << false << Leave;
    QTest::newRow("listening trojan row left") << false << 3 << "0.0.0.0" << 2 << "" << "" << "" << true << Leave;
    QTest::newRow("time-wait blocked row cut") << false << 2 << far << 11 << "1" << "" << "" << false << Cut;
}

void TestRuleCheck::decide()
{
    QFETCH(bool, exempt);
    QFETCH(int, level);
    QFETCH(QString, remA);
    QFETCH(int, state);
    QFETCH(QString, ip);
    QFETCH(QString, rp);
    QFETCH(QString, lp);
    QFETCH(bool, trojan);
    QFETCH(BlockDecision, expected);

    // Fixed ports for every row; the lookups give the row's data only for exactly these texts and
    // the row's address, so asking under any other name finds no entry.
    const QString remP = QStringLiteral("4122"), locP = QStringLiteral("80");
    // Lookup counters, checked after the decision to show which sources each level consults.
    int entryReads = 0, trojanReads = 0;
    RuleSources src;
    src.subnetExempt = [&] { return exempt; };
    src.level = [&] { return level; };
    // The lookups must be asked for exactly the row's texts.
    src.ipEntry = [&](const QString& n) { ++entryReads; return n == remA ? ip : QString(); };
    src.remotePortEntry = [&](const QString& n) { ++entryReads; return n == remP ? rp : QString(); };
    src.localPortEntry = [&](const QString& n) { ++entryReads; return n == locP ? lp : QString(); };
    // A trojan only when asked about the local port; asked about the remote port it answers false,
    // so the row's port roles cannot be swapped unnoticed.
    src.isTrojan = [&](const QString& n) { ++trojanReads; return n == locP && trojan; };

    // No open alerts, so no row is skipped for sharing a part with one.
    PendingAlertList none;
    QCOMPARE(decideBlock(remA, remP, locP, state, none, src), expected);
    // Entries are consulted at levels 1 and 2 only, the trojan list at level 3 only.
    if (level == 3)
        QCOMPARE(entryReads, 0);
    if (level != 3)
        QCOMPARE(trojanReads, 0);

    // The same decision from the lists held in memory.
    QTemporaryDir dir;
    // A fresh store in a temporary folder for each row, filled only with that row's non-empty
    // data.
    platform::SqliteRegistry reg(dir.filePath(QStringLiteral("registry.db")));
    // Parallel arrays: entry k is written under keys[k] with name names[k] and data data[k]; an
    // empty data column writes nothing, so the store matches the callbacks' no-entry answer.
    const QString* keys[] = {&BlockIpKey, &BlockRemotePortKey, &BlockLocalPortKey};
    const QString names[] = {remA, remP, locP};
    const QString data[] = {ip, rp, lp};
    for (int k = 0; k < 3; ++k) {
        if (!data[k].isEmpty())
            SaveRegString(reg, HKEY_LOCAL_MACHINE, *keys[k], names[k], data[k]);
    }
    // refresh reads the store into memory; judgeRow then consults only these lists and the trojan
    // callback, and must reach the same decision as decideBlock.
    BlockLists lists;
    lists.refresh(reg);
    trojanReads = 0;
    QCOMPARE(judgeRow(remA, remP, locP, state, none, JudgeSettings{exempt, level}, lists,
                      [&](const QString& n) { ++trojanReads; return n == locP && trojan; }),
             expected);
    // On this path only the trojan lookup is still a callback, so only it can be counted.
    if (level != 3)
        QCOMPARE(trojanReads, 0);
}

// The lists give Block for "1", Allow for "0" and None for other data or an absent name, and
// refresh returns true only when it read changed data.
void TestRuleCheck::blockListsHoldTheStoreInMemory()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("registry.db"));
    platform::SqliteRegistry reg(path);
    SaveRegString(reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("203.0.113.9"), QStringLiteral("1"));
    SaveRegString(reg, HKEY_LOCAL_MACHINE, BlockRemotePortKey, QStringLiteral("4122"), QStringLiteral("0"));
    SaveRegString(reg, HKEY_LOCAL_MACHINE, BlockLocalPortKey, QStringLiteral("Http"), QStringLiteral("1"));
    // Data that is neither "1" nor "0" stays in the store but marks nothing.
    SaveRegString(reg, HKEY_LOCAL_MACHINE, BlockLocalPortKey, QStringLiteral("81"), QStringLiteral("yes"));
    BlockLists lists;
    QVERIFY(lists.refresh(reg));
    QCOMPARE(lists.mark(BlockLists::Ip, QStringLiteral("203.0.113.9")), RuleMark::Block);
    QCOMPARE(lists.mark(BlockLists::RemotePort, QStringLiteral("4122")), RuleMark::Allow);
    QCOMPARE(lists.mark(BlockLists::LocalPort, QStringLiteral("81")), RuleMark::None);
    // The name as stored, exactly: another spelling is no rule.
    QCOMPARE(lists.mark(BlockLists::LocalPort, QStringLiteral("Http")), RuleMark::Block);
    QCOMPARE(lists.mark(BlockLists::LocalPort, QStringLiteral("http")), RuleMark::None);
    // Each list is separate: 4122 is stored under the remote port key, so the address list has no
    // mark for it.
    QCOMPARE(lists.mark(BlockLists::Ip, QStringLiteral("4122")), RuleMark::None);

    // Nothing written: nothing read again. The same data written again: no change.
    QVERIFY(!lists.refresh(reg));
    SaveRegString(reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("203.0.113.9"), QStringLiteral("1"));
    QVERIFY(!lists.refresh(reg));
    // A write of the store keeps the spelling first stored: "HTTP" is still "Http".
    SaveRegString(reg, HKEY_LOCAL_MACHINE, BlockLocalPortKey, QStringLiteral("HTTP"), QStringLiteral("0"));
    // The store matched "HTTP" to the stored "Http" and changed its data, so refresh reports a
    // change and the stored spelling now allows.
    QVERIFY(lists.refresh(reg));
    QCOMPARE(lists.mark(BlockLists::LocalPort, QStringLiteral("Http")), RuleMark::Allow);
    QCOMPARE(lists.mark(BlockLists::LocalPort, QStringLiteral("HTTP")), RuleMark::None);
    // Deleting a value is a change too: refresh rereads, and the address loses its mark.
    DeleteRegValue(reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("203.0.113.9"));
    QVERIFY(lists.refresh(reg));
    QCOMPARE(lists.mark(BlockLists::Ip, QStringLiteral("203.0.113.9")), RuleMark::None);

    // A change from outside is read at the store's next poll.
    sqlite3* db = nullptr;
    // A second connection writes the table directly, past the registry object, so neither the
    // store nor the lists know of it yet.
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, "UPDATE vals SET data='1' WHERE name='4122'", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // Until poll the store has not seen the outside write, so refresh finds nothing new; after
    // poll it rereads and the port is blocked.
    QVERIFY(!lists.refresh(reg));
    reg.poll();
    QVERIFY(lists.refresh(reg));
    QCOMPARE(lists.mark(BlockLists::RemotePort, QStringLiteral("4122")), RuleMark::Block);
}

void TestRuleCheck::pendingAlertsSkipSharedParts_data()
{
    QTest::addColumn<QString>("remA");
    QTest::addColumn<QString>("remP");
    QTest::addColumn<QString>("locP");
    QTest::addColumn<BlockDecision>("expected");
    QTest::newRow("same address") << "203.0.113.9" << "1" << "2" << Leave;
    QTest::newRow("same remote port") << "198.51.100.1" << "4122" << "2" << Leave;
    QTest::newRow("same local port") << "198.51.100.1" << "1" << "80" << Leave;
    // Parts are compared position by position: a remote port of 80 does not match the alert's
    // local port 80, so the row is cut.
    QTest::newRow("remote port equal to the alert's local port") << "198.51.100.1" << "80" << "2" << Cut;
    QTest::newRow("unrelated") << "198.51.100.1" << "1" << "2" << Cut;
}

void TestRuleCheck::pendingAlertsSkipSharedParts()
{
    QFETCH(QString, remA);
    QFETCH(QString, remP);
    QFETCH(QString, locP);
    QFETCH(BlockDecision, expected);
    PendingAlertList pending;
    pending.append(QStringLiteral("203.0.113.9"), QStringLiteral("4122"), QStringLiteral("80"));
    RuleSources src;
    src.subnetExempt = [] { return false; };
    src.level = [] { return 2; };
    // Every address is blocked at level 2, so any row the alert does not cover is cut.
    src.ipEntry = [](const QString&) { return QStringLiteral("1"); };
    src.remotePortEntry = src.localPortEntry = [](const QString&) { return QString(); };
    src.isTrojan = [](const QString&) { return false; };
    QCOMPARE(decideBlock(remA, remP, locP, 5, pending, src), expected);

    // With the alert closed nothing is skipped, and every row is cut.
    pending.remove(0);
    QCOMPARE(decideBlock(remA, remP, locP, 5, pending, src), Cut);
}

// append returns the index the new alert takes, so each alert can later remove its own entry.
// Removing an entry shifts the later ones down by one, so the index held for a later alert
// changes.
void TestRuleCheck::closingRemovesOwnEntry()
{
    PendingAlertList pending;
    QCOMPARE(pending.append("a0", "p0", "l0"), 0);
    QCOMPARE(pending.append("a1", "p1", "l1"), 1);
    QCOMPARE(pending.append("a2", "p2", "l2"), 2);
    pending.remove(0);  // first alert closes: the others move down
    QCOMPARE(pending.AlertCount(), 2);
    QCOMPARE(pending.AlertAddr(0), QStringLiteral("a1"));
    pending.remove(0);  // the second, now at index 0
    QCOMPARE(pending.AlertCount(), 1);
    QCOMPARE(pending.AlertAddr(0), QStringLiteral("a2"));
    QCOMPARE(pending.AlertRemotePort(0), QStringLiteral("p2"));
    QCOMPARE(pending.AlertLocalPort(0), QStringLiteral("l2"));
    // An index past the end or a negative one is ignored and leaves the count as it was.
    pending.remove(5);   // no such entry
    pending.remove(-1);
    QCOMPARE(pending.AlertCount(), 1);
    pending.remove(0);
    pending.remove(0);   // never below zero
    QCOMPARE(pending.AlertCount(), 0);
    // An emptied list matches nothing, not even the address last removed.
    QVERIFY(!pending.matches("a2", "x", "y"));
}

// Indexes run from 0, and once Capacity entries are in, isFull holds and append returns -1 without
// adding. The count of 1001 after the loop ties Capacity to 1001 here. Removing the last entry
// frees its place, so the next append takes index 1000 again.
void TestRuleCheck::pendingListIsBounded()
{
    PendingAlertList pending;
    for (int k = 0; k < PendingAlertList::Capacity; ++k)
        QCOMPARE(pending.append(QString::number(k), QStringLiteral("p"), QStringLiteral("l")), k);
    QVERIFY(pending.isFull());
    QCOMPARE(pending.append("x", "y", "z"), -1);
    QCOMPARE(pending.AlertCount(), 1001);
    pending.remove(1000);
    QCOMPARE(pending.append("x", "y", "z"), 1000);
    QCOMPARE(pending.AlertAddr(1000), QStringLiteral("x"));
}

QTEST_GUILESS_MAIN(TestRuleCheck)
#include "tst_rulecheck.moc"
