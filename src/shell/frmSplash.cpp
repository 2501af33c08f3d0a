#include "shell/frmSplash.h"

#include "shell/appcontext.h"
#include "shell/controls.h"
#include "shell/frmMain.h"
#include "shell/frmWarnExit.h"
#include "shell/modReg.h"
#include "shell/msgbox.h"
#include "shell/registrynotice.h"
#include "shell/vb.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <cstdio>

frmSplash* AppContext::splashForm()
{
    return firstUse(m_frmSplash);
}

frmSplash::frmSplash(AppContext& context) : ctx(context)
{
    setObjectName(QStringLiteral("frmSplash"));
    setWindowTitle(QStringLiteral("Sorvanta 正式版"));
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    resize(tw(5340), tw(3990));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setBrush(QPalette::Window, QBrush(QPixmap(QStringLiteral(":/splash.png"))));
    setPalette(pal);

    Label1 = new QLabel(QStringLiteral("程序加载中请稍后..."), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(twRect(0, 3720, 5775, 255));
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setAutoFillBackground(true);
    QPalette lp = Label1->palette();
    lp.setColor(QPalette::Window, Qt::white);
    lp.setColor(QPalette::WindowText, Qt::black);
    Label1->setPalette(lp);

    tmrEnd = newTimer(this, "tmrEnd", 50);
    connect(tmrEnd, &QTimer::timeout, this, &frmSplash::tmrEnd_Timer);
}

frmSplash::~frmSplash() = default;

bool frmSplash::acquireInstanceLock()
{
    bool running = false;
    auto judge = [&](platform::KernelLock::Result result, const QString& path, const QString& why) {
        switch (result) {
        case platform::KernelLock::Result::Acquired:
            return true;
        case platform::KernelLock::Result::HeldElsewhere:
            running = true;
            break;
        case platform::KernelLock::Result::Failed:
            // Only a running copy may keep the firewall from starting.
            std::fprintf(stderr, "sorvanta: cannot lock %s (%s); starting without that check\n",
                         qPrintable(QDir::toNativeSeparators(path)), qPrintable(why));
            break;
        }
        return false;
    };
    if (ctx.lockRegistry) {
        QString why;
        judge(ctx.registry().lockFile(&why), QStringLiteral("the registry file"), why);
    }
    QStringList paths;
    if (!ctx.instanceLockPath.isEmpty())
        paths << ctx.instanceLockPath;
    if (ctx.lockProgramFolder)
        paths << ctx.appPath();
    for (const QString& path : paths) {
        auto lock = std::make_unique<platform::KernelLock>();
        if (judge(lock->acquire(path), path, lock->error()))
            m_instanceLocks.push_back(std::move(lock));
    }
    return !running;
}

void frmSplash::Form_Load()
{
    // A session's end may come at any moment, this start included.
    if (!ctx.endSignals) {
        m_endSignals = std::make_unique<platform::EndSignals>();
        ctx.endSignals = m_endSignals.get();
    }
    ctx.endSignals->listen([this](int) { ExitOnSignal(ctx); });

    // Another program's transaction holds the registry file: nothing is read from it (nor
    // set to a default) until it has ended. The start goes on then, with the file's rules.
    if (ctx.registry().waitingForFile()) {
        Label1->setText(QStringLiteral("正在等待注册表文件 (另一个程序正在使用它)..."));
        show();
        auto* wait = new QTimer(this);
        wait->setObjectName(QStringLiteral("registryWaitTimer"));
        wait->setInterval(250);  // as often as the connection poll
        connect(wait, &QTimer::timeout, this, [this, wait] {
            ctx.registry().poll();
            if (ctx.registry().waitingForFile() || ctx.exiting)
                return;
            wait->stop();
            wait->deleteLater();
            Label1->setText(QStringLiteral("程序加载中请稍后..."));
            startWithRegistry();
        });
        wait->start();
        return;
    }
    startWithRegistry();
}

void frmSplash::startWithRegistry()
{
    // Without its registry the firewall would run with no rules at all: a file that cannot be
    // read as the registry stops the start, untouched, and the box says how to recover.
    const platform::RegistryDamage damage = ctx.registry().damage();
    if (damage.kind != platform::RegistryDamage::None) {
        m_registryDamaged = true;
        MsgBox(ctx, DamagedRegistryPrompt(ctx.registry().filePath(), damage), vbOKOnly | vbCritical);
        ctx.endRun(1);
        return;
    }

    // 1. One instance only.
    if (!acquireInstanceLock()) {
        m_refused = true;
        MsgBox(ctx, QStringLiteral("防火墙已经开启,请不要重复打开！"), vbExclamation);
        ctx.endRun(0);
        return;
    }

    // 2. Centre on the screen.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        move(s.x() + s.width() / 2 - width() / 2, s.y() + s.height() / 2 - height() / 2);
    }
    // 3.
    show();
    // 4. Creating the main window runs its load; it ends visible.
    frmMain* main = ctx.mainForm();
    main->show();
    main->raise();
    main->activateWindow();
    // 5. The traffic engine window is created here, hidden (a panel timer may have made it).
    ctx.engineForm();
    // 6. The start-up window stays loaded for its exit switch.
    hide();
    // A registry file that can only be read, or that is damaged later, is told in a box.
    new RegistryNotice(ctx, this);
}

void frmSplash::tmrEnd_Timer()
{
    // The end comes at the first tick; there is never a second one.
    tmrEnd->stop();
    ctx.endRun(0);
}
