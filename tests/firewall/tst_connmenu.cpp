// The connection list's menu: block entries, the forced rebuild and its cut, the disconnect.

#include "firewall/activitylog.h"
#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "shell/frmMenu.h"
#include "shell/frmSplash.h"
#include "shell/modReg.h"
#include "shell/msgbox.h"
#include "support/fakeplatform.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

using namespace platform;

namespace {

const MibTcpRow kWeb = mibRow(MIB_TCP_STATE_ESTAB, "10.0.0.2", 80, "203.0.113.9", 4122);
const MibTcpRow kMail = mibRow(MIB_TCP_STATE_ESTAB, "10.0.0.2", 25, "198.51.100.7", 5001);
const MibTcpRow kListen = mibRow(MIB_TCP_STATE_LISTEN, "0.0.0.0", 135, "0.0.0.0", 0);

}  // namespace

class tst_connmenu : public QObject {
    Q_OBJECT
    std::unique_ptr<TestPlatform> tp;
    std::unique_ptr<AppContext> ctx;
    frmMain* m = nullptr;
    frmMenu* menu = nullptr;

    // Starts the program at `level` with every listed peer allowed, so the start-up check
    // neither cuts nor asks.
    void start(const char* level, std::vector<MibTcpRow> rows)
    {
        tp = std::make_unique<TestPlatform>();
        ctx = std::make_unique<AppContext>(tp->make(), tp->appPath());
        ctx->instanceLockPath = tp->dir.filePath("sorvanta.lock");
        ctx->msgBoxAnswerer = [](const MsgBoxRequest&) { return int(vbOK); };
        ctx->endProcess = [](int) {};
        SaveRegString(ctx->registry(), HKEY_LOCAL_MACHINE, OptionsKey, "seclvl", level);
        for (const char* peer : {"203.0.113.9", "198.51.100.7", "0.0.0.0"})
            SaveRegString(ctx->registry(), HKEY_LOCAL_MACHINE, BlockIpKey, peer, "0");
        tp->tcp->rows = std::move(rows);
        ctx->splashForm();
        m = ctx->mainForm();
        m->tmrRefresh->stop();  // the test decides when the list is rebuilt
        menu = ctx->menuForm();
    }
    void select(int row)
    {
        m->ListView1->selectionModel()->select(m->connectionModel->index(row, 0),
                                               QItemSelectionModel::ClearAndSelect
                                                   | QItemSelectionModel::Rows);
    }
    QStringList blocked(const QString& key)
    {
        QStringList names;
        LoadRegList(ctx->registry(), HKEY_LOCAL_MACHINE, key, names, "1");
        return names;
    }
    QStringList messages()
    {
        QStringList out;
        for (qsizetype i = 0; i < ctx->activityLog().size(); ++i)
            out << ctx->activityLog().at(i).message;
        return out;
    }
    QAction* entry(const QString& name) { return menu->findChild<QAction*>(name); }

private slots:
    void cleanup()
    {
        ctx.reset();
        tp.reset();
    }

