/*
 * Builds and starts the program's main window. The constructor gives it a fixed borderless size
 * and a stretched skin, then lays out six tab pages of controls in twips and starts the connection
 * poll. It then makes the helper objects, which add their own controls to the window. Form_Load is
 * run once through AppContext::mainForm. It performs the start-up steps in a fixed order: settings
 * and tray first, then a first table check, then the window shown centred, and last the CPU,
 * process, traffic, lookup and service panels.
 */
#include "shell/frmMain.h"

#include "firewall/connectionlistview.h"
#include "firewall/logview.h"
#include "firewall/frmMain_firewallstate.h"
#include "shell/appcontext.h"
#include "shell/controls.h"
// The port watches and the online lookups build their own controls into this window.
#include "firewall/portwatch.h"
#include "shell/onlinelookups.h"
#include "shell/vb.h"
#include "sysmgr/servicelist.h"
#include "sysmgr/processtab.h"
#include "traffic/frmMain_trafficstate.h"
#include "traffic/picturebox.h"
// The task bar state and the close picture.
#include "platform/x11.h"
#include "shell/pictures.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

// On the first call the window is made hidden and its Form_Load is run. Later calls return that
// same window until it is destroyed, and the next call after that makes a new one.
frmMain* AppContext::mainForm()
{
    return firstUse(m_frmMain);
}

namespace {

// Controls on a tab page are placed in twips from the tab control's top, which includes
// the row of tabs.
constexpr int kTabRowTwips = 360;

// A control's top is given from the tab control's top, so the tab row's height comes off. A top of
// 420 twips lands at 60 twips on the page widget.
QRect pageRect(int left, int top, int width, int height)
{
    return twRect(left, top - kTabRowTwips, width, height);
}

// An icon label: the caption goes to the tooltip, and the style's standard icon is drawn centred
// at the rect's size, capped at 40 by 40 pixels.
QLabel* picture(QWidget* parent, const char* name, const QString& tip, QStyle::StandardPixmap icon,
                QRect r)
{
    auto* p = newLabel(parent, name, QString(), r);
    p->setToolTip(tip);
    p->setPixmap(parent->style()->standardIcon(icon).pixmap(r.size().boundedTo(QSize(40, 40))));
    p->setAlignment(Qt::AlignCenter);
    return p;
}

}  // namespace

frmMain::frmMain(AppContext& context) : ctx(context)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Sorvanta 正式版"));
    // Borderless and out of the task bar: the tray icon is the way back to it.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    platform::keepOutOfTaskbar(this);
    setWindowIcon(QIcon(QStringLiteral(":/icon.png")));
    // The fixed size must be set before the palette, because the skin below is scaled to size()
    // and stretched without keeping its aspect ratio.
    setFixedSize(tw(10965), tw(7755));

    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::white);
    pal.setBrush(QPalette::Window, QBrush(QPixmap(QStringLiteral(":/skin.png"))
                                              .scaled(size(), Qt::IgnoreAspectRatio,
                                                      Qt::SmoothTransformation)));
    setPalette(pal);
    // Without auto-fill, the Window brush holding the skin would not be painted behind the
    // children.
    setAutoFillBackground(true);

    createFrame();
    createTimers();
    createTrafficPanel();
    lookups = new OnlineLookups(*this, ctx);
    portWatches = new PortWatches(*this, ctx);
    createTrayHandlers();
    setupFirewall();
    serviceList = new ServiceList(*this, ctx);
}

frmMain::~frmMain() = default;

