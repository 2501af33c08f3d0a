// The connection list: what a poll shows, when it rebuilds, and its buttons.

#include "firewall/modNetstat.h"
#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "shell/modReg.h"
#include "support/fakeplatform.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

using namespace platform;

namespace {

QStringList rowTexts(const frmMain* m, int row)
{
    QStringList out;
    for (int c = 0; c < ConnectionListModel::ColumnCount; ++c)
        out << m->connectionModel->index(row, c).data().toString();
    return out;
}

}  // namespace

class tst_connectionlist : public QObject {
    Q_OBJECT
    std::unique_ptr<TestPlatform> tp;
    std::unique_ptr<AppContext> ctx;
    frmMain* m = nullptr;

private slots:
    void init()
    {
        tp = std::make_unique<TestPlatform>();
        ctx = std::make_unique<AppContext>(tp->make(), tp->appPath());
        m = new frmMain(*ctx);
        ctx->m_frmMain = m;
        InitTcpStateNames(m->TcpStateText);
        m->tmrRefresh->stop();  // the test drives the poll
    }
    void cleanup()
    {
        delete m;
        ctx.reset();
        tp.reset();
    }

    void rowsAreShownAsTheTableHasThem()
    {
        tp->tcp->rows = {
            mibRow(MIB_TCP_STATE_LISTEN, "0.0.0.0", 135, "0.0.0.0", 0),
            mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 80, "203.0.113.9", 4122),
            mibRow(MIB_TCP_STATE_TIME_WAIT, "192.0.2.1", 65535, "198.51.100.7", 443),
            mibRow(99, "192.0.2.1", 49152, "198.51.100.8", 1),
        };
        m->RefreshTable(false);
        QCOMPARE(m->connectionModel->rowCount(), 4);
        QCOMPARE(rowTexts(m, 0), (QStringList{"无IP来源", "等待状态", "135", "监听连接"}));
        QCOMPARE(rowTexts(m, 1), (QStringList{"203.0.113.9", "4122", "80", "待定连接"}));
        QCOMPARE(rowTexts(m, 2), (QStringList{"198.51.100.7", "443", "65535", "TIME_WAIT连接"}));
        // A state the list has no text for leaves the state column empty.
        QCOMPARE(rowTexts(m, 3), (QStringList{"198.51.100.8", "1", "49152", ""}));
        for (int i = 0; i < 4; ++i)
            QCOMPARE(m->connectionModel->rows()[size_t(i)].key, QStringLiteral("x%1").arg(i));
        QCOMPARE(m->LastRowCount, 4);
        QCOMPARE(m->ListView1->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("IP地址"));
        QCOMPARE(m->ListView1->model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("属性"));
    }

    void stateTexts()
    {
        QCOMPARE(m->TcpStateText[0], QStringLiteral("未知连接"));
        QCOMPARE(m->TcpStateText[1], QStringLiteral("封锁连接"));
        QCOMPARE(m->TcpStateText[9], QStringLiteral("结束连接"));
        QCOMPARE(m->TcpStateText[12], QStringLiteral("DELETE_TCB连接"));
        QCOMPARE(m->TcpStateText[13], QString());
    }

    void aLargeTableIsListedWhole()
    {
        for (int i = 0; i < 1500; ++i)
            tp->tcp->rows.push_back(mibRow(MIB_TCP_STATE_ESTAB, "10.1.1.1", quint16(20000 + i),
                                           "198.51.100.1", 443));
        m->RefreshTable(false);
        QCOMPARE(m->connectionModel->rowCount(), 1500);
        QCOMPARE(m->connectionModel->rows().back().key, QStringLiteral("x1499"));
        QCOMPARE(rowTexts(m, 1499)[2], QStringLiteral("21499"));
    }

    void rebuildsWhenTheRowsChange_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("rebuilds");
        QTest::newRow("nothing") << 0 << false;
        QTest::newRow("one replaced by another, same count") << 1 << true;
        QTest::newRow("state changed") << 2 << true;
        QTest::newRow("one more") << 3 << true;
    }
    void rebuildsWhenTheRowsChange()
    {
        QFETCH(int, change);
        QFETCH(bool, rebuilds);
        tp->tcp->rows = {mibRow(MIB_TCP_STATE_ESTAB, "10.0.0.2", 5000, "203.0.113.1", 80),
                         mibRow(MIB_TCP_STATE_ESTAB, "10.0.0.2", 5001, "203.0.113.2", 80)};
        m->RefreshTable(false);
        QSignalSpy resets(m->connectionModel, &ConnectionListModel::rebuilt);
        if (change == 1)
            tp->tcp->rows[1] = mibRow(MIB_TCP_STATE_ESTAB, "10.0.0.2", 5002, "203.0.113.3", 80);
        if (change == 2)
            tp->tcp->rows[0].dwState = MIB_TCP_STATE_CLOSE_WAIT;
        if (change == 3)
            tp->tcp->rows.push_back(mibRow(MIB_TCP_STATE_SYN_SENT, "10.0.0.2", 5003, "203.0.113.4", 80));
        m->tmrRefresh_Timer();
        QCOMPARE(resets.count(), rebuilds ? 1 : 0);
        // A forced refresh rebuilds whatever changed.
        m->RefreshTable(true);
        QCOMPARE(resets.count(), rebuilds ? 2 : 1);
        QCOMPARE(m->connectionModel->rowCount(), int(tp->tcp->rows.size()));
    }

    void emptyOrUnreadableTable()
    {
        QSignalSpy resets(m->connectionModel, &ConnectionListModel::rebuilt);
        m->RefreshTable(false);
        QCOMPARE(resets.count(), 0);  // empty at start: nothing to rebuild
        tp->tcp->rows = {mibRow(MIB_TCP_STATE_ESTAB, "10.0.0.2", 5000, "203.0.113.1", 80)};
        m->RefreshTable(false);
        QCOMPARE(m->connectionModel->rowCount(), 1);
        tp->tcp->readFails = true;
        m->RefreshTable(false);
        QCOMPARE(m->connectionModel->rowCount(), 0);
        QCOMPARE(m->LastRowCount, 0);
    }

    void aRefreshAskedForDuringARefreshRunsAfterIt()
    {
        tp->tcp->rows = {mibRow(MIB_TCP_STATE_ESTAB, "10.0.0.2", 5000, "203.0.113.1", 80)};
        int depth = 0, maxDepth = 0, rebuilds = 0;
        // A rebuild that asks for another (as an alert's answer does inside the rule check).
        connect(m->connectionModel, &ConnectionListModel::rebuilt, this, [&] {
            ++depth;
            maxDepth = std::max(maxDepth, depth);
            if (++rebuilds == 1) {
                m->RefreshTable(true);
                m->RefreshTable(false);
            }
            --depth;
        });
        m->RefreshTable(false);
        QCOMPARE(rebuilds, 2);   // the forced request was served, once
        QCOMPARE(maxDepth, 1);   // and not inside the running rebuild
        QCOMPARE(tp->tcp->reads, 2);
    }

    void monitoringButtons()
    {
        m->tmrRefresh->start();
        QVERIFY(!m->Command1->isEnabled());
        QVERIFY(m->Command2->isEnabled());
        m->Command2->click();
        QVERIFY(!m->tmrRefresh->isActive());
        QVERIFY(m->Command1->isEnabled());
        QVERIFY(!m->Command2->isEnabled());

        // With the poll stopped the refresh button still rebuilds, and records its state.
        tp->tcp->rows = {mibRow(MIB_TCP_STATE_ESTAB, "10.0.0.2", 5000, "203.0.113.1", 80)};
        m->Command8->click();
        QCOMPARE(m->connectionModel->rowCount(), 1);
        QCOMPARE(GetRegString(ctx->registry(), HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("显示所有连接")),
                 QStringLiteral("False"));
        m->Command3_Click();
        QCOMPARE(GetRegString(ctx->registry(), HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("显示所有连接")),
                 QStringLiteral("True"));

        m->Command1->click();
        QVERIFY(m->tmrRefresh->isActive());
        QCOMPARE(m->tmrRefresh->interval(), 250);
        QVERIFY(!m->Command1->isEnabled());
        QVERIFY(m->Command2->isEnabled());
    }

    void addressTexts()
    {
        QCOMPARE(IpToString(mibRow(0, "0.0.0.0", 0, "255.255.255.255", 0).dwRemoteAddr),
                 QStringLiteral("255.255.255.255"));
        QCOMPARE(IpToString(mibRow(0, "0.0.0.0", 0, "1.2.3.4", 0).dwRemoteAddr), QStringLiteral("1.2.3.4"));
    }
};

QTEST_MAIN(tst_connectionlist)
#include "tst_connectionlist.moc"