    // No selected row when the entry is chosen: nothing written, read, cut or logged.
    void withoutSelectionNothingHappens_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("rebuiltWhileOpen");
        for (const char* a : {"mnuDis", "mnuBlockAll", "mnuBlockIP", "mnuBlockRP", "mnuBlockLP"}) {
            QTest::addRow("%s, never selected", a) << a << false;
            QTest::addRow("%s, selected row gone in a rebuild", a) << a << true;
        }
    }
    void withoutSelectionNothingHappens()
    {
        QFETCH(QString, action);
        QFETCH(bool, rebuiltWhileOpen);
        start("2", {kWeb, kMail});
        if (rebuiltWhileOpen) {
            select(0);
            tp->tcp->rows = {kMail};
            m->RefreshTable(false);  // the selection goes with its row
            QVERIFY(m->ListView1->selectionModel()->selectedRows().isEmpty());
        }
        const int reads = tp->tcp->reads;
        const QStringList logBefore = messages();
        entry(action)->trigger();
        QCOMPARE(tp->tcp->reads, reads);
        QVERIFY(tp->tcp->cuts.empty());
        QCOMPARE(messages(), logBefore);
        QVERIFY(blocked(BlockIpKey).isEmpty());
        QVERIFY(blocked(BlockRemotePortKey).isEmpty());
        QVERIFY(blocked(BlockLocalPortKey).isEmpty());
    }

    // "禁止IP" on an allowed peer: the entry becomes "1"; at level 2 the forced rebuild cuts
    // and logs the cut before the block; at level 3 the lists are not consulted.
    void blockAllowedAddress_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<QStringList>("logged");
        QTest::newRow("level 2") << "2" << true << QStringList{"已断开连接", "禁止所有连接"};
        QTest::newRow("level 3") << "3" << false << QStringList{"禁止所有连接"};
    }
    void blockAllowedAddress()
    {
        QFETCH(QString, level);
        QFETCH(bool, cut);
        QFETCH(QStringList, logged);
        start(qPrintable(level), {kMail, kWeb});
        QCOMPARE(GetRegString(ctx->registry(), HKEY_LOCAL_MACHINE, BlockIpKey, "203.0.113.9"), "0");
        const QStringList logBefore = messages();
        select(1);
        entry("mnuBlockIP")->trigger();
        QCOMPARE(GetRegString(ctx->registry(), HKEY_LOCAL_MACHINE, BlockIpKey, "203.0.113.9"), "1");
        QCOMPARE(tp->tcp->cuts.size(), size_t(cut ? 1 : 0));
        if (cut)
            QCOMPARE(tp->tcp->cuts.front(), kWeb);
        QCOMPARE(messages().mid(logBefore.size()), logged);
        const ActivityLogRecord& last = ctx->activityLog().at(ctx->activityLog().size() - 1);
        QCOMPARE(last.remA, QStringLiteral("203.0.113.9"));
        QCOMPARE(last.remP, QStringLiteral("4122"));
        QCOMPARE(last.locP, QStringLiteral("80"));
    }

    // Each block entry writes its own lists only, rebuilds once and logs once, always with
    // the same message.
    void blockEntries_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("ip");
        QTest::addColumn<QStringList>("rp");
        QTest::addColumn<QStringList>("lp");
        const QStringList none;
        QTest::newRow("禁止所有") << "mnuBlockAll" << QStringList{"203.0.113.9"} << QStringList{"4122"}
                              << QStringList{"80"};
        QTest::newRow("禁止IP") << "mnuBlockIP" << QStringList{"203.0.113.9"} << none << none;
        QTest::newRow("禁止远程端口") << "mnuBlockRP" << none << QStringList{"4122"} << none;
        QTest::newRow("禁止本地端口") << "mnuBlockLP" << none << none << QStringList{"80"};
    }
    void blockEntries()
    {
        QFETCH(QString, action);
        QFETCH(QStringList, ip);
        QFETCH(QStringList, rp);
        QFETCH(QStringList, lp);
        start("3", {kMail, kWeb});
        const int reads = tp->tcp->reads;
        const qsizetype logged = ctx->activityLog().size();
        select(1);
        entry(action)->trigger();
        QCOMPARE(blocked(BlockIpKey), ip);
        QCOMPARE(blocked(BlockRemotePortKey), rp);
        QCOMPARE(blocked(BlockLocalPortKey), lp);
        QCOMPARE(tp->tcp->reads, reads + 1);
        QCOMPARE(messages().mid(logged), QStringList{"禁止所有连接"});
        // The connection stays in the list after the rebuild, and stays selected.
        QCOMPARE(m->ListView1->selectionModel()->selectedRows(), QModelIndexList{m->connectionModel->index(1, 0)});
    }

    // The disconnect cuts the connection the row showed, wherever it is now, or nothing;
    // it logs either way and leaves the list to the next poll.
    void disconnect_data()
    {
        QTest::addColumn<std::vector<MibTcpRow>>("now");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("message");
        QTest::newRow("still there") << std::vector<MibTcpRow>{kMail, kWeb} << true << false
                                     << "异常连接中断";
        QTest::newRow("moved") << std::vector<MibTcpRow>{kWeb, kMail} << true << false << "异常连接中断";
        // Closed since the list was built: nothing is cut, and it is not there, which is what
        // the disconnect was for. Only a connection that stays open is a failure.
        QTest::newRow("closed, another at its index")
            << std::vector<MibTcpRow>{kMail, mibRow(MIB_TCP_STATE_ESTAB, "10.0.0.2", 80, "203.0.113.9", 4123)}
            << false << false << "异常连接中断";
        QTest::newRow("refused") << std::vector<MibTcpRow>{kMail, kWeb} << true << true << "断开连接失败";
    }
    void disconnect()
    {
        QFETCH(std::vector<MibTcpRow>, now);
        QFETCH(bool, cut);
        QFETCH(bool, refused);
        QFETCH(QString, message);
        start("2", {kMail, kWeb});
        tp->tcp->cutFails = refused;
        select(1);
        tp->tcp->rows = now;
        const qsizetype logged = ctx->activityLog().size();
        const int reads = tp->tcp->reads;
        entry("mnuDis")->trigger();
        QCOMPARE(tp->tcp->reads, reads);  // the kernel finds the connection: no read of the table
        QCOMPARE(tp->tcp->cuts.size(), size_t(cut ? 1 : 0));
        if (cut)
            QCOMPARE(tp->tcp->cuts.front(), kWeb);
        QCOMPARE(messages().mid(logged), QStringList{message});
        const ActivityLogRecord& last = ctx->activityLog().at(ctx->activityLog().size() - 1);
        QCOMPARE(last.remA, QStringLiteral("203.0.113.9"));
        QCOMPARE(last.remP, QStringLiteral("4122"));
        QCOMPARE(last.locP, QStringLiteral("80"));
        QCOMPARE(m->connectionModel->rowCount(), 2);
        QCOMPARE(m->connectionModel->rows()[1].texts[0], QStringLiteral("203.0.113.9"));
    }

    // The selected row stays selected while its connection stays in the list, whatever the
    // rebuild does to the other rows; it goes only with its own row.
    void selectionFollowsItsConnection_data()
    {
        QTest::addColumn<std::vector<MibTcpRow>>("now");
        QTest::addColumn<int>("selectedAt");  // -1: nothing selected
        const MibTcpRow kSsh = mibRow(MIB_TCP_STATE_ESTAB, "10.0.0.2", 22, "192.0.2.44", 6000);
        MibTcpRow mailClosing = kMail;
        mailClosing.dwState = MIB_TCP_STATE_CLOSE_WAIT;
        MibTcpRow webClosing = kWeb;
        webClosing.dwState = MIB_TCP_STATE_FIN_WAIT2;
        MibTcpRow webAgain = kWeb;
        webAgain.cookie = 77;  // a new connection with the same addresses and ports
        QTest::newRow("forced, nothing changed") << std::vector<MibTcpRow>{kMail, kWeb} << 1;
        QTest::newRow("another half-closes") << std::vector<MibTcpRow>{mailClosing, kWeb} << 1;
        QTest::newRow("another replaced") << std::vector<MibTcpRow>{kSsh, kWeb} << 1;
        QTest::newRow("one more before it") << std::vector<MibTcpRow>{kSsh, kMail, kWeb} << 2;
        QTest::newRow("the one before it gone") << std::vector<MibTcpRow>{kWeb} << 0;
        QTest::newRow("moved") << std::vector<MibTcpRow>{kWeb, kSsh, kMail} << 0;
        QTest::newRow("its own state changed") << std::vector<MibTcpRow>{kMail, webClosing} << 1;
        QTest::newRow("gone") << std::vector<MibTcpRow>{kMail, kSsh} << -1;
        QTest::newRow("gone, another with its texts") << std::vector<MibTcpRow>{kMail, webAgain} << -1;
    }
    void selectionFollowsItsConnection()
    {
        QFETCH(std::vector<MibTcpRow>, now);
        QFETCH(int, selectedAt);
        start("3", {kMail, kWeb});
        select(1);
        tp->tcp->rows = now;
        m->RefreshTable(true);
        const QModelIndexList selected = m->ListView1->selectionModel()->selectedRows();
        if (selectedAt < 0) {
            QVERIFY(selected.isEmpty());
            return;
        }
        QCOMPARE(selected, QModelIndexList{m->connectionModel->index(selectedAt, 0)});
        QCOMPARE(selected.first().data().toString(), QStringLiteral("203.0.113.9"));
        QCOMPARE(m->connectionModel->index(selectedAt, 3).data().toString(),
                 m->TcpStateText[now[size_t(selectedAt)].dwState]);
    }

    // The menu acts on the connection it was popped up for, even when a poll while it is open
    // moves its row or takes it out of the list.
    void menuActsOnTheChosenConnection_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<std::vector<MibTcpRow>>("whileOpen");
        QTest::addColumn<QStringList>("logged");
        QTest::addColumn<bool>("cut");
        MibTcpRow mailClosing = kMail;
        mailClosing.dwState = MIB_TCP_STATE_CLOSE_WAIT;
        const MibTcpRow kSsh = mibRow(MIB_TCP_STATE_ESTAB, "10.0.0.2", 22, "192.0.2.44", 6000);
        QTest::newRow("禁止本地端口, another half-closes")
            << "mnuBlockLP" << std::vector<MibTcpRow>{mailClosing, kWeb} << QStringList{"禁止所有连接"} << false;
        QTest::newRow("禁止本地端口, its row gone")
            << "mnuBlockLP" << std::vector<MibTcpRow>{kMail} << QStringList{"禁止所有连接"} << false;
        QTest::newRow("断开连接, its row moved")
            << "mnuDis" << std::vector<MibTcpRow>{kSsh, kWeb, kMail} << QStringList{"异常连接中断"} << true;
        QTest::newRow("断开连接, its row gone")
            << "mnuDis" << std::vector<MibTcpRow>{kMail, kSsh} << QStringList{"异常连接中断"} << false;
    }
    void menuActsOnTheChosenConnection()
    {
        QFETCH(QString, action);
        QFETCH(std::vector<MibTcpRow>, whileOpen);
        QFETCH(QStringList, logged);
        QFETCH(bool, cut);
        start("3", {kMail, kWeb});
        select(1);
        const qsizetype before = ctx->activityLog().size();
        bool ran = false;
        QTimer::singleShot(0, menu->mnuConn, [&] {
            ran = true;
            tp->tcp->rows = whileOpen;
            m->tmrRefresh_Timer();  // a poll while the menu is up
            entry(action)->trigger();
            menu->mnuConn->close();
        });
        // A safety net: the menu never stays open.
        QTimer::singleShot(10000, menu->mnuConn, [&] { menu->mnuConn->close(); });
        m->ListView1_MouseUp(Qt::RightButton, m->ListView1->mapToGlobal(QPoint(10, 10)));
        QVERIFY(ran);
        QCOMPARE(messages().mid(before), logged);
        const ActivityLogRecord& last = ctx->activityLog().at(ctx->activityLog().size() - 1);
        QCOMPARE(last.remA, QStringLiteral("203.0.113.9"));
        QCOMPARE(last.remP, QStringLiteral("4122"));
        QCOMPARE(last.locP, QStringLiteral("80"));
        if (action == QLatin1String("mnuBlockLP"))
            QCOMPARE(blocked(BlockLocalPortKey), QStringList{"80"});
        QCOMPARE(tp->tcp->cuts.size(), size_t(cut ? 1 : 0));
        if (cut)
            QCOMPARE(tp->tcp->cuts.front(), kWeb);
        // Once the menu has closed, the entries act on the selected row again.
        const qsizetype after = ctx->activityLog().size();
        m->ListView1->selectionModel()->clearSelection();
        entry(action)->trigger();
        QCOMPARE(ctx->activityLog().size(), after);
    }

    // A listening row has no peer: its entries carry the list's texts and never match a
    // connection; only the local port takes effect, and the disconnect cuts nothing.
    void listeningRow()
    {
        start("3", {kListen});
        select(0);
        entry("mnuBlockAll")->trigger();
        QCOMPARE(blocked(BlockIpKey), QStringList{"无IP来源"});
        QCOMPARE(blocked(BlockRemotePortKey), QStringList{"等待状态"});
        QCOMPARE(blocked(BlockLocalPortKey), QStringList{"135"});

        select(0);
        const qsizetype logged = ctx->activityLog().size();
        entry("mnuDis")->trigger();
        QVERIFY(tp->tcp->cuts.empty());
        QVERIFY(tp->tcp->cutsOfGone.empty());
        QCOMPARE(messages().mid(logged), QStringList{"异常连接中断"});
    }
};

QTEST_MAIN(tst_connmenu)
#include "tst_connmenu.moc"
