// The main window's traffic panel, line graph and CPU display.

#include "shell/appcontext.h"
#include "shell/controls.h"
#include "shell/frmMain.h"
#include "shell/msgbox.h"
#include "shell/vb.h"
#include "traffic/CPU.h"
#include "traffic/framecache.h"
#include "traffic/frmMain2.h"
#include "traffic/frmMain_trafficstate.h"
#include "traffic/jiancha.h"
#include "traffic/usersettings.h"
#include "traffic/vbformat.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {

QLabel* bar(QWidget* parent, const char* name, int top, quint32 color)
{
    QLabel* b = newLabel(parent, name, QString(), twRect(3480, top, 2985, 150));
    b->setFrameShape(QFrame::Box);
    b->setAutoFillBackground(true);
    QPalette p = b->palette();
    p.setColor(QPalette::Window, vbColor(color));
    p.setColor(QPalette::WindowText, Qt::black);
    b->setPalette(p);
    return b;
}

}  // namespace

void frmMain::createTrafficPanel()
{
    traffic = std::make_unique<TrafficState>();

    // The surface of the traffic graph: light grey until the first draw.
    PIC1->setScaleMode(DrawSurface::vbPixels);
    PIC1->setBackColor(0x00F0F0F0);
    PIC1->setBorderStyle(1);

    Label4 = newLabel(Frame4, "Label4", QStringLiteral("发送出去数据量:"), twRect(120, 300, 3300, 255));
    Label8 = bar(Frame4, "Label8", 360, 0x0000FF00);
    Label3 = newLabel(Frame4, "Label3", QStringLiteral("接受到的数据量:"), twRect(120, 660, 3300, 255));
    Label7 = bar(Frame4, "Label7", 720, 0x000000FF);
    Label5 = newLabel(Frame4, "Label5", QStringLiteral("当前接收数据频率:"), twRect(120, 1020, 3300, 255));
    Label9 = bar(Frame4, "Label9", 1080, 0x00FF0000);
    Label6 = newLabel(Frame4, "Label6", QStringLiteral("当前发送数据:"), twRect(120, 1380, 3300, 255));
    Label10 = bar(Frame4, "Label10", 1440, 0x00FF00FF);
    // The bars' widths in twips, as the timers count them (pixels round them).
    traffic->bars = {{{Label7, 2985}, {Label8, 2985}, {Label9, 2985}, {Label10, 2985}}};
    lblDownloadSpeedTop = newLabel(Frame4, "lblDownloadSpeedTop", QStringLiteral("下载速率:"),
                                     twRect(120, 1860, 3600, 255));
    lblUploadSpeedTop = newLabel(Frame4, "lblUploadSpeedTop", QStringLiteral("上载速率:"),
                                   twRect(3840, 1860, 3600, 255));
    lblDownloadSpeedAverage = newLabel(Frame4, "lblDownloadSpeedAverage", QStringLiteral("平均下载速率:"),
                                         twRect(120, 2220, 3600, 255));
    lblUploadSpeedAverage = newLabel(Frame4, "lblUploadSpeedAverage", QStringLiteral("平均上载速率:"),
                                       twRect(3840, 2220, 3600, 255));
    Label2 = newLabel(Frame4, "Label2", QStringLiteral("连接类型 :"), twRect(120, 2700, 1000, 255));
    cboConnectionType = new QComboBox(Frame4);
    cboConnectionType->setObjectName(QStringLiteral("cboConnectionType"));
    cboConnectionType->setEditable(false);
    cboConnectionType->setGeometry(twRect(1140, 2640, 3000, 315));
    lblType = newLabel(Frame4, "lblType", QStringLiteral("TokenRing "), twRect(4260, 2700, 3300, 255));

    connect(Timer2, &QTimer::timeout, this, &frmMain::Timer2_Timer);
    connect(Timer3, &QTimer::timeout, this, &frmMain::Timer3_Timer);
    connect(Timer4, &QTimer::timeout, this, &frmMain::Timer4_Timer);
    connect(Timer5, &QTimer::timeout, this, &frmMain::Timer5_Timer);
    connect(Timer7, &QTimer::timeout, this, &frmMain::Timer7_Timer);
    connect(Timer9, &QTimer::timeout, this, &frmMain::Timer9_Timer);
    connect(Timer11, &QTimer::timeout, this, &frmMain::Timer11_Timer);
    connect(tmrUpdate, &QTimer::timeout, this, &frmMain::tmrUpdate_Timer);
    connect(Timer8, &QTimer::timeout, this, &frmMain::Timer8_Timer);
    connect(Command14, &QPushButton::clicked, this, &frmMain::Command14_Click);
    // On from the window's creation; tmrUpdate waits for the checking window, Timer8 for the
    // performance query, and tmrReset has nothing to do.
    for (QTimer* t : {Timer2, Timer3, Timer4, Timer5, Timer7, Timer9, Timer11})
        t->start();
    traffic->since.start();
    // The figures change every second inside these frames; the frames paint from a picture.
    for (QGroupBox* f : {Frame4, Frame6, Frame8, Frame10})
        FrameCache::keep(f);
}

