/*
 * Builds the CPU strip chart window, a black drawing surface under a label, and drives it with two
 * timers: the one-second timer reads the processor counter, sets the label and draws one bar, and
 * the 100 ms timer raises the window again. The counter query opens on the first one-second tick
 * after Form_Load sets m_firstTick, so a window whose counter cannot be opened keeps showing 0 %.
 * Chart positions are in twips, 15 per pixel as outerWidthTw counts them. Any resize clears the
 * chart and starts the bars again at the left edge.
 */
#include "traffic/CPU.h"

#include "shell/appcontext.h"
#include "shell/controls.h"
#include "shell/formhelpers.h"
#include "shell/vb.h"
#include "traffic/picturebox.h"
#include "traffic/vbformat.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QResizeEvent>
#include <QTimer>

#include <cmath>

CPU* AppContext::cpuForm()
{
    return firstUse(m_CPU);
}

namespace {
constexpr int kLabelHeightTw = 255;
}

CPU::CPU(AppContext& context) : ctx(context)
{
    setObjectName(QStringLiteral("CPU"));
    setWindowTitle(QStringLiteral("CPU利用率图形显示"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);
    // This client size is only a first guess; the first showEvent takes the frame off it, so that
    // the outer size becomes 5265 x 1140 twips.
    resize(tw(5265), tw(1140));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);

    surface = new PictureBox(this);
    surface->setObjectName(QStringLiteral("surface"));
    surface->setScaleMode(DrawSurface::vbTwips);
    surface->setBackColor(0);
    surface->setAutoRedraw(true);
    // The surface fills the client area; resizeEvent keeps it that way.
    surface->setGeometry(rect());

    Label1 = new QLabel(QStringLiteral("CPU利用率"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    // The label's height also sets the window's lowest height in resizeEvent.
    Label1->setGeometry(twRect(0, 0, 1575, kLabelHeightTw));
    Label1->setAutoFillBackground(true);
    QPalette lp = Label1->palette();
    lp.setColor(QPalette::Window, Qt::black);
    lp.setColor(QPalette::WindowText, Qt::white);
    Label1->setPalette(lp);

    Timer1 = newTimer(this, "Timer1", 1000);
    connect(Timer1, &QTimer::timeout, this, &CPU::Timer1_Timer);
    Timer2 = newTimer(this, "Timer2", 100);
    connect(Timer2, &QTimer::timeout, this, &CPU::Timer2_Timer);
    Timer1->start();
    Timer2->start();
}

CPU::~CPU() = default;

void CPU::Form_Load()
{
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Opens centred on the screen.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        // Centring uses the design outer size, not the current one, so it holds before showEvent
        // has corrected the size.
        move(s.x() + s.width() / 2 - tw(5265) / 2, s.y() + s.height() / 2 - tw(1140) / 2);
    }
    m_firstTick = true;
    // 65280 is the colour used below 70 %; Timer1_Timer sets it again on every tick.
    m_foreColor = 65280;
}

int CPU::outerWidthTw() const
{
    // The frame is included, so bars are measured against the outer window, not the drawing area.
    return frameGeometry().width() * 15;
}

int CPU::outerHeightTw() const
{
    return frameGeometry().height() * 15;
}

void CPU::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The design size is the outer size, frame included, which is known once shown.
    if (!m_sized) {
        m_sized = true;
        // The frame's share of each dimension (title bar and borders), taken off the design size
        // to get the client size.
        const QSize extra = frameGeometry().size() - size();
        resize(QSize(tw(5265), tw(1140)) - extra);
    }
    PinWindowSize(this);
}

void CPU::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    surface->setGeometry(rect());
    // Never lower than the label and the bars' foot.
    const int minTw = kLabelHeightTw + 500;
    if (outerHeightTw() <= minTw) {
        const int frameExtra = frameGeometry().height() - height();
        const int want = tw(minTw) - frameExtra;
        if (height() != want) {
            resize(width(), want);
            return;
        }
    }
    // Bars drawn for the old size would stand in the wrong places, so the chart starts over.
    surface->Cls();
    m_x = 0;
    PinWindowSize(this);
}

void CPU::Timer2_Timer()
{
    if (isVisible())
        raise();
}

void CPU::OpenCpuCounter()
{
    if (!IsWindowsNT())
        return;
    platform::PerfData* perf = ctx.platform().perfData.get();
    m_query = perf ? perf->openQuery() : nullptr;
    if (!m_query)
        return;
    m_counter = m_query->addCounter(QStringLiteral("\\Processor(0)\\% Processor Time"));
    m_query->collect();
    quint32 status = 0;
    // This reading is discarded so that the first tick shows a rate.
    m_query->value(m_counter, &status);  // the first value has no rate yet
}

void CPU::Timer1_Timer()
{
    // 1.
    if (m_firstTick) {
        OpenCpuCounter();
        m_firstTick = false;
    }
    // 2.
    int v = 0;
    if (m_query) {
        m_query->collect();
        quint32 status = 0;
        // Without a query the bar and label show 0.
        v = int(RoundHalfEven(m_query->value(m_counter, &status)));
    }
    Label1->setText(QStringLiteral("CPU利用率: ") + QString::number(v) + QLatin1Char('%'));
    // 3.
    m_x += 35;
    // 4.
    m_foreColor = v < 70 ? 65280 : 255;
    QPalette lp = Label1->palette();
    lp.setColor(QPalette::WindowText, vbColor(m_foreColor));
    Label1->setPalette(lp);
    // 5.
    const double H = outerHeightTw();
    // Bars rise from 500 twips above the outer height, as a share of the whole outer height. With
    // H = 1140 and v = 50 the line runs from y 640 up to 640 - 570 = 70; a 0 draws a single point.
    const float foot = float(H - 500);
    if (v != 0)
        surface->Line(float(m_x), foot, float(m_x), float(H - 500 - v / 100.0 * H), m_foreColor);
    else
        surface->PSet(float(m_x), foot, m_foreColor);
    // 6.
    if (m_x > outerWidthTw()) {
        // Each tick moves 35 twips, so at the design width of 5265 the chart wraps on the 151st
        // bar, at m_x = 5285.
        m_x = 0;
        surface->Cls();
    }
}
