/*
 * Confirms an exit and runs the program's end. The dialog's load either exits at once, when the
 * stored warnexit value is "1", or waits for a button. Both buttons first store the tick; the
 * close button then runs ExitSteps and the other only hides the dialog. ExitSteps is the one end
 * path, shared with ExitOnSignal, and the context's exiting flag lets it release the tray and
 * start the exit timer only once.
 */
#include "shell/frmWarnExit.h"

#include "shell/appcontext.h"
#include "shell/frmSplash.h"
#include "shell/modReg.h"
#include "shell/modSystray.h"
#include "shell/vb.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cstdio>

frmWarnExit* AppContext::warnExitForm() { return firstUse(m_frmWarnExit); }

void ExitSteps(AppContext& ctx)
{
    if (ctx.exiting)
        return;
    // Set before any step, so a nested or later call finds it and returns at once.
    ctx.exiting = true;
    // The hook goes before the icon, so a tray notification that arrives while the icon is being
    // removed is dropped by WindowProc.
    ctx.systray().UnHook();
    DoEvents();
    ctx.systray().DelTrayIcon();
    DoEvents();
    // This only starts the timer. The process ends at its tick, so callers still return normally
    // from here.
    ctx.splashForm()->tmrEnd->start();
}

void ExitOnSignal(AppContext& ctx)
{
    if (ctx.exiting)
        return;
    // Tried before ExitSteps because once exiting is set this function returns at its top. A
    // failed store is only reported on stderr, and the exit goes ahead anyway.
    if (!ctx.registry().storeKeptWrites(ctx.lastStoreMs))
        std::fprintf(stderr, "sorvanta: the registry file %s takes no writes (%s); settings and "
                             "rules kept back for it are not stored\n",
                     qPrintable(QDir::toNativeSeparators(ctx.registry().filePath())),
                     qPrintable(ctx.registry().keptWritesCause()));
    ExitSteps(ctx);
}

frmWarnExit::frmWarnExit(AppContext& ctx) : m_ctx(ctx)
{
    setObjectName(QStringLiteral("frmWarnExit"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Sorvanta"));
    setFixedSize(tw(4230), tw(1575));
    // The close box discards the confirmation without writing; it never ends the program.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_QuitOnClose, false);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, vbColor(0x000000));
    pal.setColor(QPalette::WindowText, vbColor(0x00FF00));
    setPalette(pal);
    setAutoFillBackground(true);
    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());

    Label1 = new QLabel(QStringLiteral("如果你现在关闭本软件您将不会受到任何保护."), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(twRect(240, 120, 3750, 255));

    Command1 = new QPushButton(QStringLiteral("关闭"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(twRect(2040, 960, 855, 375));
    connect(Command1, &QPushButton::clicked, this, &frmWarnExit::Command1_Click);

    Command2 = new QPushButton(QStringLiteral("撤消"), this);
    Command2->setObjectName(QStringLiteral("Command2"));
    Command2->setGeometry(twRect(3120, 960, 855, 375));
    connect(Command2, &QPushButton::clicked, this, &frmWarnExit::Command2_Click);

    Check1 = new QCheckBox(QStringLiteral(" 我已经知道,请不要再提示我"), this);
    Check1->setObjectName(QStringLiteral("Check1"));
    Check1->setGeometry(twRect(240, 480, 3750, 255));
}

void frmWarnExit::Form_Load()
{
    // Only the exact text "1" counts. A missing value reads as "", so the dialog asks as usual.
    if (GetRegString(m_ctx.registry(), HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("warnexit"))
        == QLatin1String("1")) {
        Check1->setChecked(true);
        // The exit starts inside the load, so the program's end may already be under way when
        // Form_Load returns.
        Command1_Click();
    }
}

void frmWarnExit::rememberTick()
{
    // An unticked box writes nothing, so it never clears a "1" stored earlier.
    if (Check1->isChecked())
        SaveRegString(m_ctx.registry(), HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("warnexit"),
                      QStringLiteral("1"));
}

void frmWarnExit::Command1_Click()
{
    // A second press inside the exit's yields has nothing left to do.
    if (m_exiting)
        return;
    rememberTick();
    // Set after the tick is stored and before ExitSteps, so a second press during ExitSteps stops
    // at the guard above.
    m_exiting = true;
    ExitSteps(m_ctx);
}

void frmWarnExit::Command2_Click()
{
    rememberTick();
    hide();
}