int frmMain::barWidth(const QLabel* b) const
{
    for (const auto& [label, twips] : traffic->bars) {
        if (label == b)
            return twips;
    }
    return 0;
}

void frmMain::setBarWidth(QLabel* b, int twips)
{
    for (auto& [label, width] : traffic->bars) {
        if (label != b)
            continue;
        if (width == twips)
            return;
        width = twips;
        if (b->width() != tw(twips))
            b->resize(tw(twips), b->height());
        return;
    }
}

// ---- load ------------------------------------------------------------------------------

bool frmMain::loadCpuQuery()
{
    // 8. The performance query stays open for the run; without it the program cannot go on.
    platform::PerfData* perf = ctx.platform().perfData.get();
    traffic->query = perf ? perf->openQuery() : nullptr;
    if (!traffic->query) {
        MsgBox(ctx, QStringLiteral("OpenQuery failed"), vbOKOnly);
        ctx.endRun(0);
        return false;
    }
    // 9.
    AddCounter(QStringLiteral("\\Processor(0)\\% Processor Time"));
    UpdateCpuUsage();
    Timer8->start();
    return true;
}

void frmMain::loadTrafficPanel()
{
    TrafficState& t = *traffic;
    // 12.
    while (t.GraphData.size() < 100)
        t.GraphData.append(0);
    // 13.
    t.graph.setPictureBox(PIC1);
    t.graph.setDataCollection(&t.GraphData);
    t.graph.setPicBackground(0);
    t.graph.setPicForeground(65280);
    t.graph.setBorderColor(255);
    t.graph.setBorderSize(0);
    t.graph.setGridColor(8421376);
    t.graph.setGridVisible(true);
    // 14.
    t.ipHelper = std::make_unique<CIpHelper>(ctx.platform().ifTable.get());
    // 15.
    const auto list = t.ipHelper->Interfaces();
    for (int i = 1; i <= list->Count(); ++i)
        cboConnectionType->addItem(list->Item(i)->InterfaceDescription() + QLatin1Char(' '));
    // 16.
    const double c = UserSettings(ctx.registry()).Connection();
    // The combo selects its first entry by itself; -1 takes that back.
    cboConnectionType->setCurrentIndex(SelectConnectionIndex(c, cboConnectionType->count(), 1));
}

// ---- CPU -------------------------------------------------------------------------------

void frmMain::AddCounter(const QString& counterPath)
{
    TrafficState& t = *traffic;
    if (!t.query || t.counterCount >= int(t.CounterList.size()))
        return;  // all records used: the counter is not kept
    auto& rec = t.CounterList[size_t(t.counterCount)];
    rec.handle = t.query->addCounter(counterPath);
    rec.path = counterPath;
    ++t.counterCount;
}