void frmMain::createFrame()
{
    Image4 = picture(this, "Image4", QStringLiteral("IP规则设置"), QStyle::SP_FileDialogDetailedView,
                     twRect(600, 1800, 900, 900));
    Image3 = picture(this, "Image3", QStringLiteral("防火墙升级服务"), QStyle::SP_BrowserReload,
                     twRect(600, 2880, 900, 900));
    Image2 = picture(this, "Image2", QStringLiteral("网络帮助"), QStyle::SP_DialogHelpButton,
                     twRect(600, 3960, 900, 900));
    Image1 = picture(this, "Image1", QStringLiteral("关闭"), QStyle::SP_DialogCloseButton,
                     twRect(600, 5040, 900, 900));
    // The close picture swaps out the standard icon set just above for the program's own 40-pixel
    // close picture.
    Image1->setPixmap(ClosePicture(40));

    // The show-all switch stays invisible; only the start-up load presses it, in code.
    Command3 = newButton(this, "Command3", QStringLiteral("显示所有连接"), twRect(120, 7000, 1500, 375));
    Command3->setVisible(false);
    Command3->setEnabled(false);

    SSTab1 = named(new QTabWidget(this), "SSTab1");
    SSTab1->setGeometry(twRect(2040, 1680, 8655, 5415));
    SSTab1->setDocumentMode(false);
    const QString captions[] = {QStringLiteral("网络通信监视"), QStringLiteral("系统进程监视"),
                                QStringLiteral("系统状态监视"), QStringLiteral("系统服务设置"),
                                QStringLiteral("网络日志查看"), QStringLiteral("防火墙服务")};
    // Each page fills its own background in the page colour with white text. Each carries a
    // numbered object name, SSTab1_page0 to SSTab1_page5.
    QWidget* pages[6];
    for (int i = 0; i < 6; ++i) {
        pages[i] = new QWidget;
        pages[i]->setObjectName(QStringLiteral("SSTab1_page%1").arg(i));
        pages[i]->setAutoFillBackground(true);
        QPalette pp = pages[i]->palette();
        pp.setColor(QPalette::Window, vbColor(0x2A1B0D));
        pp.setColor(QPalette::WindowText, Qt::white);
        pages[i]->setPalette(pp);
        SSTab1->addTab(pages[i], captions[i]);
    }
    // Page order follows the captions array: index 0 is the connection monitor, and index 5 is the
    // firewall service page that holds the text browser.
    createConnectionPage(pages[0]);
    createProcessPage(pages[1]);
    createSystemPage(pages[2]);
    createServicePage(pages[3]);
    createLogPage(pages[4]);
    createAboutPage(pages[5]);
    SSTab1->setCurrentIndex(0);

    // Outside the tab control: the hidden helpers of the address line, and the text box of
    // the port-log viewer, placed below the visible area.
    Text2 = newTextBox(this, "Text2", twRect(2040, 8000, 1200, 285));
    Text3 = newTextBox(this, "Text3", twRect(3360, 8000, 1200, 285));
    Text3->setVisible(false);
    Text4 = newTextBox(this, "Text4", twRect(4680, 8000, 1200, 285));
    Text4->setVisible(false);
    // Winsock1 is a plain named child object with no behaviour of its own in this file.
    Winsock1 = named(new QObject(this), "Winsock1");
}

