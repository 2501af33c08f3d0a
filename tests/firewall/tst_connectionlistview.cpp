// The connection list's view looks as a plain tree view over the same rows would, whatever
// the rows, the selection and the scroll position, while it skips repainting what did not
// change.

#include "firewall/connectionlistmodel.h"
#include "firewall/connectionlistview.h"

#include <QHeaderView>
#include <QImage>
#include <QScreen>
#include <QScrollBar>
#include <QTreeView>
#include <QtTest>

#include <array>
#include <memory>

namespace {

std::vector<ConnectionListModel::Row> makeRows(int n, int first = 0)
{
    std::vector<ConnectionListModel::Row> rows;
    for (int i = 0; i < n; ++i) {
        ConnectionListModel::Row r;
        const int k = first + i;
        r.texts = {k % 7 == 3 ? QStringLiteral("2001:db8:85a3:1234:5678:8a2e:370:%1").arg(k)
                              : QStringLiteral("127.0.%1.%2").arg(k / 250).arg(k % 250 + 1),
                   QString::number(30000 + k), QString::number(21100 + k % 2),
                   k % 5 == 0 ? QStringLiteral("监听连接") : QStringLiteral("待定连接")};
        rows.push_back(std::move(r));
    }
    return rows;
}

// Set up as the main window sets up its list.
void setUp(QTreeView* v, ConnectionListModel* model)
{
    v->setModel(model);
    v->setRootIsDecorated(false);
    v->setUniformRowHeights(true);
    v->setAllColumnsShowFocus(true);
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
    v->setSelectionMode(QAbstractItemView::SingleSelection);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setFont(QFont(QStringLiteral("Tahoma"), 8));
    v->resize(352, 164);
    const int widths[] = {2999, 2081, 2081, 3440};
    for (int c = 0; c < 4; ++c)
        v->setColumnWidth(c, 348 * widths[c] / 10601);
}

QImage shown(QWidget* w)
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// The two pictures are the same; when they differ, both are kept for a look.
bool samePicture(const QImage& ours, const QImage& plain, const char* name)
{
    if (ours == plain)
        return true;
    ours.save(QDir::temp().filePath(QStringLiteral("%1-ours.png").arg(QLatin1String(name))));
    plain.save(QDir::temp().filePath(QStringLiteral("%1-plain.png").arg(QLatin1String(name))));
    return false;
}

// A plain tree view and ours over the same rows, both shown.
struct TwoLists {
    ConnectionListModel model;
    std::unique_ptr<QTreeView> plain = std::make_unique<QTreeView>();
    std::unique_ptr<ConnectionListView> ours = std::make_unique<ConnectionListView>();

    explicit TwoLists(int rows) { model.setRows(makeRows(rows)); }
    bool show()
    {
        for (QTreeView* v : both()) {
            setUp(v, &model);
            v->show();
            if (!QTest::qWaitForWindowExposed(v))
                return false;
        }
        return true;
    }
    std::array<QTreeView*, 2> both() { return {plain.get(), ours.get()}; }
    bool same(const char* name) { return samePicture(shown(ours.get()), shown(plain.get()), name); }
};

// Collects what a widget repaints.
struct PaintWatch : QObject {
    QRegion painted;
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent*>(e)->region();
            ++paints;
        }
        return false;
    }
};

// A change of the list: which rows of the list now stay (the others go), how many new rows
// come at which place, and which rows that stay get new texts.
struct Change {
    int keep = 0;           // the first `keep` rows stay ...
    int dropFrom = -1, dropTo = -1;  // ... but for those from dropFrom to dropTo - 1
    int insertAt = -1, inserts = 0;  // new rows before the new list's place insertAt
    int retext = -1;                 // a staying row (new place) with new texts
};

void apply(ConnectionListModel& model, const Change& c)
{
    std::vector<int> oldIndex;
    for (int o = 0; o < c.keep; ++o) {
        if (o >= c.dropFrom && o < c.dropTo)
            continue;
        oldIndex.push_back(o);
    }
    if (c.insertAt >= 0)
        oldIndex.insert(oldIndex.begin() + c.insertAt, size_t(c.inserts), -1);
    std::vector<int> retexted;
    int news = c.inserts;
    if (c.retext >= 0) {
        retexted.push_back(c.retext);
        ++news;
    }
    model.updateRows(oldIndex, makeRows(news, 90000), retexted);
}

}  // namespace

Q_DECLARE_METATYPE(Change)