void frmMain::UpdateCpuUsage()
{
    TrafficState& t = *traffic;
    if (!t.query)
        return;
    t.query->collect();
    quint32 status = platform::PDH_CSTATUS_INVALID_DATA;
    const double v = t.query->value(t.CounterList[0].handle, &status);
    QString frameText;
    if (status == platform::PDH_CSTATUS_VALID_DATA || status == platform::PDH_CSTATUS_NEW_DATA) {
        frameText = QStringLiteral("CPU 使用率: ") + FormatNumber(v, u"0.00") + QLatin1Char('%');
        ProgressBar1->setValue(int(float(v)));
    }
    Label12->setText(QStringLiteral("CPU :") + FormatNumber(v, u"0.00") + QLatin1Char('%'));
    setFrameTitle(Frame6, frameText);
}

void frmMain::Timer8_Timer()
{
    UpdateCpuUsage();
}

void frmMain::Command14_Click()
{
    CPU* w = ctx.cpuForm();
    w->show();
    w->raise();
}

// ---- mirrored texts and bars -----------------------------------------------------------
//
// The mirror and the four bars only copy what the engine window shows. A tick of theirs that
// would change nothing is left out: the timer rests after a tick whose next one would find
// everything as it is, and the engine's next change of a copied text wakes it at the moment
// its next tick was due, so the same values show at the same moments.

namespace {

void wakePanelTimers(frmMain& m)
{
    frmMain::TrafficState& t = *m.traffic;
    const std::array<std::pair<QTimer*, void (frmMain::*)()>, 5> timers = {{
        {m.Timer2, &frmMain::Timer2_Timer},
        {m.Timer3, &frmMain::Timer3_Timer},
        {m.Timer4, &frmMain::Timer4_Timer},
        {m.Timer5, &frmMain::Timer5_Timer},
        {m.Timer7, &frmMain::Timer7_Timer},
    }};
    for (size_t i = 0; i < timers.size(); ++i) {
        const auto [timer, tick] = timers[i];
        if (timer->isActive() || t.waking[i])
            continue;
        const qint64 interval = std::max(1, timer->interval());
        const int due = int(interval - t.since.elapsed() % interval);
        t.waking[i] = timer;
        QTimer::singleShot(due, timer->timerType(), timer, [&m, i, timer, tick] {
            m.traffic->waking[i] = nullptr;
            if (timer->isActive())
                return;
            timer->start();
            (m.*tick)();
        });
    }
}

}  // namespace

frmMain2* frmMain::followedEngine()
{
    frmMain2* e = ctx.engineForm();
    TrafficState& t = *traffic;
    if (t.engineFollowed != e) {
        t.engineFollowed = e;
        connect(e, &frmMain2::mirroredTextsChanged, this, [this] { wakePanelTimers(*this); });
    }
    return e;
}

void frmMain::Timer2_Timer()
{
    frmMain2* e = followedEngine();
    // The engine changes these once a second; until then the timer rests.
    Timer2->stop();
    std::array<QString, 4> now = {e->lblRecv->text(), e->lblSent->text(), e->lblDSpeed->text(),
                                  e->lblUSpeed->text()};
    TrafficState& t = *traffic;
    if (t.mirroredOnce && now == t.mirrored)
        return;
    t.mirrored = std::move(now);
    t.mirroredOnce = true;
    const auto& [recv, sent, down, up] = t.mirrored;
    Label3->setText(QStringLiteral("接受到的数据量: ") + recv);
    Label4->setText(QStringLiteral("发送出去数据量: ") + sent);
    Label5->setText(QStringLiteral("当前正在接收数据: ") + down);
    Label6->setText(QStringLiteral("当前正在发送数据: ") + up);
    setFittedText(Label13, QStringLiteral("发送:") + up);
    setFittedText(Label14, QStringLiteral("收到:") + down);
}

namespace {

// The bars keep the text they saw last in a hidden text box.
QString stored(const QLineEdit* box) { return box->text(); }
void store(QLineEdit* box, const QString& text)
{
    if (box->text() != text)
        box->setText(text);
}

}  // namespace

