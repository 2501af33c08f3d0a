/*
 * Tests the form helpers through Qt Test slots: the twips and z-order tests are data-driven, so
 * each *_data slot builds a table and the paired slot runs once per row, reading that row with
 * QFETCH. The z-order test starts from a hidden widget to check that any mode shows it and keeps
 * its size, and activate toggles a shown widget between minimized and restored.
 */
#include "shell/formhelpers.h"

#include <QTest>
#include <QWidget>

class TestFormHelpers : public QObject {
    Q_OBJECT
private slots:
    void twips_data();
    void twips();
    void zOrder_data();
    void zOrder();
    void activate();
};

void TestFormHelpers::twips_data()
{
    QTest::addColumn<double>("twips");
    QTest::addColumn<int>("pixels");
    // The rows fit 15 twips per pixel: 1000 / 15 = 66.67, which rounds to 67.
    QTest::newRow("left 1000") << 1000.0 << 67;
    QTest::newRow("top 500") << 500.0 << 33;
    // 37.5 / 15 = 2.5 rounds to the even 2, not 3.
    QTest::newRow("half to even, down") << 37.5 << 2;   // 2.5
    QTest::newRow("half to even, up") << 52.5 << 4;     // 3.5
    QTest::newRow("exact") << 5130.0 << 342;
}

void TestFormHelpers::twips()
{
    QFETCH(double, twips);
    QFETCH(int, pixels);
    QCOMPARE(twipsToPixels(twips), pixels);
}

void TestFormHelpers::zOrder_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("topMost");
    QTest::newRow("1 top-most") << 1 << true;
    QTest::newRow("2 top") << 2 << false;
    QTest::newRow("3 not top-most") << 3 << false;
    QTest::newRow("4 bottom") << 4 << false;
    // Modes outside 1 to 4 must leave the window not top-most.
    QTest::newRow("0 like top") << 0 << false;
    QTest::newRow("5 like top") << 5 << false;
}

void TestFormHelpers::zOrder()
{
    QFETCH(int, mode);
    QFETCH(bool, topMost);
    QWidget w;
    w.setGeometry(67, 33, 200, 100);
    QVERIFY(!w.isVisible());
    SetFormZOrder(&w, mode);
    QVERIFY(w.isVisible());  // a hidden window is shown
    QCOMPARE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint), topMost);
    QCOMPARE(w.geometry().size(), QSize(200, 100));
    // Shown without being activated.
    QVERIFY(!w.testAttribute(Qt::WA_ShowWithoutActivating));
    // Only the top-most row then checks that mode 3 clears the stay-on-top flag without hiding the
    // window.
    if (mode == 1) {
        SetFormZOrder(&w, 3);
        QVERIFY(!w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(w.isVisible());
    }
}

void TestFormHelpers::activate()
{
    QWidget w;
    w.resize(200, 100);
    w.show();
    ActivateWindow(&w, false);
    QVERIFY(w.isMinimized());
    ActivateWindow(&w, true);
    QVERIFY(!w.isMinimized());
    QCOMPARE(w.size(), QSize(200, 100));
    ActivateWindow(nullptr, true);  // nothing to do
}

QTEST_MAIN(TestFormHelpers)
#include "tst_formhelpers.moc"
