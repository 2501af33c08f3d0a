/*
 * Builds and runs the alert window for one connection, with a one-second counter and a 100 ms
 * check that denies at 30 seconds. Form_Load starts the timers, raises the window and, for
 * rule-check alerts, fills in the text with a port description. answer() writes the entries, may
 * rebuild the table, logs and closes the window. closeEvent removes the alert's pending entry
 * once, however the window closes, and m_answered keeps a second answer from running.
 */
#include "firewall/frmAlert.h"

#include "shell/appcontext.h"
#include "shell/controls.h"
#include "shell/formhelpers.h"
#include "shell/frmMain.h"
#include "shell/modReg.h"
#include "shell/vb.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace {

QPushButton* answerButton(QWidget* parent, const char* name, const QString& caption, QRect r)
{
    // Both visible answer buttons share this bold 14.25-point font; r is already the rectangle to
    // use.
    auto* b = named(new QPushButton(caption, parent), name);
    b->setGeometry(r);
    QFont f(QStringLiteral("华文细黑"));
    f.setPointSizeF(14.25);
    f.setBold(true);
    b->setFont(f);
    return b;
}

QLabel* greenLabel(QWidget* parent, const char* name, const QString& text, QRect r)
{
    // Green text on black with an autofilled background, shown as plain text.
    auto* l = named(new QLabel(text, parent), name);
    l->setGeometry(r);
    l->setTextFormat(Qt::PlainText);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, vbColor(0x00FF00));
    pal.setColor(QPalette::Window, vbColor(0x000000));
    l->setPalette(pal);
    l->setAutoFillBackground(true);
    return l;
}

}  // namespace

frmAlert::frmAlert(AppContext& ctx, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                          | Qt::MSWindowsFixedSizeDialogHint),
      m_ctx(ctx)
{
    setObjectName(QStringLiteral("frmAlert"));
    setWindowTitle(QStringLiteral("Sorvanta 提示"));
    // Every close, whether by answer, timeout or the user, frees the window.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(tw(5130), tw(3315));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, vbColor(0x000000));
    setPalette(pal);
    setAutoFillBackground(true);
    setWindowIcon(QIcon(QStringLiteral(":/icon.png")));

    Label1 = named(new QLabel(QStringLiteral("拦截情况"), this), "Label1");
    Label1->setGeometry(twRect(120, 120, 4890, 1740));
    // Plain text, because alertText inserts connection texts and a port description into it.
    Label1->setTextFormat(Qt::PlainText);
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette lp = Label1->palette();
    lp.setColor(QPalette::WindowText, vbColor(0x000000));
    lp.setColor(QPalette::Window, vbColor(0xFFFFFF));
    Label1->setPalette(lp);
    Label1->setAutoFillBackground(true);

    Line1 = named(new QFrame(this), "Line1");
    // A one-pixel line across the window, below the text.
    Line1->setGeometry(0, tw(1920), tw(5400), 1);
    Line1->setAutoFillBackground(true);
    QPalette linePal = Line1->palette();
    linePal.setColor(QPalette::Window, vbColor(0xFFFFFF));
    Line1->setPalette(linePal);

    Command2 = answerButton(this, "Command2", QStringLiteral("放行通过"), twRect(720, 2040, 1695, 735));
    Command5 = answerButton(this, "Command5", QStringLiteral("禁止通行"), twRect(2880, 2040, 1575, 735));
    Label2 = greenLabel(this, "Label2", QStringLiteral("30秒后自动禁止通行:"), twRect(0, 3000, 3375, 255));
    Label2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label3 = greenLabel(this, "Label3", QStringLiteral("0"), twRect(3360, 3000, 1815, 255));

    // Never shown: answers for one part of the connection only.
    Command1 = named(new QPushButton(QStringLiteral("禁止 ip"), this), "Command1");
    Command1->setGeometry(twRect(120, 4320, 1215, 375));
    Command3 = named(new QPushButton(QStringLiteral("禁程远端口"), this), "Command3");
    Command3->setGeometry(twRect(1920, 4200, 1215, 375));
    Command4 = named(new QPushButton(QStringLiteral("禁本地端口"), this), "Command4");
    Command4->setGeometry(twRect(3480, 4200, 1215, 375));
    Command1->hide();
    Command3->hide();
    Command4->hide();

    connect(Command2, &QPushButton::clicked, this, &frmAlert::Command2_Click);
    connect(Command5, &QPushButton::clicked, this, &frmAlert::Command5_Click);
    connect(Command1, &QPushButton::clicked, this, &frmAlert::Command1_Click);
    connect(Command3, &QPushButton::clicked, this, &frmAlert::Command3_Click);
    connect(Command4, &QPushButton::clicked, this, &frmAlert::Command4_Click);

    // Both timers are only created here; Form_Load starts them.
    Timer1 = newTimer(this, "Timer1", 1000);
    Timer2 = newTimer(this, "Timer2", 100);
    connect(Timer1, &QTimer::timeout, this, &frmAlert::Timer1_Timer);
    connect(Timer2, &QTimer::timeout, this, &frmAlert::Timer2_Timer);

    // The window is centred on the primary screen; without one, it keeps its default position.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        move(s.x() + s.width() / 2 - width() / 2, s.y() + s.height() / 2 - height() / 2);
    }
}

