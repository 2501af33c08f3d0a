// The traffic engine window, the main window's traffic panel and CPU display, the checking
// window and the CPU window, driven through their tick handlers.

#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "shell/frmSplash.h"
#include "shell/msgbox.h"
#include "shell/vb.h"
#include "support/fakeplatform.h"
#include "traffic/CPU.h"
#include "traffic/framecache.h"
#include "traffic/frmMain2.h"
#include "traffic/frmMain_trafficstate.h"
#include "traffic/jiancha.h"
#include "traffic/picturebox.h"
#include "traffic/usersettings.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QGuiApplication>
#include <QScreen>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPointer>
#include <QTabWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <cstdlib>

using namespace platform;

namespace {

// Records the regions each widget paints, by the widget's name.
class PaintSpy final : public QObject {
public:
    PaintSpy(QWidget* w, QMap<QString, QList<QRect>>* out) : m_w(w), m_out(out) { w->installEventFilter(this); }
    ~PaintSpy() override
    {
        if (m_w)
            m_w->removeEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            (*m_out)[m_w->objectName().isEmpty() ? QString::fromLatin1(m_w->metaObject()->className())
                                                 : m_w->objectName()]
                .append(static_cast<QPaintEvent*>(e)->rect());
        return false;
    }

private:
    QPointer<QWidget> m_w;
    QMap<QString, QList<QRect>>* m_out;
};

}  // namespace

class tst_trafficwindows : public QObject {
    Q_OBJECT
    std::unique_ptr<TestPlatform> tp;
    std::unique_ptr<AppContext> ctx;
    QList<MsgBoxRequest> boxes;
    QList<int> exits;
    qint64 clock = 1700000000;

    void setConnection(const char* text)
    {
        ctx->registry().setValue(RegRoot::HKCU, UserSettings::kKeyPath, QStringLiteral("Connection"),
                                 REG_SZ, QByteArray(text));
    }
    void threeInterfaces()
    {
        tp->ifs->rows = {ifRow("lo", 100, 100, 1), ifRow("eth0", 1000, 500, 2), ifRow("以太网卡二", 0, 0, 3)};
    }
    // The main window, loaded with its timers silenced (still running, their ticks ignored):
    // the tests tick them by hand, and a slow machine cannot slip a tick of its own in between,
    // not even during the load.
    std::unique_ptr<frmMain> m_main;
    frmMain* mainForm()
    {
        if (!m_main) {
            m_main = std::make_unique<frmMain>(*ctx);
            ctx->m_frmMain = m_main.get();
            for (QTimer* t : m_main->findChildren<QTimer*>())
                t->blockSignals(true);
            m_main->Form_Load();
        }
        return m_main.get();
    }
    frmMain2* engine()
    {
        frmMain2* e = ctx->engineForm();
        e->now = [this] { return clock; };
        e->LastUpdateTime = clock;
        return e;
    }
    // One acting step of the engine, a second later.
    void engineStep(frmMain2* e)
    {
        ++clock;
        e->tmrUpdate_Timer();
    }

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void init()
    {
        tp = std::make_unique<TestPlatform>();
        ctx = std::make_unique<AppContext>(tp->make(), tp->appPath());
        boxes.clear();
        exits.clear();
        ctx->msgBoxAnswerer = [this](const MsgBoxRequest& r) {
            boxes << r;
            return int(vbOK);
        };
        ctx->endProcess = [this](int code) { exits << code; };
    }
    void cleanup()
    {
        m_main.reset();
        ctx.reset();
        tp.reset();
    }

    // ---- main window load ------------------------------------------------------------

