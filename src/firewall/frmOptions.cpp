/*
 * Builds the options dialog with three tabs (block-rule lists, the activity log, the security
 * settings) and keeps its controls in step with the settings key of the registry. Form_Load reads
 * the switches and the level into the controls, writing level 2 when none is stored. Each checkbox
 * toggle and slider move writes its value straight back, so controls and registry agree;
 * syncFromRegistry carries outside changes the other way for the subnet switch and the level.
 * subnetExempt and level hand those two controls to whoever judges connections.
 */
#include "firewall/frmOptions.h"

#include "firewall/activitylog.h"
#include "firewall/logview.h"
#include "shell/appcontext.h"
#include "shell/controls.h"
#include "shell/frmMain.h"
#include "shell/modReg.h"
#include "shell/msgbox.h"
#include "shell/vb.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QTabWidget>

frmOptions* AppContext::optionsForm() { return firstUse(m_frmOptions); }

namespace {

// The three texts of one security level: the slider's heading, its description and the caption
// shown on the main window's connection frame, held as UTF-8 and converted with fromUtf8 when
// shown.
struct LevelTexts {
    const char* title;
    const char* description;
    const char* frameCaption;
};

// Indexed by level minus one: level 1 (high) is entry 0 and level 3 (low) is entry 2;
// Slider1_Change clamps the level to 1..3 before indexing.
const LevelTexts kLevels[] = {
    {"安全度高", "任何网络连接如果没在此软件设置规则的话都属非法!",
     "IP连接监视窗>>>目前的安全度为高>>>任何网络连接均提示您是否通过!"},
    {"安全度中", "非系统自身访问为非法!(推荐)",
     "IP连接监视窗>>>目前的安全度为中>>>出口默认通过,入口均提示是否通过!"},
    {"安全度底", "允许任何网络连接!",
     "IP连接监视窗>>>目前的安全度为低>>>所有网络连接均默认通过!危险度高!"},
};

// Made without a parent because addTab reparents each list into SSTab2; uniform item sizes let the
// view skip measuring every row.
QListWidget* ruleListWidget(QWidget* parent, const char* name)
{
    auto* list = named(new QListWidget(parent), name);
    QPalette pal = list->palette();
    pal.setColor(QPalette::Base, vbColor(0x000000));
    pal.setColor(QPalette::Text, vbColor(0x00FF00));
    list->setPalette(pal);
    list->setAutoFillBackground(true);
    list->setUniformItemSizes(true);
    return list;
}

}  // namespace

// Accepts a decimal number with optional sign, fraction and an exponent marked e, E, d or D, or an
// &H hex value of up to 8 digits, or an &O (or bare &) octal value of up to 11 digits, blanks
// around allowed. " 8080 ", "1.5e3" and "&H1F" pass; "80a" and an empty box fail.
bool isNumericText(const QString& text)
{
    // Static so each pattern is compiled once for all calls.
    static const QRegularExpression decimal(QStringLiteral(
        "^\\s*[+-]?\\s*(\\d+\\.?\\d*|\\.\\d+)([eEdD][+-]?\\d+)?\\s*$"));
    static const QRegularExpression based(
        QStringLiteral("^\\s*&([hH][0-9a-fA-F]{1,8}|[oO]?[0-7]{1,11})\\s*$"));
    return decimal.match(text).hasMatch() || based.match(text).hasMatch();
}

// showOnTab passes its index straight to SSTab1, so the tab numbers follow the order of the addTab
// calls below: rules 0, log 1, security 2.
frmOptions::frmOptions(AppContext& ctx) : QWidget(nullptr, Qt::Window), m_ctx(ctx)
{
    setObjectName(QStringLiteral("frmOptions"));
    setWindowTitle(QStringLiteral("Sorvanta"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                   | Qt::MSWindowsFixedSizeDialogHint);
    setAttribute(Qt::WA_DeleteOnClose);  // the close box discards the dialog
    setFixedSize(tw(7305), tw(5460));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, vbColor(0x000000));
    setPalette(pal);
    setAutoFillBackground(true);

    SSTab1 = named(new QTabWidget(this), "SSTab1");
    // The tab widget fills the whole fixed-size window.
    SSTab1->setGeometry(0, 0, width(), height());
    SSTab1->addTab(createRulesPage(), QStringLiteral("拦截选项"));
    SSTab1->addTab(createLogPage(), QStringLiteral("记录"));
    SSTab1->addTab(createSecurityPage(), QStringLiteral("安全选项"));

    // Centred on the primary screen; with no screen the window keeps its default place.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect r = screen->geometry();
        move(r.center() - QPoint(width() / 2, height() / 2));
    }
}