void frmMain::createConnectionPage(QWidget* page)
{
    Frame1 = newFrame(page, "Frame1", QStringLiteral("IP连接监视窗"), pageRect(120, 420, 5520, 3120));
    // The address line is a one-line label: line breaks in its text show as blanks, and its font
    // shrinks to fit the frame.
    Label15 = newLabel<OneLineLabel>(Frame1, "Label15", QStringLiteral("获取IP中..."), twRect(120, 240, 5280, 255));
    // The view is kept under its own type for the column shares below; ListView1 holds the same
    // object.
    auto* list = named(new ConnectionListView(Frame1), "ListView1");
    ListView1 = list;
    ListView1->setGeometry(twRect(120, 540, 5280, 2460));
    // The model is a child of the view, so it is deleted with it.
    connectionModel = new ConnectionListModel(ListView1);
    ListView1->setModel(connectionModel);
    ListView1->setRootIsDecorated(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setAllColumnsShowFocus(true);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setFont(QFont(QStringLiteral("Tahoma"), 8));
    // Columns in the proportion 2999 : 2081 : 2081 : 3440 of the width the rows can use.
    list->setColumnShares({2999, 2081, 2081, 3440});

    Frame2 = newFrame(page, "Frame2", QStringLiteral("功能选项"), pageRect(5760, 420, 2775, 3120));
    Command1 = newButton(Frame2, "Command1", QStringLiteral("开始监视"), twRect(240, 300, 2295, 375));
    Command1->setEnabled(false);
    Command2 = newButton(Frame2, "Command2", QStringLiteral("停止监视"), twRect(240, 840, 2295, 375));
    Command8 = newButton(Frame2, "Command8", QStringLiteral("刷新连接"), twRect(240, 1380, 2295, 375));
    Command5 = newButton(Frame2, "Command5", QStringLiteral("安全设置"), twRect(240, 1920, 2295, 375));
    Command6 = newButton(Frame2, "Command6", QStringLiteral("IP拦截设置"), twRect(240, 2460, 2295, 375));
    connect(Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &frmMain::Command2_Click);
    connect(Command8, &QPushButton::clicked, this, &frmMain::Command8_Click);
    // Command3 belongs to the window, not to this page. createFrame makes it before building the
    // pages, so it exists for this connection.
    connect(Command3, &QPushButton::clicked, this, &frmMain::Command3_Click);

    Frame8 = newFrame(page, "Frame8", QStringLiteral("网络流量监视"), pageRect(120, 3600, 6735, 1140));
    PIC1 = named(new PictureBox(Frame8), "PIC1");
    PIC1->setGeometry(twRect(120, 240, 6495, 795));

    Frame10 = newFrame(page, "Frame10", QStringLiteral("活动状态"), pageRect(6960, 3600, 1575, 1695));
    Label11 = newLabel(Frame10, "Label11", QString(), twRect(120, 240, 1335, 255));
    Label12 = newLabel(Frame10, "Label12", QString(), twRect(120, 600, 1335, 255));
    Label13 = newLabel(Frame10, "Label13", QString(), twRect(120, 960, 1335, 255));
    Label14 = newLabel(Frame10, "Label14", QString(), twRect(120, 1320, 1335, 255));
}

void frmMain::createProcessPage(QWidget* page)
{
    Frame9 = newFrame(page, "Frame9", QStringLiteral("进程监视窗"), pageRect(120, 420, 5040, 4740));
    List1 = named(new QTreeWidget(Frame9), "List1");
    List1->setGeometry(twRect(120, 240, 4800, 3900));
    List1->setRootIsDecorated(false);
    List1->setHeaderHidden(false);
    // There are no columns yet: the process tab's Load in Form_Load step 11 sets them and fills
    // the list.
    List1->setColumnCount(0);
    jcCommand2 = newButton(Frame9, "jcCommand2", QStringLiteral("刷新"), twRect(1800, 4250, 1455, 375));
    // Right of the list's frame, below "详细进程信息".
    jcLabel1 = newLabel(page, "jcLabel1", QString(), pageRect(5220, 4680, 1500, 255));
    jcLabel2 = newLabel(page, "jcLabel2", QString(), pageRect(6780, 4680, 1815, 255));

    Frame5 = newFrame(page, "Frame5", QStringLiteral("进程操作"), pageRect(5280, 480, 1695, 1935));
    jcCommand1 = newButton(Frame5, "jcCommand1", QStringLiteral("结束进程"), twRect(120, 480, 1455, 375));
    jcCommand4 = newButton(Frame5, "jcCommand4", QStringLiteral("强K进程"), twRect(120, 1080, 1455, 375));
    Frame7 = newFrame(page, "Frame7", QStringLiteral("进程序优先度"), pageRect(7080, 480, 1335, 3495));
    jcCommand8 = newButton(Frame7, "jcCommand8", QStringLiteral("实时"), twRect(120, 480, 1095, 375));
    jcCommand6 = newButton(Frame7, "jcCommand6", QStringLiteral("高"), twRect(120, 960, 1095, 375));
    jcCommand7 = newButton(Frame7, "jcCommand7", QStringLiteral("高于标准"), twRect(120, 1440, 1095, 375));
    jcCommand9 = newButton(Frame7, "jcCommand9", QStringLiteral("标准"), twRect(120, 1920, 1095, 375));
    jcCommand10 = newButton(Frame7, "jcCommand10", QStringLiteral("低与标准"), twRect(120, 2400, 1095, 375));
    jcCommand11 = newButton(Frame7, "jcCommand11", QStringLiteral("低"), twRect(120, 2880, 1095, 375));
    Command10 = newButton(page, "Command10", QStringLiteral("详细进程信息"), pageRect(5520, 4200, 2775, 375));
}

void frmMain::createSystemPage(QWidget* page)
{
    Frame6 = newFrame(page, "Frame6", QStringLiteral("CPU使用率"), pageRect(120, 420, 8415, 4860));
    ProgressBar1 = named(new QProgressBar(Frame6), "ProgressBar1");
    ProgressBar1->setGeometry(twRect(120, 300, 345, 4065));
    // A vertical bar running from 0 to 100, with its text hidden, in the CPU usage frame.
    ProgressBar1->setOrientation(Qt::Vertical);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    Command14 = newButton(Frame6, "Command14", QString(QChar(0x2588)), twRect(120, 4440, 350, 255));
    // Frame4 and Frame3 sit inside Frame6, so their rects are measured from Frame6's corner, not
    // the page's.
    Frame4 = newFrame(Frame6, "Frame4", QStringLiteral("流量监视"), twRect(600, 240, 7695, 3240));
    Frame3 = newFrame(Frame6, "Frame3",
                   QStringLiteral("系统端口连接安全监视记录-(点击相应端口将增加多一个进程特殊监视)"),
                   twRect(600, 3540, 7695, 1215));
    // The bars' texts are kept below the visible area.
    Text5 = newTextBox(this, "Text5", twRect(6000, 8000, 900, 285));
    Text6 = newTextBox(this, "Text6", twRect(7000, 8000, 900, 285));
    Text7 = newTextBox(this, "Text7", twRect(8000, 8000, 900, 285));
    Text8 = newTextBox(this, "Text8", twRect(9000, 8000, 900, 285));
}

void frmMain::createServicePage(QWidget* page)
{
    Frame13 = newFrame(page, "Frame13", QStringLiteral("服务列表"), pageRect(240, 480, 3735, 4215));
    lstServices = named(new QListWidget(Frame13), "lstServices");
    // Ends above the service count, which would otherwise sit behind the list's last rows.
    lstServices->setGeometry(twRect(120, 240, 3495, 3480));
    SCommand1 = newButton(page, "SCommand1", QStringLiteral("获取服务列表"), pageRect(5520, 720, 1335, 375));
    Frame11 = newFrame(page, "Frame11", QStringLiteral("服务说明"), pageRect(4080, 1200, 4335, 2055));
    lblDescription = newLabel(Frame11, "lblDescription", QString(), twRect(120, 240, 4020, 1665));
    lblDescription->setFont(QFont(QStringLiteral("Comic Sans MS"), 8));
    lblDescription->setWordWrap(true);
    SCommand2 = newButton(page, "SCommand2", QStringLiteral("启用服务"), pageRect(4800, 3480, 1335, 375));
    SCommand3 = newButton(page, "SCommand3", QStringLiteral("禁用服务"), pageRect(6360, 3480, 1335, 375));
    Frame12 = newFrame(page, "Frame12", QStringLiteral("服务状态"), pageRect(4080, 4200, 1455, 615));
    lblStatus = newLabel(Frame12, "lblStatus", QString(), twRect(240, 240, 1020, 255));
    // The count sits right under the list. The list ends at 480 - 360 + 240 + 3480 = 3840 twips on
    // the page, and 4200 - 360 gives the same 3840.
    lblServiceCount = newLabel(page, "lblServiceCount", QString(), pageRect(300, 4200, 2070, 270));
}

void frmMain::createLogPage(QWidget* page)
{
    Frame14 = newFrame(page, "Frame14", QStringLiteral("系统日志"), pageRect(120, 420, 8415, 4860));
    ListView2 = named(new LogListView(Frame14), "ListView2");
    ListView2->setGeometry(twRect(120, 240, 8175, 3960));
    Command7 = newButton(Frame14, "Command7", QStringLiteral("日志操作"), twRect(6600, 4320, 1695, 375));
}

void frmMain::createAboutPage(QWidget* page)
{
    WebBrowser1 = named(new QTextBrowser(page), "WebBrowser1");
    WebBrowser1->setGeometry(pageRect(120, 420, 5400, 4860));
    // With link opening off, a clicked link does not replace the browser's content; it only emits
    // anchorClicked.
    WebBrowser1->setOpenLinks(false);
    Frame16 = newFrame(page, "Frame16", QStringLiteral("软件说明"), pageRect(5640, 420, 2895, 4860));
    Image5 = newLabel(Frame16, "Image5", QString(), twRect(120, 300, 2655, 1200));
    Image5->setPixmap(QPixmap(QStringLiteral(":/icon.png")));
    Image5->setAlignment(Qt::AlignCenter);
    // newLabel sets plain text, so the \n breaks show as line breaks and no markup is read; word
    // wrap breaks the longer lines.
    Label16 = newLabel(Frame16, "Label16",
                    QStringLiteral("Sorvanta 个人防火墙\n\n"
                                   "每秒四次检查本机的 TCP 连接，按您的规则断开被禁止的连接，"
                                   "对未知的来访询问您，并记录所做的一切。\n\n"
                                   "同时显示网络流量与 CPU 负载，管理进程与系统服务。"),
                    twRect(120, 1620, 2655, 3000));
    Label16->setWordWrap(true);
    Label16->setAlignment(Qt::AlignTop | Qt::AlignLeft);
}

void frmMain::createTimers()
{
    // Each timer starts once its subsystem connects its tick; the poll runs from creation.
    tmrRefresh = newTimer(this, "tmrRefresh", 250);
    Timer1 = newTimer(this, "Timer1", 1000);
    Timer10 = newTimer(this, "Timer10", 1000);
    Timer6 = newTimer(this, "Timer6", 30000);
    Timer8 = newTimer(this, "Timer8", 1000);
    Timer2 = newTimer(this, "Timer2", 50);
    Timer3 = newTimer(this, "Timer3", 100);
    Timer4 = newTimer(this, "Timer4", 100);
    Timer5 = newTimer(this, "Timer5", 500);
    Timer7 = newTimer(this, "Timer7", 500);
    Timer11 = newTimer(this, "Timer11", 1000);
    Timer9 = newTimer(this, "Timer9", 2000);
    tmrUpdate = newTimer(this, "tmrUpdate", 1000);
    tmrReset = newTimer(this, "tmrReset", 2000);
    jcTimer1 = newTimer(this, "jcTimer1", 200);
    jcTimer2 = newTimer(this, "jcTimer2", 500);

    // The poll runs from here on, also inside the load's first yield; a row it lists keeps its
    // texts while its state stays, so the state texts must be there before it.
    InitTcpStateNames(TcpStateText);
    connect(tmrRefresh, &QTimer::timeout, this, &frmMain::tmrRefresh_Timer);
    tmrRefresh->start();
}

void frmMain::Form_Load()
{
    // Guards a second call: the steps below run once per window, even if Form_Load is called
    // again.
    if (m_loaded)
        return;
    m_loaded = true;

    // 1. Hidden while loading; the start-up window paints meanwhile.
    hide();
    // Pending events run here, which lets the start-up window paint and lets the already running
    // poll tick.
    DoEvents();

    // 2. State texts before any refresh of the connection list.
    InitTcpStateNames(TcpStateText);

    // 3. Activity log, rule lists and the options dialog's settings.
    LoadSettings();

    // 4. Hook the window.
    ctx.systray().Hook(this);

    // 5. The tray icon.
    ctx.systray().AddTrayIcon(this, windowIcon(), QStringLiteral("Sorvanta 正式版"));

    // 6. The first regular read and check of the connection table.
    RefreshTable(false);

    // 7. Visible, centred, painted.
    hide();
    // The window is centred on the primary screen. On a 1920 by 1080 screen at the origin, an
    // 800-pixel-wide window gets x = 0 + 960 - 400 = 560. Without a primary screen, it keeps its
    // place.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        move(s.x() + s.width() / 2 - width() / 2, s.y() + s.height() / 2 - height() / 2);
    }
    show();
    // repaint paints at once rather than queueing the paint, so the window is drawn before the
    // slower steps below hold the thread.
    repaint();

    // 8-9. The performance query and the first CPU reading.
    if (!loadCpuQuery())
        return;

    // 10. The address line's timer (it runs already).
    if (!Timer1->isActive())
        Timer1->start();

    // 11. The process list's columns and first fill.
    processTab = new ProcessTab(ctx, *this);
    processTab->Load();

    // 12-16. Graph data, line graph, interface reader and the interface combo.
    loadTrafficPanel();

    // 17-18. External address and the vendor page.
    lookups->RequestExternalAddress();
    lookups->LoadVendorPage();

    // 19. The service list.
    serviceList->FillServiceList();
}
