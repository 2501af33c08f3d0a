// The connection list: what a poll shows, when it rebuilds, and its buttons.

#include "firewall/modNetstat.h"
#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "shell/modReg.h"
#include "support/fakeplatform.h"

#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <arpa/inet.h>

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
            QCOMPARE(m->connectionModel->index(i, 0).data(Qt::UserRole).toString(), QStringLiteral("x%1").arg(i));
        QCOMPARE(m->LastRowCount, 4);
        QCOMPARE(m->ListView1->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("IP地址"));
        QCOMPARE(m->ListView1->model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("属性"));
    }

    // The poll runs from the window's creation, so a tick can list rows inside the load's first
    // yield; those rows show their state once the load is done, although they stay.
    void rowsListedBeforeTheLoadShowTheirState()
    {
        delete m;
        m = new frmMain(*ctx);
        ctx->m_frmMain = m;
        m->tmrRefresh->stop();
        tp->tcp->rows = {mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 80, "203.0.113.9", 4122)};
        m->RefreshTable(false);
        InitTcpStateNames(m->TcpStateText);  // the load's step
        m->RefreshTable(true);
        QCOMPARE(rowTexts(m, 0), (QStringList{"203.0.113.9", "4122", "80", "待定连接"}));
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
        QCOMPARE(m->connectionModel->index(1499, 0).data(Qt::UserRole).toString(), QStringLiteral("x1499"));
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

    // Connections that come and go leave the rows that stay where they are: the list removes
    // and inserts them as ranges, never lays out or resets the whole list, and a connection
    // whose state changed changes its cells only.
    void comingAndGoingAreRanges()
    {
        auto conn = [](int i) {
            return mibRow(MIB_TCP_STATE_ESTAB, "10.0.0.2", quint16(5000 + i), "203.0.113.1", 80);
        };
        for (int i = 0; i < 8; ++i)
            tp->tcp->rows.push_back(conn(i));
        m->RefreshTable(false);
        ConnectionListModel* model = m->connectionModel;
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        QSignalSpy layouts(model, &QAbstractItemModel::layoutChanged);
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        // 1 and 2 go, 5 half-closes, two come after 3 and one at the end.
        auto closing = conn(5);
        closing.dwState = MIB_TCP_STATE_CLOSE_WAIT;
        tp->tcp->rows = {conn(0), conn(3), conn(20), conn(21), conn(4), closing, conn(6), conn(7), conn(22)};
        m->tmrRefresh_Timer();
        QCOMPARE(layouts.count(), 0);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed[0][1].toInt(), 1);
        QCOMPARE(removed[0][2].toInt(), 2);
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(inserted[0][1].toInt(), 2);
        QCOMPARE(inserted[0][2].toInt(), 3);
        QCOMPARE(inserted[1][1].toInt(), 8);
        QCOMPARE(inserted[1][2].toInt(), 8);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed[0][0].toModelIndex().row(), 5);
        QCOMPARE(changed[0][1].toModelIndex().row(), 5);
        for (int i = 0; i < 9; ++i) {
            QCOMPARE(m->connectionModel->index(i, 0).data(Qt::UserRole).toString(), QStringLiteral("x%1").arg(i));
            QCOMPARE(rowTexts(m, i)[2], QString::number(ntohs(quint16(tp->tcp->rows[size_t(i)].dwLocalPort))));
        }
        QCOMPARE(rowTexts(m, 5)[3], QStringLiteral("CLOSE_WAIT连接"));
    }

    // The columns keep their proportions of the width the rows can use, with the vertical
    // scroll bar or without it: never a horizontal scroll bar.
    void columnsFitTheRows_data()
    {
        QTest::addColumn<int>("rows");
        for (int n : {0, 5, 10, 11, 12, 30, 2400})
            QTest::addRow("%d rows", n) << n;
    }
    void columnsFitTheRows()
    {
        QFETCH(int, rows);
        for (int i = 0; i < rows; ++i)
            tp->tcp->rows.push_back(mibRow(MIB_TCP_STATE_ESTAB, "10.1.1.1", quint16(20000 + i),
                                           "198.51.100.1", 443));
        m->show();
        QVERIFY(QTest::qWaitForWindowExposed(m));
        m->RefreshTable(false);
        QTreeView* v = m->ListView1;
        QCOMPARE(v->model()->rowCount(), rows);
        // Laid out: the vertical scroll bar shows exactly when the rows need it.
        QScrollBar* vbar = v->verticalScrollBar();
        v->doItemsLayout();
        QVERIFY(vbar->maximum() > 0 || rows <= 11);
        QTRY_VERIFY_WITH_TIMEOUT(vbar->isVisible() == (vbar->maximum() > 0), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(v->horizontalScrollBar()->maximum(), 0, 10000);
        QVERIFY(!v->horizontalScrollBar()->isVisible());
        const int width = v->viewport()->width();
        const int shares[] = {2999, 2081, 2081, 3440};
        int sum = 0;
        for (int c = 0; c < 4; ++c) {
            sum += v->columnWidth(c);
            // Rounded down; the last column takes what rounding leaves.
            QVERIFY2(qAbs(v->columnWidth(c) - width * shares[c] / 10601) <= (c == 3 ? 3 : 1),
                     qPrintable(QStringLiteral("column %1: %2 of %3").arg(c).arg(v->columnWidth(c)).arg(width)));
        }
        QVERIFY(sum <= width);
        // Rows past one page bring the vertical scroll bar, and the columns shrink with them.
        if (rows >= 30)
            QVERIFY(vbar->isVisible());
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