frmOptions::~frmOptions() = default;

QWidget* frmOptions::createRulesPage()
{
    auto* page = new QWidget;
    SSTab2 = named(new QTabWidget(page), "SSTab2");
    SSTab2->setGeometry(8, 8, 463, 250);
    // Each list has the same black-and-green look; SSTab2 takes ownership when the tab is added.
    lstIP = ruleListWidget(nullptr, "lstIP");
    lstRemP = ruleListWidget(nullptr, "lstRemP");
    lstLocP = ruleListWidget(nullptr, "lstLocP");
    SSTab2->addTab(lstIP, QStringLiteral("IP拦截"));
    SSTab2->addTab(lstRemP, QStringLiteral("远程端口拦截"));
    SSTab2->addTab(lstLocP, QStringLiteral("本地端口拦截"));

    Command3 = named(new QPushButton(QStringLiteral("删除"), page), "Command3");
    Command3->setGeometry(8, 268, 80, 28);
    txtAdd = named(new QLineEdit(page), "txtAdd");
    txtAdd->setGeometry(96, 270, 280, 24);
    Command2 = named(new QPushButton(QStringLiteral("增加"), page), "Command2");
    Command2->setGeometry(384, 268, 80, 28);
    connect(Command2, &QPushButton::clicked, this, &frmOptions::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &frmOptions::Command3_Click);
    return page;
}

QWidget* frmOptions::createLogPage()
{
    auto* page = new QWidget;
    // The log page's list reads the shared activity log through its own model.
    lstLog = named(new LogListView(page), "lstLog");
    lstLog->setGeometry(8, 8, 463, 270);
    // The dialog's list shows what the log file holds: a dialog made again after the user
    // closed it shows the file's records, not only those written since.
    m_logModel = new ActivityLogModel(m_ctx.activityLog(), true, this);
    setupLogView(lstLog, m_logModel, 460);
    Command1 = named(new QPushButton(QStringLiteral("清除记录"), page), "Command1");
    Command1->setGeometry(380, 286, 84, 28);
    connect(Command1, &QPushButton::clicked, this, &frmOptions::Command1_Click);
    return page;
}

QWidget* frmOptions::createSecurityPage()
{
    auto* page = new QWidget;
    Check1 = named(new QCheckBox(QStringLiteral("区域网IP不受限制比如(192.168.X.X这类)"), page), "Check1");
    Check1->setGeometry(16, 12, 440, 22);
    Check2 = named(new QCheckBox(QStringLiteral("在关闭程序时是否把程序隐藏在系统托盘下."), page), "Check2");
    Check2->setGeometry(16, 38, 440, 22);
    Check3 = named(new QCheckBox(QStringLiteral("关闭时是否真的退出."), page), "Check3");
    Check3->setGeometry(16, 64, 440, 22);
    // A change in code counts as a click, as in the load.
    connect(Check1, &QCheckBox::toggled, this, &frmOptions::Check1_Click);
    connect(Check2, &QCheckBox::toggled, this, &frmOptions::Check2_Click);
    connect(Check3, &QCheckBox::toggled, this, &frmOptions::Check3_Click);

    Frame2 = named(new QGroupBox(QStringLiteral("基本设置"), page), "Frame2");
    Frame2->setGeometry(16, 100, 200, 150);
    Command4 = named(new QPushButton(QStringLiteral("开机自动运行防火墙"), Frame2), "Command4");
    Command4->setGeometry(12, 30, 176, 34);
    Command5 = named(new QPushButton(QStringLiteral("取消自动运行防火墙"), Frame2), "Command5");
    Command5->setGeometry(12, 84, 176, 34);
    connect(Command4, &QPushButton::clicked, this, &frmOptions::Command4_Click);
    connect(Command5, &QPushButton::clicked, this, &frmOptions::Command5_Click);

    Frame1 = named(new QGroupBox(QStringLiteral("安全级别调节"), page), "Frame1");
    QFont bold = Frame1->font();
    bold.setBold(true);
    Frame1->setFont(bold);
    Frame1->setGeometry(232, 100, 232, 200);
    // The slider's value is the level itself: 1 high, 2 medium, 3 low, one step per page.
    Slider1 = named(new QSlider(Qt::Vertical, Frame1), "Slider1");
    Slider1->setRange(1, 3);
    Slider1->setPageStep(1);
    Slider1->setTickPosition(QSlider::TicksRight);
    Slider1->setInvertedAppearance(true);  // level 1, the highest, at the top
    Slider1->setGeometry(14, 30, 30, 150);
    lblTitle = named(new QLabel(QStringLiteral("安全级别"), Frame1), "lblTitle");
    lblTitle->setFont(bold);
    lblTitle->setGeometry(56, 30, 168, 22);
    lblDes = named(new QLabel(QStringLiteral("级别调节"), Frame1), "lblDes");
    QFont normal = lblDes->font();
    normal.setBold(false);
    lblDes->setFont(normal);
    lblDes->setWordWrap(true);
    lblDes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblDes->setGeometry(56, 60, 168, 80);
    Image1 = named(new QLabel(Frame1), "Image1");
    Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    Image1->setGeometry(56, 148, 32, 32);
    connect(Slider1, &QSlider::valueChanged, this, &frmOptions::Slider1_Change);
    return page;
}

