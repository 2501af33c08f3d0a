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
            QTest::addRow("%s, rebuilt while open", a) << a << true;
        }
    }
    void withoutSelectionNothingHappens()
    {
        QFETCH(QString, action);
        QFETCH(bool, rebuiltWhileOpen);
        start("2", {kWeb, kMail});
        if (rebuiltWhileOpen) {
            select(0);
            m->RefreshTable(true);  // a poll while the menu is up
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
        // The rebuild replaced the rows: nothing is selected any more.
        QVERIFY(m->ListView1->selectionModel()->selectedRows().isEmpty());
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
        // Nothing was cut: never recorded as if it had been.
        QTest::newRow("closed, another at its index")
            << std::vector<MibTcpRow>{kMail, mibRow(MIB_TCP_STATE_ESTAB, "10.0.0.2", 80, "203.0.113.9", 4123)}
            << false << false << "断开连接失败";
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
        QCOMPARE(messages().mid(logged), QStringList{"断开连接失败"});
    }
};

QTEST_MAIN(tst_connmenu)
#include "tst_connmenu.moc"
