/*
 * Builds the notice that asks whether the main window should go to the tray, using the same black
 * and green fixed dialog frame as the exit confirmation. Its one button stores warnsys as "1" when
 * the box is ticked and then hides the notice.
 */
#include "shell/frmWarnSys.h"

#include "shell/appcontext.h"
#include "shell/modReg.h"
#include "shell/vb.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

frmWarnSys* AppContext::warnSysForm() { return firstUse(m_frmWarnSys); }

namespace {

// Fixes the size, paints the window black with green text and centres it on its screen's available
// area. A window with no screen keeps its default position.
void makeDialogFrame(QWidget* w, int widthTw, int heightTw)
{
    w->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                      | Qt::WindowCloseButtonHint);
    w->setWindowTitle(QStringLiteral("Sorvanta"));
    w->setFixedSize(tw(widthTw), tw(heightTw));
    // The close box discards the window; the next use creates it afresh. It never ends the
    // program, even when it is the last window on screen.
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setAttribute(Qt::WA_QuitOnClose, false);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, vbColor(0x000000));
    pal.setColor(QPalette::WindowText, vbColor(0x00FF00));
    w->setPalette(pal);
    w->setAutoFillBackground(true);
    if (const QScreen* screen = w->screen())
        w->move(screen->availableGeometry().center() - w->rect().center());
}

}  // namespace

frmWarnSys::frmWarnSys(AppContext& ctx) : m_ctx(ctx)
{
    setObjectName(QStringLiteral("frmWarnSys"));
    makeDialogFrame(this, 3885, 1320);

    Label1 = new QLabel(QStringLiteral("是否隐藏在系统托盘里？"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(twRect(240, 120, 3375, 255));

    Check1 = new QCheckBox(QStringLiteral(" 我知道了请不要在显示！"), this);
    Check1->setObjectName(QStringLiteral("Check1"));
    Check1->setGeometry(twRect(240, 480, 2400, 255));

    Command1 = new QPushButton(QStringLiteral("是的"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(twRect(2760, 420, 855, 375));
    connect(Command1, &QPushButton::clicked, this, &frmWarnSys::Command1_Click);
}

void frmWarnSys::Command1_Click()
{
    // The box is read when the button is pressed, not when it changes. An unticked box stores
    // nothing, so an earlier "1" stays.
    if (Check1->isChecked())
        SaveRegString(m_ctx.registry(), HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("warnsys"),
                      QStringLiteral("1"));
    // Hidden rather than closed, so WA_DeleteOnClose does not discard the notice and the box keeps
    // its state for the next show.
    hide();
}
