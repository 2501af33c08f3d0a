/*
 * Builds the traffic details window and refreshes it once per wall-clock second with the
 * interfaces' total bytes, per-second rates, peaks and averages. tmrUpdate_Timer uses m_ipHelper,
 * which Form_Load creates, so Form_Load must run before the event loop delivers the first 50 ms
 * tick. Each step reads the interface list once and hands it to m_meter, which returns the deltas
 * and whether a peak rose. tmrReset clears the peaks every 3 s, and a new peak restarts that wait.
 * The eight texts in mirroredTexts are compared before and after each step, and
 * mirroredTextsChanged is emitted only when at least one has changed.
 */
#include "traffic/frmMain2.h"

#include "shell/appcontext.h"
#include "shell/controls.h"
#include "shell/vb.h"
#include "traffic/usersettings.h"
#include "traffic/vbformat.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>

frmMain2* AppContext::engineForm()
{
    return firstUse(m_frmMain2);
}

namespace {

constexpr int kWidthTw = 5415;
constexpr int kHeightTw = 3810;

}  // namespace

frmMain2::frmMain2(AppContext& context)
    : now([] { return QDateTime::currentSecsSinceEpoch(); }), ctx(context)
{
    setObjectName(QStringLiteral("frmMain2"));
    setWindowTitle(QStringLiteral("Sorvanta - 网络数据流捕获详细资料"));
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(tw(kWidthTw), tw(kHeightTw));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);

    Label2 = newLabel(this, "Label2", QStringLiteral("接受到的数据量:"), twRect(120, 120, 1800, 255));
    lblRecv = newLabel(this, "lblRecv", QStringLiteral("..."), twRect(2040, 120, 3000, 255));
    Label3 = newLabel(this, "Label3", QStringLiteral("发送出去数据量:"), twRect(120, 480, 1800, 255));
    lblSent = newLabel(this, "lblSent", QStringLiteral("..."), twRect(2040, 480, 3000, 255));
    Label4 = newLabel(this, "Label4", QStringLiteral("每秒下行速度:"), twRect(120, 840, 1800, 255));
    lblDSpeed = newLabel(this, "lblDSpeed", QStringLiteral("..."), twRect(2040, 840, 3000, 255));
    Label5 = newLabel(this, "Label5", QStringLiteral("每秒上行速度:"), twRect(120, 1200, 1800, 255));
    lblUSpeed = newLabel(this, "lblUSpeed", QStringLiteral("..."), twRect(2040, 1200, 3000, 255));
    lblDownloadSpeedTop = newLabel(this, "lblDownloadSpeedTop", QStringLiteral("最高下行速度:"),
                                    twRect(120, 1680, 5000, 255));
    lblUploadSpeedTop = newLabel(this, "lblUploadSpeedTop", QStringLiteral("最高上行速度:"),
                                  twRect(120, 2040, 5000, 255));
    lblDownloadSpeedAverage = newLabel(this, "lblDownloadSpeedAverage", QStringLiteral("平均下行速度:"),
                                        twRect(120, 2400, 5000, 255));
    lblUploadSpeedAverage = newLabel(this, "lblUploadSpeedAverage", QStringLiteral("平均上行速度:"),
                                      twRect(120, 2760, 5000, 255));
    // Outside the visible area.
    Label1 = newLabel(this, "Label1", QStringLiteral("0"), twRect(6000, 120, 1500, 255));
    Label8 = newLabel(this, "Label8", QStringLiteral("0"), twRect(6000, 480, 1500, 255));
    Label6 = newLabel(this, "Label6", QStringLiteral("0"), twRect(6000, 840, 1500, 255));
    Label7 = newLabel(this, "Label7", QStringLiteral("0"), twRect(6000, 1200, 1500, 255));
    lblType = newLabel(this, "lblType", QStringLiteral("TokenRing "), twRect(6000, 1560, 3000, 255));
    cboConnectionType = new QComboBox(this);
    cboConnectionType->setObjectName(QStringLiteral("cboConnectionType"));
    cboConnectionType->setGeometry(twRect(6000, 1920, 3000, 315));
    cboConnectionType->hide();
    cmdConnectionType = new QPushButton(QStringLiteral("..."), this);
    cmdConnectionType->setObjectName(QStringLiteral("cmdConnectionType"));
    cmdConnectionType->setGeometry(twRect(6000, 2280, 375, 315));
    Command1 = new QPushButton(QStringLiteral("关闭"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(twRect(4080, 3120, 1095, 375));
    // The combo box works as a pop-up chooser: the button shows it, and choosing an entry hides it
    // again.
    connect(cboConnectionType, &QComboBox::activated, cboConnectionType, &QWidget::hide);
    connect(cmdConnectionType, &QPushButton::clicked, cboConnectionType, &QWidget::show);
    // Closing only hides the window, so the form and its counters live on.
    connect(Command1, &QPushButton::clicked, this, &QWidget::hide);

    mnuPopup = new QMenu(this);
    mnuPopup->setObjectName(QStringLiteral("mnuPopup"));
    mnuAnalog = mnuPopup->addAction(QStringLiteral("Analog tray icon"));
    mnuDigital = mnuPopup->addAction(QStringLiteral("Digital tray icon"));
    mnuLogToDatabase = mnuPopup->addAction(QStringLiteral("Log to database"));
    for (QAction* a : {mnuAnalog, mnuDigital, mnuLogToDatabase})
        a->setCheckable(true);

    tmrUpdate = newTimer(this, "tmrUpdate", 50);
    // Precise timing lets the re-armed timer land a few ms after the second changes, instead of
    // drifting by the coarse timer's slack.
    tmrUpdate->setTimerType(Qt::PreciseTimer);
    connect(tmrUpdate, &QTimer::timeout, this, &frmMain2::tmrUpdate_Timer);
    // Peaks are cleared 3 s after the last new peak, because each new peak restarts this timer.
    tmrReset = newTimer(this, "tmrReset", 3000);
    connect(tmrReset, &QTimer::timeout, this, &frmMain2::tmrReset_Timer);
    tmrUpdate->start();
    tmrReset->start();
}

frmMain2::~frmMain2() = default;

void frmMain2::Form_Load()
{
    // 1.
    LastUpdateTime = now();
    m_ipHelper = std::make_unique<CIpHelper>(ctx.platform().ifTable.get());
    // 2-3.
    fillList(*m_ipHelper->Interfaces());
    selectEntry();
    // 4. Its place, though it is never shown.
    const UserSettings settings(ctx.registry());
    // 1024 x 768 is used only when no screen is reported.
    QSize screen(1024, 768);
    if (QScreen* s = QGuiApplication::primaryScreen())
        screen = s->geometry().size();
    // The defaults put the window at the bottom right: on a 1024-px screen, left = 15360 - 5415 =
    // 9945 twips (663 px), and top is 450 twips above the bottom edge.
    const double left = settings.Left(double(screen.width() * 15 - kWidthTw));
    const double top = settings.Top(double(screen.height() * 15 - kHeightTw - 450));
    move(int(left / 15), int(top / 15));
    // 5.
    const bool analog = settings.SystemTrayIconType();
    // The two entries are kept exclusive: exactly one of analog and digital is checked.
    mnuAnalog->setChecked(analog);
    mnuDigital->setChecked(!analog);
    mnuLogToDatabase->setChecked(settings.LogToDatabase());
}

void frmMain2::fillList(const CInterfaces& list)
{
    // The trailing space matches what lblType shows for the selected entry.
    for (const auto& i : list)
        cboConnectionType->addItem(i->InterfaceDescription() + QLatin1Char(' '));
}

void frmMain2::selectEntry()
{
    const double c = UserSettings(ctx.registry()).Connection();
    const int index = SelectConnectionIndex(c, cboConnectionType->count(), 1);
    // The list selects its first entry by itself; -1 takes that back.
    cboConnectionType->setCurrentIndex(index);
    if (index >= 0)
        cboConnectionType->hide();  // what choosing an entry does
}

namespace {

// The step acts within 50 ms after the wall clock's second changes. Rather than waking every
// 50 ms only to compare the time, the timer wakes a few milliseconds after the next change.
int msToNextSecond()
{
    // With ms = 320 the wait is 685 ms, landing 5 ms past the next second.
    const qint64 ms = QDateTime::currentMSecsSinceEpoch() % 1000;
    return int(1000 - ms) + 5;
}

}  // namespace

void frmMain2::tmrUpdate_Timer()
{
    // 1. Once a wall-clock second.
    const qint64 t = now();
    // Still in the same whole second: re-arm for just past the next second change and do nothing
    // else.
    if (t - LastUpdateTime < 1) {
        tmrUpdate->start(std::min(msToNextSecond(), 1005));
        return;
    }
    // 2.
    tmrUpdate->stop();
    const std::array<QString, 8> before = mirroredTexts();
    // 3. One reading serves the whole step: the interface list follows the kernel's reports.
    const auto list = m_ipHelper->Interfaces();
    const int selected = cboConnectionType->currentIndex();
    if (selected >= 0) {
        // The combo box counts from 0 and the interface list from 1.
        if (const auto item = list->Item(selected + 1))
            lblType->setText(item->InterfaceDescription() + QLatin1Char(' '));
    }
    // 4-6.
    const qint64 received = m_ipHelper->BytesReceived64();
    const qint64 sent = m_ipHelper->BytesSent64();
    lblRecv->setText(TotalKbText(received));
    lblSent->setText(TotalKbText(sent));
    Label1->setText(PlainNumber(received));
    Label8->setText(PlainNumber(sent));
    // 7-9. A new peak of either direction restarts the peaks' fall.
    const TrafficMeter::Step s = m_meter.step(*list);
    if (s.downloadPeakRaised || s.uploadPeakRaised)
        tmrReset->start();
    // 10.
    lblDownloadSpeedTop->setText(QStringLiteral("最高下载速度: ")
                                 + KbText(m_meter.DownloadSpeedTop(), u"###,###,###,###,#0.#0 KB"));
    lblUploadSpeedTop->setText(QStringLiteral("最高上传速度: ")
                               + KbText(m_meter.UploadSpeedTop(), u"###,###,###,###,#0.#0 KB"));
    lblDownloadSpeedAverage->setText(QStringLiteral("平均下载速度: ")
                                     + KbText(m_meter.DownloadSpeedAverage(), u"###,###,###,###,#0.#0 KB"));
    lblUploadSpeedAverage->setText(QStringLiteral("平均上传速度: ")
                                   + KbText(m_meter.UploadSpeedAverage(), u"###,###,###,###,#0.#0 KB"));
    // 11-12.
    lblDSpeed->setText(RateText(s.downloadDelta));
    lblUSpeed->setText(RateText(s.uploadDelta));
    Label6->setText(PlainNumber(s.downloadDelta));
    Label7->setText(PlainNumber(s.uploadDelta));
    // 13.
    LastUpdateTime = now();
    // 14.
    if (list->Count() != cboConnectionType->count()) {
        cboConnectionType->clear();
        fillList(*list);
        selectEntry();
    }
    // 15.
    tmrUpdate->start(msToNextSecond());
    // Listeners hear of a step only when one of the eight texts actually changed.
    if (mirroredTexts() != before)
        emit mirroredTextsChanged();
}

std::array<QString, 8> frmMain2::mirroredTexts() const
{
    return {lblRecv->text(), lblSent->text(), lblDSpeed->text(), lblUSpeed->text(),
            Label1->text(),  Label8->text(),  Label6->text(),    Label7->text()};
}

void frmMain2::tmrReset_Timer()
{
    // Fires 3 s after start or after the last new peak.
    m_meter.clearPeaks();
}
