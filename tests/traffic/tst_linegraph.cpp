/*
 * Tests clsLineGraph drawing a value collection onto a DrawSurface. RecordingSurface captures
 * every Box and Line call with its coordinates and color, so grid, border and line geometry can be
 * checked as numbers. GraphOnScreen and PaintSpy put the graph on a real PictureBox to check the
 * image it keeps and the regions it repaints. configure wires up the surface and collection and
 * sets the colors before each Draw, and Draw itself switches the surface to AutoRedraw, pixel
 * scale mode and the chosen background.
 */
#include "shell/vb.h"
#include "traffic/clsLineGraph.h"

#include <QPaintEvent>
#include <QTest>

namespace {

// A surface that records what is drawn on it.
class RecordingSurface final : public DrawSurface {
public:
    // box is true for a Box call and false for a Line call.
    struct Shape {
        bool box;
        float x1, y1, x2, y2;
        quint32 color;
    };
    double w = 433, h = 53;
    int borderStyle = 0;
    bool autoRedraw = false;
    // Starts in twips so the tests can see Draw switch to pixels.
    int scaleMode = vbTwips;
    // Not zero, so a background of 0 set by Draw can be seen.
    quint32 back = 0x00F0F0F0;
    int clears = 0;
    std::vector<Shape> shapes;

    bool AutoRedraw() const override { return autoRedraw; }
    void setAutoRedraw(bool on) override { autoRedraw = on; }
    // Clearing drops the shapes, so after a Draw they hold only that draw's output.
    void Cls() override
    {
        ++clears;
        shapes.clear();
    }
    int ScaleMode() const override { return scaleMode; }
    void setScaleMode(int m) override { scaleMode = m; }
    quint32 BackColor() const override { return back; }
    void setBackColor(quint32 c) override
    {
        back = c;
        Cls();
    }
    int BorderStyle() const override { return borderStyle; }
    double ScaleWidth() const override { return w; }
    double ScaleHeight() const override { return h; }
    void Box(float x1, float y1, float x2, float y2, quint32 c) override { shapes.push_back({true, x1, y1, x2, y2, c}); }
    void Line(float x1, float y1, float x2, float y2, quint32 c) override { shapes.push_back({false, x1, y1, x2, y2, c}); }
    void PSet(float, float, quint32) override {}

    // Picks the shapes of one kind and color, in drawing order.
    std::vector<Shape> of(bool box, quint32 color) const
    {
        std::vector<Shape> out;
        for (const Shape& s : shapes)
            if (s.box == box && s.color == color)
                out.push_back(s);
        return out;
    }
};

// Records the regions a widget paints.
class PaintSpy final : public QObject {
public:
    // Records the rectangle of each paint event; returning false lets the paint go on.
    PaintSpy(QWidget* w, QList<QRect>* out) : m_out(out) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            m_out->append(static_cast<QPaintEvent*>(e)->rect());
        return false;
    }

private:
    QList<QRect>* m_out;
};

// Colors use the 0x00BBGGRR layout: kGreen is 0x00FF00, kRed is 0x0000FF and kGrid is 0x808000.
constexpr quint32 kGreen = 65280, kRed = 255, kGrid = 8421376;

void configure(clsLineGraph& g, DrawSurface* pic, GraphValues* data)
{
    g.setPictureBox(pic);
    g.setDataCollection(data);
    g.setPicBackground(0);
    g.setPicForeground(kGreen);
    g.setBorderColor(kRed);
    g.setBorderSize(0);
    g.setGridColor(kGrid);
    g.setGridVisible(true);
}

// A graph on a real picture box in a window of its own, all its values the same.
struct GraphOnScreen {
    QWidget window;
    PictureBox pic{&window};
    GraphValues data;
    clsLineGraph g;
    explicit GraphOnScreen(double value) : data(100, value)
    {
        window.resize(500, 100);
        // The same 433×53 size that RecordingSurface uses.
        pic.setGeometry(0, 0, 433, 53);
        configure(g, &pic, &data);
    }
};

}  // namespace

