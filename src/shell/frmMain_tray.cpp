// The main window's side of the tray: the icon's two actions, the close request that only
// hides the window, the connection list's popup menu and the end of the desktop session.

#include "shell/appcontext.h"
#include "shell/formhelpers.h"
#include "shell/frmMain.h"
#include "shell/frmMenu.h"
#include "shell/frmWarnSys.h"
#include "shell/modReg.h"
#include "shell/mousehandler.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSessionManager>
#include <QTreeView>

#include <functional>

void frmMain::createTrayHandlers()
{
    Image1->installEventFilter(new MouseHandler(Image1, QEvent::MouseButtonPress,
                                                [this](QMouseEvent*) { Image1_MouseDown(); }));
    QWidget* listArea = ListView1->viewport();
    listArea->installEventFilter(new MouseHandler(listArea, QEvent::MouseButtonRelease,
                                                  [this](QMouseEvent* e) {
                                                      ListView1_MouseUp(e->button(),
                                                                        e->globalPosition().toPoint());
                                                  }));

    // When the desktop session ends, the program ends with it: no refusal, nothing saved,
    // and no restart by the session manager (the autostart entry starts it, when wanted).
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this,
                [](QSessionManager& manager) { manager.setRestartHint(QSessionManager::RestartNever); });
    }
}

void frmMain::SysTray()
{
    // A minimised window counts as visible.
    if (isVisible()) {
        hide();
        return;
    }
    show();
    ActivateWindow(this, true);
}

void frmMain::SysTray2()
{
    // The right button's press pops the menu up at once; its entries take either button.
    ctx.menuForm()->mnuMain->exec(QCursor::pos());
}

void frmMain::closeEvent(QCloseEvent* event)
{
    event->ignore();
    CloseRequest();
}

void frmMain::CloseRequest()
{
    if (GetRegString(ctx.registry(), HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("warnsys"))
        != QLatin1String("1"))
        ctx.warnSysForm()->show();
    hide();
}

void frmMain::Image1_MouseDown()
{
    CloseRequest();
}

void frmMain::ListView1_MouseUp(Qt::MouseButton button, const QPoint& globalPos)
{
    if (button != Qt::RightButton || connectionModel->rowCount() == 0)
        return;
    ctx.menuForm()->PopupConnectionMenu(globalPos);
}
