/*
 * A small frameless tool window with a skinned background and one label, run by two repeating
 * timers that the constructor starts. Timer2 raises the window each second while it is visible.
 * Timer1 starts the main window's tmrUpdate, stops itself and closes the window. Both slots reach
 * the main window through the shared AppContext and touch it only while that pointer is not null.
 */
#include "traffic/jiancha.h"

#include "shell/appcontext.h"
#include "shell/controls.h"
#include "shell/frmMain.h"
#include "shell/vb.h"

#include <QLabel>
#include <QPainter>
#include <QTimer>

jiancha* AppContext::checkingForm()
{
    return firstUse(m_jiancha);
}

jiancha::jiancha(AppContext& context) : ctx(context)
{
    setObjectName(QStringLiteral("jiancha"));
    setWindowTitle(QStringLiteral("Form2"));
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // Discarded when it closes; a later use would make a new one.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(tw(3195), tw(840));
    move(tw(6855), tw(5145));
    QPalette pal = palette();
    // The skin is scaled to the fixed size first, so the brush covers the window once instead of
    // tiling.
    pal.setBrush(QPalette::Window, QBrush(QPixmap(QStringLiteral(":/skin.png"))
                                              .scaled(size(), Qt::IgnoreAspectRatio,
                                                      Qt::SmoothTransformation)));
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);

    Label1 = new QLabel(QStringLiteral("检查获取可用网络资源..."), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(twRect(240, 280, 2800, 285));

    Timer1 = newTimer(this, "Timer1", 10000);
    connect(Timer1, &QTimer::timeout, this, &jiancha::Timer1_Timer);
    Timer2 = newTimer(this, "Timer2", 1000);
    connect(Timer2, &QTimer::timeout, this, &jiancha::Timer2_Timer);
    Timer1->start();
    Timer2->start();
}

void jiancha::Form_Load()
{
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Shown once only.
    if (frmMain* m = ctx.m_frmMain.data())
        m->Timer11->stop();
}

void jiancha::Timer1_Timer()
{
    if (frmMain* m = ctx.m_frmMain.data())
        m->tmrUpdate->start();
    // Stopped before closing, so it cannot fire again while the window, deleted on close, is still
    // pending deletion.
    Timer1->stop();
    close();
}

void jiancha::Timer2_Timer()
{
    if (isVisible())
        raise();
}