    void loadSelectsTheStoredInterface_data()
    {
        QTest::addColumn<QByteArray>("connection");  // empty: no value stored
        QTest::addColumn<int>("index");
        QTest::newRow("none stored") << QByteArray() << 0;
        QTest::newRow("2") << QByteArray("2") << 2;
        QTest::newRow("3") << QByteArray("3") << 0;
        QTest::newRow("5") << QByteArray("5") << 0;
        QTest::newRow("-1") << QByteArray("-1") << -1;
        QTest::newRow("abc") << QByteArray("abc") << 0;
        QTest::newRow("2.5") << QByteArray("2.5") << 0;
        QTest::newRow("1.5") << QByteArray("1.5") << 2;
        QTest::newRow("1e9") << QByteArray("1e9") << 0;
    }
    void loadSelectsTheStoredInterface()
    {
        QFETCH(QByteArray, connection);
        QFETCH(int, index);
        threeInterfaces();
        if (!connection.isNull())
            setConnection(connection.constData());
        frmMain* m = mainForm();
        QCOMPARE(m->cboConnectionType->count(), 3);
        QCOMPARE(m->cboConnectionType->itemText(2), QStringLiteral("以太网卡二 "));
        for (int i = 0; i < 3; ++i)
            QVERIFY(m->cboConnectionType->itemText(i).endsWith(QLatin1Char(' ')));
        QCOMPARE(m->cboConnectionType->currentIndex(), index);
        QVERIFY(exits.isEmpty());
        // The graph data holds 100 zeros, the graph is configured.
        QCOMPARE(m->traffic->GraphData, GraphValues(100, 0.0));
        QCOMPARE(m->traffic->graph.GridColor(), 8421376u);
        QCOMPARE(m->traffic->graph.PicForeground(), 65280u);
        QVERIFY(m->traffic->graph.GridVisible());
    }

    void noInterfaceLeavesTheComboEmpty()
    {
        frmMain* m = mainForm();
        QCOMPARE(m->cboConnectionType->count(), 0);
        QCOMPARE(m->cboConnectionType->currentIndex(), -1);
        m->tmrUpdate_Timer();
        QCOMPARE(m->lblType->text(), QStringLiteral("TokenRing "));
        QVERIFY(m->tmrUpdate->isActive());
    }