// Check1 is checked only when subnet is exactly "1"; Check2 and Check3 are checked unless their
// value is exactly "1", so a missing value leaves them checked. Each setChecked on a fresh,
// unchecked box emits toggled, so the click handlers run and write the value back.
void frmOptions::Form_Load()
{
    platform::Registry& reg = m_ctx.registry();
    if (GetRegString(reg, HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("subnet")) == QLatin1String("1"))
        Check1->setChecked(true);
    if (GetRegString(reg, HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("warnsys")) != QLatin1String("1"))
        Check2->setChecked(true);
    if (GetRegString(reg, HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("warnexit")) != QLatin1String("1"))
        Check3->setChecked(true);

    QString level = GetRegString(reg, HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("seclvl"));
    // No stored level: medium is taken and written at once, so the registry holds a level from the
    // first load on.
    if (level.isEmpty()) {
        level = QStringLiteral("2");
        SaveRegString(reg, HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("seclvl"), level);
    }
    // setRange already put the slider at 1, so setValue(1) emits no valueChanged; the explicit
    // call makes sure the labels, the main frame caption and seclvl are set for every level.
    Slider1->setValue(levelOf(level));
    Slider1_Change();

    // Made again after the user closed it: the rule lists come back from the settings key
    // (the log list already shows the file). At start-up the firewall's load fills them.
    if (m_ctx.ruleListsLoaded) {
        LoadRegList(reg, HKEY_LOCAL_MACHINE, BlockIpKey, lstIP, QStringLiteral("1"));
        LoadRegList(reg, HKEY_LOCAL_MACHINE, BlockLocalPortKey, lstLocP, QStringLiteral("1"));
        LoadRegList(reg, HKEY_LOCAL_MACHINE, BlockRemotePortKey, lstRemP, QStringLiteral("1"));
    }
}

// Shows first, then switches tab and brings the window to the front with focus.
void frmOptions::showOnTab(int tab)
{
    show();
    SSTab1->setCurrentIndex(tab);
    raise();
    activateWindow();
}

bool frmOptions::subnetExempt() const
{
    return Check1->isChecked();
}

int frmOptions::level() const
{
    return Slider1->value();
}

// "1" gives 1 and "3" gives 3; anything else ("2", "", "4", "abc") gives 2.
int frmOptions::levelOf(const QString& seclvl)
{
    // A level the program never writes is taken as the default, medium.
    return (seclvl == QLatin1String("1") || seclvl == QLatin1String("3")) ? seclvl.toInt() : 2;
}

// Sets a control only when it differs from the registry, so an unchanged value fires no signal and
// writes nothing; a changed one fires the handler, which writes the same value back.
void frmOptions::syncFromRegistry()
{
    platform::Registry& reg = m_ctx.registry();
    const bool subnet = GetRegString(reg, HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("subnet"))
                        == QLatin1String("1");
    if (subnet != Check1->isChecked())
        Check1->setChecked(subnet);
    const QString seclvl = GetRegString(reg, HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("seclvl"));
    // An empty level is what the dialog's load mends; it is not a change to follow.
    if (!seclvl.isEmpty() && levelOf(seclvl) != Slider1->value())
        Slider1->setValue(levelOf(seclvl));
}