class tst_connectionlistview : public QObject {
    Q_OBJECT

private slots:
    void looksAsAPlainTreeView_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("selectedRow");
        QTest::addColumn<bool>("toBottom");
        QTest::addColumn<int>("firstColumnWidth");
        QTest::newRow("empty") << 0 << -1 << false << 0;
        QTest::newRow("few rows") << 4 << -1 << false << 0;
        QTest::newRow("a selected row") << 40 << 1 << false << 0;
        QTest::newRow("many rows, scrolled to the end") << 2400 << -1 << true << 0;
        QTest::newRow("texts elided in a narrow column") << 40 << 3 << false << 60;
    }
    void looksAsAPlainTreeView()
    {
        QFETCH(int, rows);
        QFETCH(int, selectedRow);
        QFETCH(bool, toBottom);
        QFETCH(int, firstColumnWidth);
        // Both changed the same way after they were first shown.
        TwoLists lists(10);
        QVERIFY(lists.show());
        QVERIFY(lists.same("first"));

        std::vector<int> oldIndex(size_t(rows), -1);
        for (int i = 0; i < std::min(rows, 10); ++i)
            oldIndex[size_t(i)] = i;  // the first rows stay, the others are new
        auto fresh = makeRows(std::max(rows - 10, 0), 10);
        lists.model.updateRows(oldIndex, std::move(fresh));
        for (QTreeView* v : lists.both()) {
            if (firstColumnWidth)
                v->setColumnWidth(0, firstColumnWidth);
            if (selectedRow >= 0)
                v->selectionModel()->select(lists.model.index(selectedRow, 0),
                                            QItemSelectionModel::ClearAndSelect
                                                | QItemSelectionModel::Rows);
            if (toBottom)
                v->verticalScrollBar()->setValue(v->verticalScrollBar()->maximum());
        }
        QVERIFY(lists.same(QTest::currentDataTag()));
    }

    void aLayoutRepaintsOnlyTheRowsThatLookDifferent_data()
    {
        QTest::addColumn<int>("scrollTo");
        QTest::addColumn<Change>("change");
        QTest::addColumn<int>("firstRepainted");  // the first place repainted; -1 none
        QTest::addColumn<int>("lastRepainted");   // the last; -2 up to the viewport's end
        // 2,400 rows; the view shows about ten.
        QTest::newRow("rows come and go below those shown")
            << 0 << Change{2400, 100, 200, 500, 50, -1} << -1 << -1;
        QTest::newRow("a new row among those shown") << 0 << Change{2400, -1, -1, 3, 1, -1} << 3 << -2;
        QTest::newRow("a shown row gone") << 0 << Change{2400, 4, 5, -1, 0, -1} << 4 << -2;
        QTest::newRow("a shown row with new texts") << 0 << Change{2400, -1, -1, -1, 0, 2} << 2 << 2;
        QTest::newRow("a row gone above those shown") << 100 << Change{2400, 10, 11, -1, 0, -1} << 0 << -2;
        QTest::newRow("rows gone below, scrolled to the end")
            << 9999 << Change{2400, 2000, 2100, -1, 0, -1} << 0 << -2;
        QTest::newRow("fewer rows than places: the scroll bar goes")
            << 0 << Change{5, -1, -1, -1, 0, -1} << 0 << -2;
    }
    void aLayoutRepaintsOnlyTheRowsThatLookDifferent()
    {
        QFETCH(int, scrollTo);
        QFETCH(Change, change);
        QFETCH(int, firstRepainted);
        QFETCH(int, lastRepainted);
        TwoLists lists(2400);
        QVERIFY(lists.show());
        for (QTreeView* v : lists.both()) {
            v->selectionModel()->select(lists.model.index(1, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            v->verticalScrollBar()->setValue(scrollTo);
        }
        QVERIFY(lists.same("before"));

        PaintWatch watch;
        QWidget* vp = lists.ours->viewport();
        vp->installEventFilter(&watch);
        apply(lists.model, change);
        QVERIFY(lists.same(QTest::currentDataTag()));
        vp->removeEventFilter(&watch);

        const int rowH = lists.ours->visualRect(lists.model.index(0, 0)).height();
        QVERIFY(rowH > 0);
        if (firstRepainted < 0) {
            QCOMPARE(watch.paints, 0);
            return;
        }
        const QRect bounds = watch.painted.boundingRect();
        QCOMPARE(bounds.top(), firstRepainted * rowH);
        if (lastRepainted == -2)
            QVERIFY(bounds.bottom() >= vp->height() - 1);
        else
            QCOMPARE(bounds.bottom(), (lastRepainted + 1) * rowH - 1);
    }

    void scrollBarFollowsTheRows()
    {
        // A few rows more or less keep the slider where it is; many more move and shrink it.
        TwoLists lists(30);
        QVERIFY(lists.show());
        for (int n : {31, 29, 3000, 2999, 40, 0, 12}) {
            std::vector<int> oldIndex(size_t(n), -1);
            for (int i = 0; i < std::min(n, lists.model.rowCount()); ++i)
                oldIndex[size_t(i)] = i;
            lists.model.updateRows(oldIndex, makeRows(std::max(n - lists.model.rowCount(), 0), 7));
            QCOMPARE(lists.model.rowCount(), n);
            QCOMPARE(lists.ours->verticalScrollBar()->maximum(),
                     lists.plain->verticalScrollBar()->maximum());
            QVERIFY(lists.same("rows"));
        }
    }
};

QTEST_MAIN(tst_connectionlistview)
#include "tst_connectionlistview.moc"