class TestLineGraph : public QObject {
    Q_OBJECT

private slots:
    void emptyCollectionDrawsFrameOnly()
    {
        RecordingSurface s;
        GraphValues data;
        clsLineGraph g;
        configure(g, &s, &data);
        g.Draw();
        QVERIFY(s.autoRedraw);
        QCOMPARE(s.scaleMode, int(DrawSurface::vbPixels));
        QCOMPARE(s.back, 0u);
        const auto grid = s.of(true, kGrid);
        // 20 column boxes and then 10 row boxes, all drawn from the origin.
        QCOMPARE(grid.size(), size_t(30));
        for (const auto& b : grid) {
            QCOMPARE(b.x1, 0.f);
            QCOMPARE(b.y1, 0.f);
        }
        // Column i reaches (i+1)×433/20, and row j reaches (j+1)×53/10.
        QCOMPARE(grid[0].x2, float(433.0 / 20));
        QCOMPARE(grid[19].x2, 433.f);
        QCOMPARE(grid[19].y2, 53.f);
        QCOMPARE(grid[20].y2, float(53.0 / 10));
        QCOMPARE(grid[29].x2, 433.f);
        QVERIFY(s.of(false, kGreen).empty());
        QVERIFY(s.of(true, kRed).empty());
    }

    void borderAndGrid()
    {
        RecordingSurface s;
        s.borderStyle = 1;
        GraphValues data;
        clsLineGraph g;
        configure(g, &s, &data);
        g.setBorderSize(3);
        QCOMPARE(g.BorderSize(), qint16(3));
        g.Draw();
        const auto border = s.of(true, kRed);
        // A border of 3 draws 4 nested boxes, a = 0 to 3, each inset by a.
        QCOMPARE(border.size(), size_t(4));
        for (int a = 0; a < 4; ++a) {
            QCOMPARE(border[a].x1, float(a));
            QCOMPARE(border[a].y1, float(a));
            QCOMPARE(border[a].x2, float(433 - (a + 1)));
            QCOMPARE(border[a].y2, float(53 - (a + 1)));
        }
        const auto grid = s.of(true, kGrid);
        QCOMPARE(grid[0].x1, 3.f);
        // The grid is inset by the border on both sides: (433 − 2×3)/20.
        QCOMPARE(grid[0].x2, float((433.0 - 6) / 20));
        QCOMPARE(grid[19].y2, float(53 - 6));

        g.setGridVisible(false);
        g.setBorderSize(-2);
        g.Draw();
        // With the grid hidden and a negative border, nothing is drawn.
        QVERIFY(s.shapes.empty());
    }

    void hundredPoints()
    {
        RecordingSurface s;
        s.w = 400;
        s.h = 100;
        GraphValues data;
        for (int i = 0; i < 100; ++i)
            data.append(i % 2 ? 50 : 0);
        data[99] = 150;  // above the top: clipped
        data[98] = -10;  // below the bottom: not clipped
        clsLineGraph g;
        configure(g, &s, &data);
        g.Draw();
        const auto line = s.of(false, kGreen);
        QCOMPARE(line.size(), size_t(100));
        // Start point and the first point coincide at the left edge.
        QCOMPARE(line[0].x1, 2.f);
        QCOMPARE(line[0].y1, 100.f);
        QCOMPARE(line[0].x2, 2.f);
        // Point i lies at x = 400×i/100 + 2 and y = 100 − value. For i = 1 and value 50 that gives
        // (6, 50).
        QCOMPARE(line[1].x2, 6.f);
        QCOMPARE(line[1].y2, 50.f);
        // −10 gives y = 110, below the surface, and it is kept.
        QCOMPARE(line[98].y2, 110.f);
        QCOMPARE(line[99].x2, float(400 * 0.99 + 2));
        // 150 would give y = −50 and is held at the top, 0.
        QCOMPARE(line[99].y2, 0.f);
        // Each segment starts where the last one ended.
        for (size_t i = 1; i < line.size(); ++i) {
            QCOMPARE(line[i].x1, line[i - 1].x2);
            QCOMPARE(line[i].y1, line[i - 1].y2);
        }
    }

    void trimsCallersCollection()
    {
        RecordingSurface s;
        GraphValues data;
        // 150 values: Draw trims the caller's collection to the newest 100, which start at 50.
        for (int i = 0; i < 150; ++i)
            data.append(i);
        clsLineGraph g;
        configure(g, &s, &data);
        g.Draw();
        QCOMPARE(data.size(), 100);
        QCOMPARE(data.first(), 50.0);
        QCOMPARE(s.of(false, kGreen).size(), size_t(100));
    }

    void shortCollectionStopsAfterLastValue()
    {
        RecordingSurface s;
        s.w = 400;
        GraphValues data(30, 10.0);
        clsLineGraph g;
        configure(g, &s, &data);
        g.Draw();
        const auto line = s.of(false, kGreen);
        QCOMPARE(line.size(), size_t(30));
        QCOMPARE(line.back().x2, float(400.0 * 29 / 100 + 2));  // value 30 at its place among 100
    }