frmAlert::~frmAlert() = default;

QString frmAlert::alertText(const QString& RemA, const QString& RemP, const QString& LocP,
                            const QString& description)
{
    const QString crlf = QStringLiteral("\r\n");
    return RemA + QStringLiteral(" 此IP尝试连接本地端口: ") + LocP + QStringLiteral(" 他的端口是: ")
        + RemP + QLatin1Char('.') + crlf + crlf + QStringLiteral("连接信息:") + crlf + description
        + crlf + crlf + QStringLiteral("可否连接?");
}

void frmAlert::Form_Load()
{
    Timer1->start();
    Timer2->start();
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    show();
    SetFormZOrder(this, ZOrderTopMost);
    ActivateWindow(this, true);

    // No yield here: the rule check raises alerts, and an event loop run inside would let a
    // box or dialog opened meanwhile hold up the judging of every connection.
    if (b_Type != 1)
        return;

    // The main form may be gone; then only the default description is used.
    frmMain* main = m_ctx.m_frmMain.data();
    QString description;
    if (main) {
        // The local port's description wins; the remote port's is looked up only when the local
        // one is empty.
        description = main->GetTrojan(LocP);
        if (description.isEmpty())
            description = main->GetTrojan(RemP);
    }
    if (description.isEmpty())
        description = QStringLiteral("端口资料未收集完整建议不要轻易接受连接~");
    Label1->setText(alertText(RemA, RemP, LocP, description));
}

void frmAlert::Timer1_Timer()
{
    // Counts up from 0; Label3 shows the elapsed seconds, not the seconds left.
    ++m_seconds;
    Label3->setText(QString::number(m_seconds));
}

void frmAlert::Timer2_Timer()
{
    // Uses >= and runs ten times a second, so the deny comes within about 100 ms of the count
    // reaching 30. Repeated calls stop at answer's guard.
    if (m_seconds >= 30)
        Command5_Click();
}

void frmAlert::Command2_Click()
{
    // Allow writes "0" for address, remote port and local port, in that order, and does not
    // rebuild the table.
    answer("irl", QStringLiteral("0"), false, QStringLiteral("允许连接"));
}

void frmAlert::Command5_Click()
{
    // Deny writes "1" for local port, remote port and address, then rebuilds the table.
    answer("lri", QStringLiteral("1"), true, QStringLiteral("全部禁止连接"));
}

void frmAlert::Command1_Click()
{
    answer("i", QStringLiteral("1"), true, QStringLiteral("拒绝IP连接"));
}

void frmAlert::Command3_Click()
{
    answer("r", QStringLiteral("1"), true, QStringLiteral("禁止远程端口连接"));
}

void frmAlert::Command4_Click()
{
    answer("l", QStringLiteral("1"), true, QStringLiteral("禁止本机端口连接"));
}

void frmAlert::answer(const char* order, const QString& data, bool rebuild, const QString& message)
{
    // closeEvent sets this flag as well, so a tick or click after the user has closed the window
    // does nothing.
    if (m_answered)
        return;
    m_answered = true;
    Timer1->stop();
    Timer2->stop();

    platform::Registry& reg = m_ctx.registry();
    frmMain* main = m_ctx.m_frmMain.data();
    for (const char* p = order; *p; ++p) {
        const QString* key = nullptr;
        const QString* name = nullptr;
        switch (*p) {
        case 'i': key = &BlockIpKey; name = &RemA; break;
        case 'r': key = &BlockRemotePortKey; name = &RemP; break;
        case 'l': key = &BlockLocalPortKey; name = &LocP; break;
        // Letters other than i, r and l are skipped.
        default: continue;
        }
        // An entry the registry cannot take now is kept by the store and acts for this run;
        // the user is told it is not stored yet.
        if (!SaveRegString(reg, HKEY_LOCAL_MACHINE, *key, *name, data) && main)
            main->RuleNotStored(*key, *name, data);
    }
    // This alert's entry is still pending, so the rebuild passes over its own connection; the
    // new entries apply to it from the first rebuild after the window has closed.
    if (rebuild && main)
        main->RefreshTable(true);
    if (main)
        main->WriteLog(RemA, RemP, LocP, message);
    // m_closing lets closeEvent accept this close, and that close then removes the pending entry.
    m_closing = true;
    close();
}

void frmAlert::leavePendingList()
{
    // Guarded so the entry is removed at most once per window.
    if (m_left)
        return;
    m_left = true;
    if (frmMain* main = m_ctx.m_frmMain.data())
        main->ShiftAlertList(t);
}

void frmAlert::closeEvent(QCloseEvent* event)
{
    // Once an answer has begun, it closes the window itself when done.
    if (m_answered && !m_closing) {
        // A close that arrives after an answer has begun is refused, so the answer's entries,
        // rebuild and log end with its own close.
        event->ignore();
        return;
    }
    m_answered = true;  // a closed alert gives no answer any more
    Timer1->stop();
    Timer2->stop();
    // Every accepted close passes here, so the pending entry is removed whether the alert was
    // answered, timed out or dismissed.
    leavePendingList();
    event->accept();
}