void frmMain::barTick(QTimer* timer, QLabel* bar, const QLabel* engineLabel, QLineEdit* box, BarKind kind)
{
    const auto step = [kind](int width, const QString& text, QString& s) {
        return kind == BarKind::Total ? TotalBarTick(width, text, s)
                                      : RateBarTick(width, text, s, kind == BarKind::ReceiveRate);
    };
    const QString text = engineLabel->text();
    QString s = stored(box);
    const int width = step(barWidth(bar), text, s);
    setBarWidth(bar, width);
    store(box, s);
    // The next tick, should the engine's text stay, would leave everything as it is: rest.
    QString next = s;
    if (step(width, text, next) == width && next == s)
        timer->stop();
}

void frmMain::Timer3_Timer()
{
    barTick(Timer3, Label7, followedEngine()->Label1, Text5, BarKind::Total);
}

void frmMain::Timer4_Timer()
{
    barTick(Timer4, Label8, followedEngine()->Label8, Text6, BarKind::Total);
}

void frmMain::Timer5_Timer()
{
    barTick(Timer5, Label9, followedEngine()->Label6, Text7, BarKind::ReceiveRate);
}

void frmMain::Timer7_Timer()
{
    barTick(Timer7, Label10, followedEngine()->Label7, Text8, BarKind::SendRate);
}

void frmMain::Timer9_Timer()
{
    TrafficMeter& m = traffic->meter;
    if (m.DownloadSpeedTop() == 0)
        Timer9->stop();
    else
        m.clearPeaks();
}

// ---- delayed start and the one-second refresh --------------------------------------------

void frmMain::Timer11_Timer()
{
    jiancha* w = ctx.checkingForm();
    w->show();
}

void frmMain::tmrUpdate_Timer()
{
    TrafficState& t = *traffic;
    // 1. A refresh never runs inside another; step 14 switches the timer on again.
    tmrUpdate->stop();
    // 2-3. One reading serves the whole tick: the interface list follows the kernel's reports.
    std::shared_ptr<CInterfaces> list;
    if (t.ipHelper) {
        list = t.ipHelper->Interfaces();
        if (cboConnectionType->currentIndex() >= 0) {
            if (const auto item = list->Item(cboConnectionType->currentIndex() + 1))
                lblType->setText(item->InterfaceDescription() + QLatin1Char(' '));
        }
    }
    // 4.
    DoEvents();
    // 5-6, 8, 12: deltas, peaks, averages and the new bases, interface by interface.
    t.meter.step(list ? *list : CInterfaces());
    // 7.
    DoEvents();
    // 9.
    lblDownloadSpeedTop->setText(QStringLiteral("下载速率: ")
                                 + KbText(t.meter.DownloadSpeedTop(), u"###,###,###,###,#0.#0 Kb/S"));
    lblUploadSpeedTop->setText(QStringLiteral("上载速率: ")
                               + KbText(t.meter.UploadSpeedTop(), u"###,###,###,###,#0.#0 Kb/S"));
    lblDownloadSpeedAverage->setText(QStringLiteral("平均下载速率: ")
                                     + KbText(t.meter.DownloadSpeedAverage(), u"###,###,###,###,#0.#0 Kb/S"));
    lblUploadSpeedAverage->setText(QStringLiteral("平均上载速率: ")
                                   + KbText(t.meter.UploadSpeedAverage(), u"###,###,###,###,#0.#0 Kb/S"));
    // 10-11.
    t.GraphData.append(GraphValue(t.meter.DownloadSpeedAverage()));
    t.graph.Draw();
    // 13. The combo follows the interface list when the number of interfaces changed.
    if (list && list->Count() != cboConnectionType->count()) {
        cboConnectionType->clear();
        for (int i = 1; i <= list->Count(); ++i) {
            if (const auto item = list->Item(i))
                cboConnectionType->addItem(item->InterfaceDescription() + QLatin1Char(' '));
        }
        const double c = UserSettings(ctx.registry()).Connection();
        const int index = SelectConnectionIndex(c, cboConnectionType->count(), 50);
        cboConnectionType->setCurrentIndex(index);
    }
    // 14.
    tmrUpdate->start();
}