    void clippingAgainstBorder()
    {
        RecordingSurface s;
        s.w = 400;
        s.h = 100;
        // Every value is 200, far above the top.
        GraphValues data(100, 200.0);
        clsLineGraph g;
        configure(g, &s, &data);
        g.setBorderSize(5);
        g.Draw();
        const auto line = s.of(false, kGreen);
        // The start point is not clipped; every later point is held at the top limit.
        QCOMPARE(line[0].x1, 7.f);
        // Inner height 100 − 2×5 = 90 at 0.9 per unit: 90 − 180 = −90, unclipped.
        QCOMPARE(line[0].y1, float(90 - 0.9 * 200));
        QCOMPARE(line[0].x2, 5.f);  // x(1) = 2 lies left of the border: clipped to b
        QCOMPARE(line[0].y2, 5.f);
        QCOMPARE(line[50].y2, 5.f);
    }

    void faultsEndQuietly()
    {
        clsLineGraph g;
        // With no surface, Draw just returns.
        g.Draw();  // no surface
        RecordingSurface s;
        g.setPictureBox(&s);
        g.Draw();  // no collection: background and nothing else
        QVERIFY(s.clears >= 1);
        QVERIFY(s.shapes.empty());
        GraphValues data(100, 10.0);
        // Drawing stops at the NaN, leaving segments 0 to 39.
        data[40] = std::numeric_limits<double>::quiet_NaN();
        g.setDataCollection(&data);
        g.setPicForeground(kGreen);
        g.Draw();
        QCOMPARE(s.of(false, kGreen).size(), size_t(40));
    }

    // Drawn into a real picture box, the graph stays on its image through repaints.
    void pictureBoxKeepsItsImage()
    {
        GraphOnScreen s(50.0);
        QWidget& window = s.window;
        PictureBox& pic = s.pic;
        s.g.Draw();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QImage& img = pic.image();
        QCOMPARE(img.size(), QSize(433, 53));
        QCOMPARE(img.pixelColor(200, 10), vbColor(0));           // background
        QCOMPARE(img.pixelColor(0, 30), vbColor(kGrid));        // grid column at the left edge
        // 433/20 × 5 = 108.25, so the fifth column's edge falls at pixel 108.
        QCOMPARE(img.pixelColor(108, 30), vbColor(kGrid));      // the fifth column's edge
        QCOMPARE(img.pixelColor(200, 0), vbColor(kGrid));       // the top edge
        // 53 − 26.5 = 26.5, which lround rounds to 27.
        const int yMid = int(std::lround(53 - 0.53 * 50));
        QCOMPARE(img.pixelColor(100, yMid), vbColor(kGreen));  // the line at 50 %
        window.hide();
        window.show();
        pic.repaint();
        // grab() reads what the widget paints after hiding and showing, not just the image it
        // keeps.
        const QImage shown = pic.grab().toImage();
        QCOMPARE(shown.pixelColor(100, yMid), vbColor(kGreen));
    }

    // A draw that puts the same picture on the surface repaints nothing; one that changes a
    // few points repaints only the rows where they are.
    void sameDrawingRepaintsNothing()
    {
        GraphOnScreen s(1.0);
        QWidget& window = s.window;
        PictureBox& pic = s.pic;
        GraphValues& data = s.data;
        clsLineGraph& g = s.g;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QList<QRect> painted;
        PaintSpy spy(&pic, &painted);
        // The first draw must paint; after the wait the list is cleared so only later paints
        // count.
        g.Draw();
        QTRY_VERIFY(!painted.isEmpty());
        QTest::qWait(50);
        painted.clear();

        for (int i = 0; i < 3; ++i) {
            // Once trimmed to 100, all values stay 1.0, so each draw makes the same picture.
            data.append(1.0);
            g.Draw();
            QCoreApplication::processEvents();
            QTest::qWait(20);
        }
        QCOMPARE(painted.size(), 0);

        // Half the height at the newest point: the rows from there down to the line.
        data.append(50.0);
        g.Draw();
        QTRY_VERIFY(!painted.isEmpty());
        QRect all;
        for (const QRect& r : painted)
            all |= r;
        // The new point lies near row 26, so the repainted area must stay between row 20 and the
        // bottom.
        QVERIFY2(all.top() >= 20 && all.bottom() <= 53, qPrintable(QStringLiteral("%1..%2").arg(all.top()).arg(all.bottom())));
    }
};

QTEST_MAIN(TestLineGraph)
#include "tst_linegraph.moc"