// Stores the switch as "1" or "0".
void frmOptions::Check1_Click()
{
    SaveRegString(m_ctx.registry(), HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("subnet"),
                  Check1->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

// Updates both labels, the main window's frame caption when that window exists, then stores the
// slider's value as seclvl.
void frmOptions::Slider1_Change()
{
    const int level = Slider1->value();
    const LevelTexts& t = kLevels[qBound(1, level, 3) - 1];
    lblTitle->setText(QString::fromUtf8(t.title));
    lblDes->setText(QString::fromUtf8(t.description));
    if (m_ctx.hasMainForm()) {
        // The main window's connection frame tells the level too.
        if (QGroupBox* frame = m_ctx.m_frmMain->Frame1)
            frame->setTitle(QString::fromUtf8(t.frameCaption));
    }
    SaveRegString(m_ctx.registry(), HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("seclvl"),
                  QString::number(level));
}

// Null for a tab index with no rule list; the add and delete buttons then do nothing to any list.
QListWidget* frmOptions::ruleList(int ruleTab) const
{
    switch (ruleTab) {
    case RuleTabIp: return lstIP;
    case RuleTabRemotePort: return lstRemP;
    case RuleTabLocalPort: return lstLocP;
    default: return nullptr;
    }
}

// An empty key for an unknown tab, matching ruleList's null.
QString frmOptions::ruleKey(int ruleTab)
{
    switch (ruleTab) {
    case RuleTabIp: return BlockIpKey;
    case RuleTabRemotePort: return BlockRemotePortKey;
    case RuleTabLocalPort: return BlockLocalPortKey;
    default: return {};
    }
}

// The rule is stored as a value named by the typed text with data "1" under the tab's key. Port
// tabs take only text isNumericText accepts; the IP tab takes the text as it is.
void frmOptions::Command2_Click()
{
    const int tab = SSTab2->currentIndex();
    QListWidget* list = ruleList(tab);
    if (!list)
        return;
    const QString text = txtAdd->text();
    if (tab != RuleTabIp && !isNumericText(text))
        return;  // silently refused; the text stays for correction
    const QString key = ruleKey(tab);
    // The list gains the item even when the store fails; RuleNotStored then records it and starts
    // the main window's retry timer.
    const bool stored = SaveRegString(m_ctx.registry(), HKEY_LOCAL_MACHINE, key, text, QStringLiteral("1"));
    // The rule acts for this run either way (the store keeps it and writes it later); the
    // user is told when it is not stored yet.
    list->addItem(text);
    txtAdd->clear();
    if (!stored && m_ctx.hasMainForm())
        m_ctx.m_frmMain->RuleNotStored(key, text, QStringLiteral("1"));
}

// Removes only the first selected row, from the registry key and from the list.
void frmOptions::Command3_Click()
{
    const int tab = SSTab2->currentIndex();
    QListWidget* list = ruleList(tab);
    if (list) {
        const QList<QListWidgetItem*> chosen = list->selectedItems();
        if (!chosen.isEmpty()) {
            QListWidgetItem* item = chosen.first();
            DeleteRegValue(m_ctx.registry(), HKEY_LOCAL_MACHINE, ruleKey(tab), item->text());
            delete list->takeItem(list->row(item));
            // The list would make a neighbour current and selected; the next "删除" must
            // act only on a row the user picks.
            list->selectionModel()->clear();
        }
    }
    // Shown whether or not a row was removed, including when nothing was selected.
    MsgBox(m_ctx, QStringLiteral("完成!"), vbOKOnly);
}

// The second button (No) is the default, so pressing Enter keeps the log.
void frmOptions::Command1_Click()
{
    const QString prompt = QStringLiteral("日志记录是你抓小黑客的重要证据~！\r\n\r\n是否真的要清除记录？");
    if (MsgBox(m_ctx, prompt, vbYesNo | vbInformation | vbDefaultButton2, QStringLiteral("警告！")) != vbYes)
        return;
    // Emptying the file empties this list (not the main window's); a file that cannot be
    // emptied leaves the list as it is, so it never claims a clear that did not happen.
    m_ctx.activityLog().clearFile();
}
