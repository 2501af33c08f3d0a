#include "shell/appcontext.h"
#include "shell/modSystray.h"
#include "support/fakeplatform.h"

#include <QTest>

namespace {

struct RecordingWindow final : TrayWindow {
    QStringList calls;
    void SysTray() override { calls << "SysTray"; }
    void SysTray2() override { calls << "SysTray2"; }
};

using A = platform::TrayIcon::Activation;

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
};

QTEST_MAIN(tst_tray)
#include "tst_tray.moc"
