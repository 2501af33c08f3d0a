#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "shell/frmMenu.h"
#include "shell/frmSplash.h"
#include "shell/modSystray.h"
#include "shell/msgbox.h"
#include "support/fakeplatform.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

namespace {

struct RecordingWindow final : TrayWindow {
    QStringList calls;
    void SysTray() override { calls << "SysTray"; }
    void SysTray2() override { calls << "SysTray2"; }
};

using A = platform::TrayIcon::Activation;

// Runs `action` and returns the popup menu it opened (closed again at once), or nullptr.
QMenu* popupOf(const std::function<void()>& action)
{
    QPointer<QMenu> seen;
    QTimer probe;
    probe.setSingleShot(true);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        seen = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (seen)
            seen->close();
    });
    probe.start(0);
    action();
    // An action that opened nothing returns at once; let the probe look anyway.
    if (probe.isActive())
        QTest::qWait(20);
    return seen.data();
}

}  // namespace

class tst_tray : public QObject {
    Q_OBJECT

private slots:
    void iconAddAndDelete()
    {
        TestPlatform tp;
        AppContext ctx(tp.make(), tp.appPath());
        QWidget w;
        ctx.systray().AddTrayIcon(&w, QIcon(), QStringLiteral("Sorvanta 正式版"));
        QVERIFY(tp.tray->shown);
        QCOMPARE(tp.tray->tip, QStringLiteral("Sorvanta 正式版"));
        ctx.systray().DelTrayIcon();
        QVERIFY(!tp.tray->shown);
        // A tip that does not fit the notification area is cut.
        ctx.systray().AddTrayIcon(&w, QIcon(), QString(80, QLatin1Char('a')));
        QCOMPARE(tp.tray->tip.size(), 63);
    }

    // Only the double click and the right button reach the window, and only while hooked.
    void hookStates()
    {
        TestPlatform tp;
        AppContext ctx(tp.make(), tp.appPath());
        modSystray& tray = ctx.systray();
        RecordingWindow main, other;
        QWidget w;
        tray.AddTrayIcon(&w, QIcon(), QStringLiteral("Sorvanta 正式版"));

        tp.tray->fire(A::DoubleClick);
        QVERIFY(main.calls.isEmpty());

        tray.Hook(&main);
        tray.Hook(&other);  // already hooked: nothing changes
        for (A a : {A::DoubleClick, A::Trigger, A::Context, A::Other})
            tp.tray->fire(a);
        QCOMPARE(main.calls, QStringList({"SysTray", "SysTray2"}));
        QVERIFY(other.calls.isEmpty());

        tray.UnHook();
        tray.UnHook();  // not hooked: nothing changes
        QVERIFY(!tray.isHooked());
        tp.tray->fire(A::DoubleClick);
        tp.tray->fire(A::Context);
        QCOMPARE(main.calls.size(), 2);

        tray.Hook(&other);
        tp.tray->fire(A::Context);
        QCOMPARE(other.calls, QStringList({"SysTray2"}));
    }

    // The icon on a running program: the double click toggles the main window, a minimised
    // window counting as visible and coming back restored.
    void doubleClickTogglesTheMainWindow()
    {
        TestPlatform tp;
        AppContext ctx(tp.make(), tp.appPath());
        ctx.instanceLockPath = tp.dir.filePath("sorvanta.lock");
        ctx.splashForm();
        frmMain* m = ctx.mainForm();
        QVERIFY(m->isVisible());

        tp.tray->fire(A::DoubleClick);
        QVERIFY(!m->isVisible());
        tp.tray->fire(A::Trigger);  // a single click does nothing
        QVERIFY(!m->isVisible());
        tp.tray->fire(A::DoubleClick);
        QVERIFY(m->isVisible());

        m->showMinimized();
        QVERIFY(m->isVisible());
        tp.tray->fire(A::DoubleClick);
        QVERIFY(!m->isVisible());
        tp.tray->fire(A::DoubleClick);
        QVERIFY(m->isVisible());
        QVERIFY(!m->isMinimized());
    }

    void trayMenu()
    {
        TestPlatform tp;
        AppContext ctx(tp.make(), tp.appPath());
        ctx.instanceLockPath = tp.dir.filePath("sorvanta.lock");
        ctx.splashForm();
        frmMain* m = ctx.mainForm();

        QMenu* popped = popupOf([&] { tp.tray->fire(A::Context); });
        frmMenu* holder = ctx.menuForm();
        QCOMPARE(popped, holder->mnuMain);
        QVERIFY(!holder->isVisible());
        QStringList captions;
        for (QAction* a : holder->mnuMain->actions())
            captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(captions, QStringList({"&打开", "-", "E&退出"}));

        // "&打开" shows a hidden window and restores a minimised one.
        m->hide();
        holder->mnuOpen->trigger();
        QVERIFY(m->isVisible());
        m->showMinimized();
        holder->mnuOpen->trigger();
        QVERIFY(m->isVisible());
        QVERIFY(!m->isMinimized());
    }

    // The connection menu pops up on a right-button release over a list that has rows.
    void connectionMenuPopup()
    {
        TestPlatform tp;
        AppContext ctx(tp.make(), tp.appPath());
        ctx.instanceLockPath = tp.dir.filePath("sorvanta.lock");
        ctx.splashForm();
        frmMain* m = ctx.mainForm();
        QWidget* area = m->ListView1->viewport();
        auto release = [&](Qt::MouseButton b) {
            return popupOf([&] { QTest::mouseRelease(area, b, {}, QPoint(20, 8)); });
        };

        QCOMPARE(m->connectionModel->rowCount(), 0);
        QVERIFY(!release(Qt::RightButton));

        tp.tcp->rows = {mibRow(platform::MIB_TCP_STATE_ESTAB, "10.0.0.2", 80, "203.0.113.9", 4122)};
        m->RefreshTable(true);
        QVERIFY(!release(Qt::LeftButton));
        QMenu* menu = release(Qt::RightButton);
        QVERIFY(menu);
        QCOMPARE(menu, ctx.menuForm()->mnuConn);
        QStringList captions;
        for (QAction* a : menu->actions())
            captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(captions, QStringList({"断开连接", "-", "禁止所有", "禁止IP", "禁止远程端口",
                                        "禁止本地端口"}));
    }
};

QTEST_MAIN(tst_tray)
#include "tst_tray.moc"
