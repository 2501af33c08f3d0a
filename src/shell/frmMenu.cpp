/*
 * Builds the two popup menus that frmMenu holds and handles the tray menu's two entries. The tray
 * menu offers open and exit; the connection menu offers disconnect and four block entries, each
 * wired to its click slot, with BlockList's three flags picking which parts of the connection are
 * blocked. Open shows the main window again, and exit asks for confirmation unless the exit is
 * already under way.
 */
#include "shell/frmMenu.h"

#include "shell/appcontext.h"
#include "shell/formhelpers.h"
#include "shell/frmMain.h"
#include "shell/frmWarnExit.h"

#include <QMenu>
#include <QMouseEvent>

frmMenu* AppContext::menuForm() { return firstUse(m_frmMenu); }

namespace {

// The connection menu's entries are chosen with the left button (or the keyboard) only.
class LeftButtonOnly final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Returning true swallows the release of any button but the left, so a right-button
        // release over an entry triggers nothing; presses and keys pass on to the menu.
        if (event->type() == QEvent::MouseButtonRelease
            && static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            return true;
        return QObject::eventFilter(watched, event);
    }
};

// The object name lets an entry be looked up by name, for example with findChild.
QAction* entry(QMenu* menu, const char* name, const QString& caption)
{
    QAction* a = menu->addAction(caption);
    a->setObjectName(QLatin1String(name));
    return a;
}

QAction* separator(QMenu* menu, const char* name)
{
    QAction* a = menu->addSeparator();
    a->setObjectName(QLatin1String(name));
    return a;
}

}  // namespace

frmMenu::frmMenu(AppContext& ctx) : m_ctx(ctx)
{
    setObjectName(QStringLiteral("frmMenu"));
    setWindowTitle(QStringLiteral("Sorvanta"));

    mnuMain = new QMenu(QStringLiteral("主窗"), this);
    mnuMain->setObjectName(QStringLiteral("mnuMain"));
    mnuOpen = entry(mnuMain, "mnuOpen", QStringLiteral("&打开"));
    mnuSep = separator(mnuMain, "mnuSep");
    mnuExit = entry(mnuMain, "mnuExit", QStringLiteral("E&退出"));
    connect(mnuOpen, &QAction::triggered, this, &frmMenu::mnuOpen_Click);
    connect(mnuExit, &QAction::triggered, this, &frmMenu::mnuExit_Click);

    mnuConn = new QMenu(QStringLiteral("控制窗"), this);
    mnuConn->setObjectName(QStringLiteral("mnuConn"));
    // Only the connection menu gets this filter; the tray menu's entries still take either button.
    mnuConn->installEventFilter(new LeftButtonOnly(mnuConn));
    mnuDis = entry(mnuConn, "mnuDis", QStringLiteral("断开连接"));
    mnuSep2 = separator(mnuConn, "mnuSep2");
    mnuBlockAll = entry(mnuConn, "mnuBlockAll", QStringLiteral("禁止所有"));
    mnuBlockIP = entry(mnuConn, "mnuBlockIP", QStringLiteral("禁止IP"));
    mnuBlockRP = entry(mnuConn, "mnuBlockRP", QStringLiteral("禁止远程端口"));
    mnuBlockLP = entry(mnuConn, "mnuBlockLP", QStringLiteral("禁止本地端口"));
    connect(mnuDis, &QAction::triggered, this, &frmMenu::mnuDis_Click);
    connect(mnuBlockAll, &QAction::triggered, this, &frmMenu::mnuBlockAll_Click);
    connect(mnuBlockIP, &QAction::triggered, this, &frmMenu::mnuBlockIP_Click);
    connect(mnuBlockRP, &QAction::triggered, this, &frmMenu::mnuBlockRP_Click);
    connect(mnuBlockLP, &QAction::triggered, this, &frmMenu::mnuBlockLP_Click);
}

void frmMenu::mnuOpen_Click()
{
    frmMain* main = m_ctx.mainForm();
    main->show();
    // show() alone leaves the window's state as it was; ActivateWindow runs only when the
    // minimised or the maximised flag is set.
    if (main->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized))
        ActivateWindow(main, true);
}

void frmMenu::mnuExit_Click()
{
    frmWarnExit* confirm = m_ctx.warnExitForm();
    // Its load may already have run the exit: nothing to ask then.
    if (!confirm->exiting())
        confirm->show();
}