    void openQueryFailedEndsTheProgram()
    {
        tp->perf->openFails = true;
        bool visibleAtBox = false;
        ctx->msgBoxAnswerer = [&](const MsgBoxRequest& r) {
            boxes << r;
            visibleAtBox = ctx->m_frmMain && ctx->m_frmMain->isVisible();
            return int(vbOK);
        };
        mainForm();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].prompt, QStringLiteral("OpenQuery failed"));
        QCOMPARE(boxes[0].style, int(vbOKOnly));
        QCOMPARE(boxes[0].title, QStringLiteral("SorvantaV3.1"));
        QVERIFY(visibleAtBox);
        QCOMPARE(exits, QList<int>{0});
    }

    // ---- CPU display ---------------------------------------------------------------------

    void cpuUsage()
    {
        tp->perf->value = 12.5;
        frmMain* m = mainForm();
        QCOMPARE(tp->perf->counters.front(), QStringLiteral("\\Processor(0)\\% Processor Time"));
        QCOMPARE(m->Frame6->title(), QStringLiteral("CPU 使用率: 12.50%"));
        QCOMPARE(m->ProgressBar1->value(), 12);
        QCOMPARE(m->Label12->text(), QStringLiteral("CPU :12.50%"));
        QVERIFY(m->Timer8->isActive());

        // A sample without a good status empties the caption, keeps the bar, writes Label12.
        tp->perf->value = 55;
        tp->perf->status = PDH_CSTATUS_INVALID_DATA;
        m->Timer8_Timer();
        QCOMPARE(m->Frame6->title(), QString());
        QCOMPARE(m->ProgressBar1->value(), 12);
        QCOMPARE(m->Label12->text(), QStringLiteral("CPU :55.00%"));
        tp->perf->status = PDH_CSTATUS_NEW_DATA;
        m->Timer8_Timer();
        QCOMPARE(m->Frame6->title(), QStringLiteral("CPU 使用率: 55.00%"));
    }

    // On Linux the first sample has no rate yet, as the performance helper's first sample.
    void firstRealSampleEmptiesTheCaption()
    {
        tp->perf->status = PDH_CSTATUS_INVALID_DATA;
        frmMain* m = mainForm();
        QCOMPARE(m->Frame6->title(), QString());
        QCOMPARE(m->Label12->text(), QStringLiteral("CPU :0.00%"));
    }

    void cpuWindowChart_data()
    {
        QTest::addColumn<double>("load");
        QTest::addColumn<int>("shown");
        QTest::addColumn<quint32>("color");
        QTest::newRow("69") << 69.0 << 69 << 65280u;
        QTest::newRow("70") << 70.0 << 70 << 255u;
        QTest::newRow("12.5") << 12.5 << 12 << 65280u;
        QTest::newRow("13.5") << 13.5 << 14 << 65280u;
        QTest::newRow("0") << 0.0 << 0 << 65280u;
        QTest::newRow("100") << 100.0 << 100 << 255u;
    }
    void cpuWindowChart()
    {
        QFETCH(double, load);
        QFETCH(int, shown);
        QFETCH(quint32, color);
        frmMain* m = mainForm();
        m->Command14->click();
        CPU* w = ctx->m_CPU.data();
        QVERIFY(w && w->isVisible());
        QCOMPARE(w->windowTitle(), QStringLiteral("CPU利用率图形显示"));
        QVERIFY(w->windowFlags() & Qt::WindowStaysOnTopHint);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QVERIFY(qAbs(w->frameGeometry().center().x() - screen.center().x()) <= 4);
        tp->perf->value = load;
        const int opened = tp->perf->opened;
        w->Timer1_Timer();
        QCOMPARE(tp->perf->opened, opened + 1);  // its own query, at its first tick
        QCOMPARE(w->x(), 35);
        QCOMPARE(w->Label1->text(), QStringLiteral("CPU利用率: %1%").arg(shown));
        QCOMPARE(w->ForeColor(), color);
        QCOMPARE(w->Label1->palette().color(QPalette::WindowText), vbColor(color));
        const QImage& img = w->surface->image();
        const int H = w->outerHeightTw();
        const int footY = int(std::lround((H - 500) / 15.0));
        QCOMPARE(img.pixelColor(2, footY), vbColor(color));  // x = 35 twips
        if (shown > 1) {
            const int topY = int(std::lround((H - 500 - shown / 100.0 * H) / 15.0));
            if (topY >= 0 && topY < footY)
                QCOMPARE(img.pixelColor(2, std::max(topY, 0) + 1), vbColor(color));
        } else {
            QCOMPARE(img.pixelColor(2, footY - 2), vbColor(0));  // a point, no bar
        }
    }

    void cpuWindowWrapsAndResizes()
    {
        frmMain* m = mainForm();
        m->Command14_Click();
        CPU* w = ctx->m_CPU.data();
        tp->perf->value = 50;
        for (int i = 0; i < 150; ++i)
            w->Timer1_Timer();
        QCOMPARE(w->x(), 5250);
        QCOMPARE(w->outerWidthTw(), 5265);
        // The 100th bar (x = 3500 twips) stands on the chart until the wrap clears it.
        const int barY = (w->outerHeightTw() - 500) / 15 - 1;
        QCOMPARE(w->surface->image().pixelColor(233, barY), vbColor(65280));
        QCOMPARE(w->surface->image().pixelColor(234, barY), vbColor(0));
        w->Timer1_Timer();  // x = 5285: drawn, then cleared
        QCOMPARE(w->x(), 0);
        QCOMPARE(w->surface->image().pixelColor(233, barY), vbColor(0));
        w->Timer1_Timer();
        QCOMPARE(w->x(), 35);

        // A second click shows the open window without restarting the chart.
        m->Command14_Click();
        QCOMPARE(ctx->m_CPU.data(), w);
        QCOMPARE(w->x(), 35);

        // Too low a window is set back to the label's height + 500 twips; a resize clears.
        w->resize(w->width(), 10);
        QCOMPARE(w->outerHeightTw(), tw(255 + 500) * 15);  // in whole pixels
        QCOMPARE(w->x(), 0);

        // Closed, it is discarded; the next click makes a fresh one.
        w->close();
        QTRY_VERIFY(ctx->m_CPU.isNull());
        m->Command14_Click();
        QVERIFY(ctx->m_CPU);
        QCOMPARE(ctx->m_CPU->x(), 0);
    }

    // ---- engine window ---------------------------------------------------------------------

    void engineStep()
    {
        tp->ifs->rows = {ifRow("lo", 5000000000, 300, 1), ifRow("eth0", 1000, 700, 2)};
        frmMain2* e = engine();
        QVERIFY(!e->isVisible());
        QCOMPARE(e->Label1->text(), QStringLiteral("0"));
        QCOMPARE(e->lblRecv->text(), QStringLiteral("..."));

        // Within the same second nothing happens.
        e->tmrUpdate_Timer();
        QCOMPARE(e->lblRecv->text(), QStringLiteral("..."));

        // The first step only sets the base: no transfer, no peak.
        engineStep(e);
        QCOMPARE(e->Label1->text(), QStringLiteral("5000001000"));
        QCOMPARE(e->Label8->text(), QStringLiteral("1000"));
        QCOMPARE(e->lblRecv->text(), QStringLiteral("4,882,813 KB"));
        QCOMPARE(e->lblSent->text(), QStringLiteral("1 KB"));
        QCOMPARE(e->Label6->text(), QStringLiteral("0"));
        QCOMPARE(e->lblDSpeed->text(), QStringLiteral("0 B"));
        QCOMPARE(e->lblDownloadSpeedTop->text(), QStringLiteral("最高下载速度: 0.00 KB"));
        QCOMPARE(e->lblType->text(), QStringLiteral("lo "));
        QVERIFY(e->tmrUpdate->isActive());

        tp->ifs->rows[1].dwInOctets += 1536;
        tp->ifs->rows[1].dwOutOctets += 1023;
        engineStep(e);
        QCOMPARE(e->Label6->text(), QStringLiteral("1536"));
        QCOMPARE(e->Label7->text(), QStringLiteral("1023"));
        QCOMPARE(e->lblDSpeed->text(), QStringLiteral("1.50 KB"));
        QCOMPARE(e->lblUSpeed->text(), QStringLiteral("1023 B"));
        QCOMPARE(e->lblDownloadSpeedTop->text(), QStringLiteral("最高下载速度: 1.50 KB"));
        QCOMPARE(e->lblDownloadSpeedAverage->text(), QStringLiteral("平均下载速度: 0.75 KB"));
        QCOMPARE(e->lblUploadSpeedAverage->text(), QStringLiteral("平均上传速度: 0.50 KB"));

        // An interface that goes away: the sum drops, the rate is 0, not negative.
        tp->ifs->rows.erase(tp->ifs->rows.begin());
        engineStep(e);
        QCOMPARE(e->Label6->text(), QStringLiteral("0"));
        QCOMPARE(e->lblDSpeed->text(), QStringLiteral("0 B"));
        // ... and the list is rebuilt to the one interface left.
        QCOMPARE(e->cboConnectionType->count(), 1);
        QCOMPARE(e->cboConnectionType->currentIndex(), 0);
        QCOMPARE(e->lblType->text(), QStringLiteral("eth0 "));  // entry 1 of the fresh reading

        // The clock set back: no step until it passes the last step's time again.
        const QString before = e->Label1->text();
        tp->ifs->rows[0].dwInOctets += 10;
        clock -= 100;
        e->tmrUpdate_Timer();
        QCOMPARE(e->Label1->text(), before);
        clock += 101;
        e->tmrUpdate_Timer();
        QCOMPARE(e->Label6->text(), QStringLiteral("10"));
    }

    // An interface that comes into the namespace with counts made elsewhere (moved in, or a
    // driver that keeps counts) shows its totals, but moves no bytes in its first step, in the
    // engine nor in the panel: its counts are no second's transfer. Neither does one that comes
    // back under a new index. From then on only what it moves counts.
    void interfaceArrivingWithCountsMovesNothing()
    {
        tp->ifs->rows = {ifRow("lo", 100, 100, 1), ifRow("eth0", 1000, 500, 2)};
        frmMain2* e = engine();
        frmMain* m = mainForm();
        engineStep(e);
        m->tmrUpdate_Timer();
        tp->ifs->rows[1].dwInOctets += 2048;
        engineStep(e);
        m->tmrUpdate_Timer();
        QCOMPARE(e->Label6->text(), QStringLiteral("2048"));
        QCOMPARE(m->lblDownloadSpeedTop->text(), QStringLiteral("下载速率: 2.00 Kb/S"));
        e->tmrReset_Timer();

        // A veth moved in with 211 MB received and 3 MB sent elsewhere, while eth0 moves 1 KB.
        tp->ifs->rows.push_back(ifRow("veth0", 211009216, 3000000, 7));
        tp->ifs->rows[1].dwInOctets += 1024;
        engineStep(e);
        m->tmrUpdate_Timer();
        QCOMPARE(e->Label1->text(), QString::number(100 + 1000 + 2048 + 1024 + 211009216));  // a total
        QCOMPARE(e->lblRecv->text(), QStringLiteral("206,068 KB"));
        QCOMPARE(e->Label6->text(), QStringLiteral("1024"));
        QCOMPARE(e->Label7->text(), QStringLiteral("0"));
        QCOMPARE(e->lblDSpeed->text(), QStringLiteral("1.00 KB"));
        QCOMPARE(e->lblUSpeed->text(), QStringLiteral("0 B"));
        QCOMPARE(e->lblDownloadSpeedTop->text(), QStringLiteral("最高下载速度: 1.00 KB"));
        QCOMPARE(e->lblUploadSpeedTop->text(), QStringLiteral("最高上传速度: 0.00 KB"));
        QCOMPARE(e->lblDownloadSpeedAverage->text(), QStringLiteral("平均下载速度: 1.00 KB"));
        QCOMPARE(m->lblDownloadSpeedTop->text(), QStringLiteral("下载速率: 2.00 Kb/S"));
        QCOMPARE(m->lblUploadSpeedTop->text(), QStringLiteral("上载速率: 0.00 Kb/S"));
        QCOMPARE(m->lblDownloadSpeedAverage->text(), QStringLiteral("平均下载速率: 1.00 Kb/S"));
        QCOMPARE(m->traffic->GraphData.last(), 52.0);  // 1024 B/s average

        // The next readings show only what came after.
        tp->ifs->rows[2].dwInOctets += 4096;
        tp->ifs->rows[2].dwOutOctets += 512;
        engineStep(e);
        m->tmrUpdate_Timer();
        QCOMPARE(e->Label6->text(), QStringLiteral("4096"));
        QCOMPARE(e->Label7->text(), QStringLiteral("512"));
        QCOMPARE(m->lblDownloadSpeedTop->text(), QStringLiteral("下载速率: 4.00 Kb/S"));
        QCOMPARE(m->lblUploadSpeedTop->text(), QStringLiteral("上载速率: 0.50 Kb/S"));

        // Gone, and back under another index with more counted elsewhere: nothing again.
        tp->ifs->rows[2].dwIndex = 9;
        tp->ifs->rows[2].dwInOctets += 500000000;
        engineStep(e);
        m->tmrUpdate_Timer();
        QCOMPARE(e->Label6->text(), QStringLiteral("0"));
        QCOMPARE(m->lblDownloadSpeedTop->text(), QStringLiteral("下载速率: 4.00 Kb/S"));
        QVERIFY(e->meter().DownloadSpeedTop() < 5000);
        QVERIFY(m->traffic->GraphData.last() < 200);
    }

    void enginePeaksFallAfterThreeSeconds()
    {
        tp->ifs->rows = {ifRow("eth0", 1000, 1000, 2)};
        frmMain2* e = engine();
        QCOMPARE(e->tmrReset->interval(), 3000);
        engineStep(e);
        e->tmrReset->stop();
        tp->ifs->rows[0].dwInOctets += 4096;
        engineStep(e);
        QVERIFY(e->tmrReset->isActive());  // restarted by the new peak
        QCOMPARE(e->meter().DownloadSpeedTop(), 4096.0);
        e->tmrReset->stop();
        engineStep(e);  // no transfer: no new peak, the fall is not moved
        QVERIFY(!e->tmrReset->isActive());
        e->tmrReset_Timer();
        QCOMPARE(e->meter().DownloadSpeedTop(), 0.0);
        QCOMPARE(e->meter().DownloadSpeedAverage(), 1024.0);  // averages untouched
    }

    void engineLoadSelection_data()
    {
        QTest::addColumn<QByteArray>("connection");
        QTest::addColumn<int>("interfaces");
        QTest::addColumn<int>("index");
        QTest::newRow("none, 2") << QByteArray() << 2 << 0;
        QTest::newRow("2 of 2") << QByteArray("2") << 2 << 0;
        QTest::newRow("1 of 2") << QByteArray("1") << 2 << 1;
        QTest::newRow("-1") << QByteArray("-1") << 2 << -1;
        QTest::newRow("no interface") << QByteArray("0") << 0 << -1;
    }
    void engineLoadSelection()
    {
        QFETCH(QByteArray, connection);
        QFETCH(int, interfaces);
        QFETCH(int, index);
        for (int i = 0; i < interfaces; ++i)
            tp->ifs->rows.push_back(ifRow(QStringLiteral("if%1").arg(i), 0, 0, quint32(i + 1)));
        if (!connection.isNull())
            setConnection(connection.constData());
        frmMain2* e = engine();
        QCOMPARE(e->cboConnectionType->count(), interfaces);
        QCOMPARE(e->cboConnectionType->currentIndex(), index);
        QVERIFY(e->mnuAnalog->isChecked());
        QVERIFY(!e->mnuDigital->isChecked());
        QVERIFY(!e->mnuLogToDatabase->isChecked());
    }

    void splashCreatesTheEngineHidden()
    {
        ctx->splashForm();
        QVERIFY(ctx->hasEngineForm());
        QVERIFY(!ctx->engineForm()->isVisible());
    }

    // ---- panel ---------------------------------------------------------------------------

    void mirroredTextsAndBars()
    {
        tp->ifs->rows = {ifRow("eth0", 2000, 1000, 2)};
        frmMain* m = mainForm();
        frmMain2* e = engine();
        engineStep(e);
        tp->ifs->rows[0].dwInOctets += 2048;
        engineStep(e);
        m->Timer2_Timer();
        QCOMPARE(m->Label3->text(), QStringLiteral("接受到的数据量: 4 KB"));
        QCOMPARE(m->Label4->text(), QStringLiteral("发送出去数据量: 1 KB"));
        QCOMPARE(m->Label5->text(), QStringLiteral("当前正在接收数据: 2.00 KB"));
        QCOMPARE(m->Label6->text(), QStringLiteral("当前正在发送数据: 0 B"));
        QCOMPARE(m->Label13->text(), QStringLiteral("发送:0 B"));
        QCOMPARE(m->Label14->text(), QStringLiteral("收到:2.00 KB"));
        // A tick that finds the engine's texts unchanged leaves the panel as it is; the next
        // change of any one of them is mirrored at the next tick.
        m->Timer2_Timer();
        QCOMPARE(m->Label5->text(), QStringLiteral("当前正在接收数据: 2.00 KB"));
        e->lblUSpeed->setText(QStringLiteral("1.00 KB"));
        m->Timer2_Timer();
        QCOMPARE(m->Label6->text(), QStringLiteral("当前正在发送数据: 1.00 KB"));
        QCOMPARE(m->Label13->text(), QStringLiteral("发送:1.00 KB"));
        QCOMPARE(m->Label14->text(), QStringLiteral("收到:2.00 KB"));
        e->lblUSpeed->setText(QStringLiteral("0 B"));
        m->Timer2_Timer();

        // The first tick of each bar starts it again (the design width is past the limit).
        QCOMPARE(m->barWidth(m->Label7), 2985);
        m->Timer3_Timer();
        QCOMPARE(m->barWidth(m->Label7), 70);  // 50, and the text grew from empty
        QCOMPARE(m->Text5->text(), QStringLiteral("4048"));
        QCOMPARE(m->Label7->width(), 70 / 15);
        m->Timer3_Timer();
        QCOMPARE(m->barWidth(m->Label7), 70);
        m->Timer5_Timer();
        QCOMPARE(m->barWidth(m->Label9), 300);
        m->Timer7_Timer();
        QCOMPARE(m->barWidth(m->Label10), 0);  // a rate of 0
        m->Timer4_Timer();
        QCOMPARE(m->barWidth(m->Label8), 70);
    }

    void timer9StopsItselfAtItsFirstTick()
    {
        frmMain* m = mainForm();
        QVERIFY(m->Timer9->isActive());
        m->Timer9_Timer();
        QVERIFY(!m->Timer9->isActive());
    }

    void refresh()
    {
        threeInterfaces();
        setConnection("1");
        frmMain* m = mainForm();
        QCOMPARE(m->cboConnectionType->currentIndex(), 1);
        QVERIFY(!m->tmrUpdate->isActive());
        m->tmrUpdate_Timer();  // the first refresh only sets the base
        QCOMPARE(m->lblType->text(), QStringLiteral("eth0 "));
        QCOMPARE(m->lblDownloadSpeedTop->text(), QStringLiteral("下载速率: 0.00 Kb/S"));
        QCOMPARE(m->traffic->GraphData.size(), 100);
        QCOMPARE(m->traffic->GraphData.last(), 1.0);
        QVERIFY(m->tmrUpdate->isActive());

        tp->ifs->rows[1].dwInOctets += 3980;
        tp->ifs->rows[0].dwOutOctets += 512;
        m->tmrUpdate_Timer();
        QCOMPARE(m->lblDownloadSpeedTop->text(), QStringLiteral("下载速率: 3.89 Kb/S"));
        QCOMPARE(m->lblUploadSpeedTop->text(), QStringLiteral("上载速率: 0.50 Kb/S"));
        QCOMPARE(m->lblDownloadSpeedAverage->text(), QStringLiteral("平均下载速率: 1.94 Kb/S"));
        QCOMPARE(m->lblUploadSpeedAverage->text(), QStringLiteral("平均上载速率: 0.25 Kb/S"));
        QCOMPARE(m->traffic->GraphData.last(), 100.0);  // 1990 B/s average: the top
        // The graph is on PIC1: green on black.
        const QImage& img = m->PIC1->image();
        QCOMPARE(img.pixelColor(img.width() / 2 + 5, img.height() - 3), vbColor(0));
        bool green = false;
        for (int y = 0; y < img.height() && !green; ++y)
            green = img.pixelColor(img.width() - 6, y) == vbColor(65280);
        QVERIFY(green);

        // Another interface: the combo is rebuilt, and "Connection" 1 + 50 > 4 selects the first.
        tp->ifs->rows.push_back(ifRow("wlan0", 0, 0, 4));
        m->tmrUpdate_Timer();
        QCOMPARE(m->cboConnectionType->count(), 4);
        QCOMPARE(m->cboConnectionType->currentIndex(), 0);
        m->tmrUpdate_Timer();
        QCOMPARE(m->lblType->text(), QStringLiteral("lo "));

        // A failed reading: no negative rates, peaks only rise.
        tp->ifs->readFails = true;
        m->tmrUpdate_Timer();
        QCOMPARE(m->lblDownloadSpeedTop->text(), QStringLiteral("下载速率: 3.89 Kb/S"));
        QCOMPARE(m->cboConnectionType->count(), 0);
    }

    void delayedStart()
    {
        frmMain* m = mainForm();
        QVERIFY(m->Timer11->isActive());
        m->Timer11_Timer();
        jiancha* j = ctx->m_jiancha.data();
        QVERIFY(j && j->isVisible());
        QCOMPARE(j->Label1->text(), QStringLiteral("检查获取可用网络资源..."));
        QCOMPARE(j->pos(), QPoint(6855 / 15, 5145 / 15));
        QVERIFY(j->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(!m->Timer11->isActive());
        QCOMPARE(j->Timer1->interval(), 10000);
        QVERIFY(!m->tmrUpdate->isActive());
        j->Timer1_Timer();
        QVERIFY(m->tmrUpdate->isActive());
        QTRY_VERIFY(ctx->m_jiancha.isNull());
    }

    void checkingWindowClosedEarlyLeavesTheRefreshOff()
    {
        frmMain* m = mainForm();
        m->Timer11_Timer();
        ctx->m_jiancha->close();
        QTRY_VERIFY(ctx->m_jiancha.isNull());
        QVERIFY(!m->tmrUpdate->isActive());
        QVERIFY(!m->Timer11->isActive());
    }

    // Once the figures stand still, the ticks of the traffic panel and the CPU display repaint
    // nothing; a new CPU figure repaints the frame's title, not the frame and what it holds.
    void unchangedTicksRepaintNothing()
    {
        threeInterfaces();
        tp->perf->value = 12.5;
        frmMain* m = ctx->mainForm();
        frmMain2* e = engine();
        m->show();
        QVERIFY(QTest::qWaitForWindowExposed(m));
        // The address line changes when the address lookup ends, which on a loaded machine can
        // fall among the quiet ticks: it is not the traffic panel's, so it stands still here.
        m->Timer1->stop();
        const auto tick = [&] {
            engineStep(e);
            m->Timer8_Timer();
            m->tmrUpdate_Timer();
            m->Timer2_Timer();
            m->Timer3_Timer();
            m->Timer4_Timer();
            m->Timer5_Timer();
            m->Timer7_Timer();
        };
        // The graph's 100 points fill with the quiet line's value first.
        for (int i = 0; i < 102; ++i)
            tick();
        QMap<QString, QList<QRect>> painted;
        QList<QObject*> spies;
        for (QWidget* w : m->findChildren<QWidget*>()) {
            spies << new PaintSpy(w, &painted);
        }
        spies << new PaintSpy(m, &painted);
        const auto deleteSpies = qScopeGuard([&] { qDeleteAll(spies); });
        // What the first ticks asked for is painted first, however long a slow machine takes.
        QElapsedTimer settle;
        settle.start();
        do {
            painted.clear();
            QTest::qWait(100);
        } while (!painted.isEmpty() && settle.elapsed() < 20000);
        painted.clear();
        for (int i = 0; i < 5; ++i) {
            tick();
            QCoreApplication::processEvents();
        }
        QTest::qWait(50);
        // Named when it fails: which widgets painted tells which timer moved them.
        QVERIFY2(painted.isEmpty(), qPrintable(painted.keys().join(QStringLiteral(", "))));

        // The system-state tab: a new CPU figure repaints the title's strip of its frame only.
        m->SSTab1->setCurrentWidget(m->Frame6->parentWidget());
        QTRY_VERIFY(painted.contains(QStringLiteral("Frame6")));
        QTest::qWait(200);
        painted.clear();
        tp->perf->value = 99.25;
        m->Timer8_Timer();
        QTRY_VERIFY(painted.contains(QStringLiteral("Frame6")));
        QTest::qWait(50);
        QCOMPARE(m->Frame6->title(), QStringLiteral("CPU 使用率: 99.25%"));
        // The title's strip (the frame inside reaches into it by a row or two), and beneath
        // the progress bar, whose value changed too.
        const int strip = m->Frame4->geometry().top() + 4;
        for (const QRect& r : painted.value(QStringLiteral("Frame6")))
            QVERIFY2(r.bottom() < strip || m->ProgressBar1->geometry().contains(r), qPrintable(QString::number(r.bottom())));
        for (const QRect& r : painted.value(QStringLiteral("Frame4")))
            QVERIFY(r.translated(m->Frame4->pos()).bottom() < strip);
        QVERIFY(!painted.contains(QStringLiteral("Label3")));
    }

    // The mirror and bar timers rest once their next tick would change nothing, and the
    // engine's next change of a copied text starts them again, with their own intervals.
    void panelTimersRestUntilTheEngineChanges()
    {
        threeInterfaces();
        frmMain* m = ctx->mainForm();
        frmMain2* e = engine();
        for (int i = 0; i < 3; ++i) {
            engineStep(e);
            for (auto tick : {&frmMain::Timer2_Timer, &frmMain::Timer3_Timer, &frmMain::Timer4_Timer,
                              &frmMain::Timer5_Timer, &frmMain::Timer7_Timer})
                (m->*tick)();
        }
        for (QTimer* t : {m->Timer2, m->Timer3, m->Timer4, m->Timer5, m->Timer7})
            QVERIFY2(!t->isActive(), qPrintable(t->objectName()));
        tp->ifs->rows[1].dwInOctets += 4096;
        engineStep(e);
        QTRY_COMPARE_WITH_TIMEOUT(m->Label3->text(), QStringLiteral("接受到的数据量: ") + e->lblRecv->text(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(m->Text5->text(), e->Label1->text(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(m->Text7->text(), e->Label6->text(), 10000);
        QCOMPARE(m->Timer2->interval(), 50);
        QCOMPARE(m->Timer5->interval(), 500);
    }

    // A frame that paints from its kept picture looks as one that paints itself, also after
    // its title changed or a part of it was repainted (to a step of the text's smoothing).
    void keptFramePaintsAsItself()
    {
        QWidget window;
        window.resize(400, 200);
        auto* plain = new QGroupBox(QStringLiteral("活动状态"), &window);
        auto* kept = new QGroupBox(QStringLiteral("活动状态"), &window);
        plain->setGeometry(0, 0, 180, 150);
        kept->setGeometry(200, 0, 180, 150);
        FrameCache::keep(kept);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto same = [&](QRect part) {
            const QImage a = window.grab(part.translated(kept->pos())).toImage().convertToFormat(QImage::Format_RGB32);
            const QImage b = window.grab(part.translated(plain->pos())).toImage().convertToFormat(QImage::Format_RGB32);
            if (a.size() != b.size())
                return false;
            for (int y = 0; y < a.height(); ++y) {
                for (int x = 0; x < a.width(); ++x) {
                    const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                    if (std::abs(qRed(p) - qRed(q)) > 2 || std::abs(qGreen(p) - qGreen(q)) > 2
                        || std::abs(qBlue(p) - qBlue(q)) > 2)
                        return false;
                }
            }
            return true;
        };
        const QRect whole(0, 0, 180, 150);
        QVERIFY(same(whole));
        for (const QString& title : {QStringLiteral("CPU 使用率: 12.50%"), QString(), QStringLiteral("CPU使用率")}) {
            plain->setTitle(title);
            kept->setTitle(title);
            QVERIFY2(same(whole), qPrintable(title));
            QVERIFY(same(QRect(10, 40, 50, 30)));
        }
        plain->setEnabled(false);
        kept->setEnabled(false);
        QVERIFY(same(whole));
    }

    // The timers run by themselves: the first panel tick creates the engine when needed.
    void panelTimersRun()
    {
        tp->ifs->rows = {ifRow("eth0", 10, 10, 2)};
        frmMain* m = new frmMain(*ctx);
        ctx->m_frmMain = m;
        QVERIFY(!ctx->hasEngineForm());
        QTRY_VERIFY_WITH_TIMEOUT(ctx->hasEngineForm(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(m->Label3->text().startsWith(QStringLiteral("接受到的数据量: ")), 10000);
        delete m;
    }
};

QTEST_MAIN(tst_trafficwindows)
#include "tst_trafficwindows.moc"
