// Closing to the tray, the hide-to-tray notice, the exit confirmation and the exit itself.

#include "firewall/frmOptions.h"
#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "shell/frmMenu.h"
#include "shell/frmSplash.h"
#include "shell/frmWarnExit.h"
#include "shell/frmWarnSys.h"
#include "shell/modReg.h"
#include "shell/msgbox.h"
#include "support/fakeplatform.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Another program holds the registry file for `ms` milliseconds from now; returns its id.
pid_t holdRegistry(const QString& path, int ms)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const QByteArray native = path.toUtf8();
    const pid_t pid = ::fork();
    if (pid == 0) {
        sqlite3* db = nullptr;
        if (sqlite3_open(native.constData(), &db) == SQLITE_OK
            && sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
            const char held = 'h';
            if (::write(ready[1], &held, 1) == 1)
                ::usleep(useconds_t(ms) * 1000);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    const bool held = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    return held ? pid : -1;
}

}  // namespace

class tst_exit : public QObject {
    Q_OBJECT
    std::unique_ptr<TestPlatform> tp;
    std::unique_ptr<AppContext> ctx;
    QList<int> exits;

    frmMain* start()
    {
        ctx->splashForm();
        return ctx->mainForm();
    }
    QString option(const char* name)
    {
        return GetRegString(ctx->registry(), HKEY_LOCAL_MACHINE, OptionsKey, QLatin1String(name));
    }
    void setOption(const char* name, const char* data)
    {
        SaveRegString(ctx->registry(), HKEY_LOCAL_MACHINE, OptionsKey, QLatin1String(name),
                      QLatin1String(data));
    }
    int visibleNotices() const
    {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += qobject_cast<frmWarnSys*>(w) && w->isVisible();
        return n;
    }
    // Lets a discarded window go.
    static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    void chooseExit() { ctx->menuForm()->mnuExit->trigger(); }

private slots:
    void init()
    {
        tp = std::make_unique<TestPlatform>();
        ctx = std::make_unique<AppContext>(tp->make(), tp->appPath());
        ctx->instanceLockPath = tp->dir.filePath("sorvanta.lock");
        ctx->msgBoxAnswerer = [](const MsgBoxRequest&) { return int(vbOK); };
        exits.clear();
        ctx->endProcess = [this](int code) { exits << code; };
    }
    void cleanup()
    {
        ctx.reset();
        tp.reset();
    }

    // The window system's close request and a press on "关闭" only hide the window; the
    // notice comes each time until it is told not to, and never twice on screen.
    void closeHidesWithTheNotice_data()
    {
        QTest::addColumn<bool>("byPicture");
        QTest::newRow("close request") << false;
        QTest::newRow("Image1, right button") << true;
    }
    void closeHidesWithTheNotice()
    {
        QFETCH(bool, byPicture);
        frmMain* m = start();
        auto closeIt = [&] {
            if (byPicture)
                QTest::mousePress(m->Image1, Qt::RightButton);
            else
                QVERIFY(!m->close());  // refused
        };
        closeIt();
        QVERIFY(!m->isVisible());
        QVERIFY(ctx->m_frmMain);
        QCOMPARE(visibleNotices(), 1);
        frmWarnSys* notice = ctx->warnSysForm();
        QCOMPARE(notice->Label1->text(), QStringLiteral("是否隐藏在系统托盘里？"));

        m->show();
        closeIt();
        QCOMPARE(visibleNotices(), 1);
        QCOMPARE(ctx->warnSysForm(), notice);

        // "是的" unticked: nothing written (the options dialog's load left "0"), asked again.
        QCOMPARE(option("warnsys"), QStringLiteral("0"));
        notice->Command1->click();
        QVERIFY(!notice->isVisible());
        QCOMPARE(option("warnsys"), QStringLiteral("0"));
        m->show();
        closeIt();
        QCOMPARE(visibleNotices(), 1);

        // Ticked: never again.
        notice->Check1->setChecked(true);
        notice->Command1->click();
        QCOMPARE(option("warnsys"), QStringLiteral("1"));
        m->show();
        closeIt();
        QVERIFY(!m->isVisible());
        QCOMPARE(visibleNotices(), 0);
    }

    void noticeCloseBoxDiscardsWithoutWriting()
    {
        frmMain* m = start();
        m->CloseRequest();
        frmWarnSys* notice = ctx->warnSysForm();
        notice->Check1->setChecked(true);
        QVERIFY(notice->close());
        flushDeletes();
        QVERIFY(!ctx->m_frmWarnSys);
        QCOMPARE(option("warnsys"), QStringLiteral("0"));
        // The next request makes it anew, its box unticked.
        m->show();
        m->CloseRequest();
        QVERIFY(!ctx->warnSysForm()->Check1->isChecked());
        QCOMPARE(visibleNotices(), 1);
    }

    void undoKeepsTheConfirmation()
    {
        start();
        chooseExit();
        frmWarnExit* confirm = ctx->warnExitForm();
        QVERIFY(confirm->isVisible());
        QCOMPARE(confirm->Label1->text(), QStringLiteral("如果你现在关闭本软件您将不会受到任何保护."));

        // Unticked: nothing written.
        confirm->Command2->click();
        QVERIFY(!confirm->isVisible());
        QCOMPARE(option("warnexit"), QStringLiteral("0"));

        // Ticked: "1" is written, yet the same window asks again in this run.
        chooseExit();
        QCOMPARE(ctx->warnExitForm(), confirm);
        confirm->Check1->setChecked(true);
        confirm->Command2->click();
        QCOMPARE(option("warnexit"), QStringLiteral("1"));
        chooseExit();
        QCOMPARE(ctx->warnExitForm(), confirm);
        QVERIFY(confirm->isVisible());
        QVERIFY(confirm->Check1->isChecked());
        QVERIFY(!confirm->exiting());
        QVERIFY(!ctx->splashForm()->tmrEnd->isActive());
        // Choosing it again while it is open opens no second one.
        chooseExit();
        int confirmations = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            confirmations += qobject_cast<frmWarnExit*>(w) != nullptr;
        QCOMPARE(confirmations, 1);
    }

    void closeRunsTheExitSteps_data()
    {
        QTest::addColumn<QString>("before");  // warnexit before the start; "-" missing
        QTest::addColumn<bool>("tick");
        QTest::addColumn<QString>("after");
        // The options dialog's load at start-up writes "0" for anything but "1".
        QTest::newRow("unticked, missing") << "-" << false << "0";
        QTest::newRow("unticked, 0") << "0" << false << "0";
        QTest::newRow("ticked, missing") << "-" << true << "1";
    }
    void closeRunsTheExitSteps()
    {
        QFETCH(QString, before);
        QFETCH(bool, tick);
        QFETCH(QString, after);
        if (before != "-")
            setOption("warnexit", qPrintable(before));
        frmMain* m = start();
        QVERIFY(ctx->systray().isHooked());
        QVERIFY(tp->tray->shown);
        QCOMPARE(tp->tray->tip, QStringLiteral("Sorvanta 正式版"));

        chooseExit();
        frmWarnExit* confirm = ctx->warnExitForm();
        confirm->Check1->setChecked(tick);
        confirm->Command1->click();

        QVERIFY(!ctx->systray().isHooked());
        QVERIFY(!tp->tray->shown);
        QTimer* tmrEnd = ctx->splashForm()->tmrEnd;
        QVERIFY(tmrEnd->isActive());
        QCOMPARE(tmrEnd->interval(), 50);
        QVERIFY(exits.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(exits, QList<int>{0}, 10000);
        // The program's store has let go of its file at the end: what it holds is read there.
        platform::SqliteRegistry look(tp->registryPath());
        QCOMPARE(GetRegString(look, HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("warnexit")), after);
        // Nothing was closed or discarded on the way out.
        QVERIFY(ctx->m_frmMain);
        Q_UNUSED(m);
    }

    // Told not to ask, the confirmation's load exits at once, without showing itself.
    void warnExitOneExitsAtOnce()
    {
        setOption("warnexit", "1");
        start();
        chooseExit();
        frmWarnExit* confirm = ctx->warnExitForm();
        QVERIFY(confirm->exiting());
        QVERIFY(confirm->Check1->isChecked());
        QVERIFY(!confirm->isVisible());
        QVERIFY(!tp->tray->shown);
        QTRY_COMPARE_WITH_TIMEOUT(exits, QList<int>{0}, 10000);
    }

    // The close box discards the confirmation; the next "E&退出" loads it anew and reads the
    // option again (here set meanwhile, as the options dialog would).
    void confirmationCloseBoxReloads()
    {
        start();
        chooseExit();
        frmWarnExit* confirm = ctx->warnExitForm();
        confirm->Check1->setChecked(true);
        QVERIFY(confirm->close());
        flushDeletes();
        QVERIFY(!ctx->m_frmWarnExit);
        QCOMPARE(option("warnexit"), QStringLiteral("0"));
        QVERIFY(exits.isEmpty());

        setOption("warnexit", "1");
        chooseExit();
        QVERIFY(ctx->warnExitForm()->exiting());
        QTRY_COMPARE_WITH_TIMEOUT(exits, QList<int>{0}, 10000);
    }

    // The signals of a session's end (and Ctrl+C, and a lost terminal) end the program as
    // "E&退出" does, after one last try to store the writes kept back while the registry file
    // was busy; that try waits as long as the setting says for the file, and no longer.
    void signalEndsAsTheMenuDoes_data()
    {
        QTest::addColumn<int>("sig");
        QTest::addColumn<int>("heldMs");   // how long another program keeps the file
        QTest::addColumn<int>("boundMs");  // how long the last try may wait for it
        QTest::addColumn<bool>("stored");
        QTest::newRow("SIGTERM, the file freed meanwhile") << int(SIGTERM) << 500 << 60000 << true;
        QTest::newRow("SIGHUP, the file freed meanwhile") << int(SIGHUP) << 500 << 60000 << true;
        QTest::newRow("SIGINT, the file held throughout") << int(SIGINT) << 60000 << 100 << false;
    }
    void signalEndsAsTheMenuDoes()
    {
        QFETCH(int, sig);
        QFETCH(int, heldMs);
        QFETCH(int, boundMs);
        QFETCH(bool, stored);
        start();
        ctx->lastStoreMs = boundMs;
        const pid_t holder = holdRegistry(tp->registryPath(), heldMs);
        QVERIFY(holder > 0);
        QVERIFY(!SaveRegString(ctx->registry(), HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("203.0.113.9"),
                               QStringLiteral("1")));
        QVERIFY(ctx->registry().hasPendingWrites());
        bool keptAtTheEnd = true;
        ctx->endProcess = [&](int code) {
            exits << code;
            keptAtTheEnd = ctx->registry().hasPendingWrites();
        };

        QCOMPARE(::kill(::getpid(), sig), 0);
        QTRY_COMPARE_WITH_TIMEOUT(exits, QList<int>{0}, 30000);
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        QVERIFY(!ctx->systray().isHooked());
        QVERIFY(!tp->tray->shown);
        QCOMPARE(keptAtTheEnd, !stored);
        platform::SqliteRegistry look(tp->registryPath());
        QCOMPARE(GetRegString(look, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("203.0.113.9")),
                 stored ? QStringLiteral("1") : QString());
        // A second signal while the program ends changes nothing.
        exits.clear();
        QCOMPARE(::kill(::getpid(), SIGTERM), 0);
        QTest::qWait(200);
        QVERIFY(exits.isEmpty());
    }

    // However the program ends, the registry file alone holds what was stored: a copy of it
    // without its side files has the tables and the rule.
    void everyEndLeavesTheFileWhole_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("E&退出") << "menu";
        QTest::newRow("SIGTERM") << "signal";
        QTest::newRow("OpenQuery failed") << "query";
    }
    void everyEndLeavesTheFileWhole()
    {
        QFETCH(QString, how);
        QVERIFY(SaveRegString(ctx->registry(), HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("203.0.113.9"),
                              QStringLiteral("1")));
        if (how == "query")
            tp->perf->openFails = true;
        start();
        if (how == "menu") {
            setOption("warnexit", "1");
            chooseExit();
        } else if (how == "signal") {
            QCOMPARE(::kill(::getpid(), SIGTERM), 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(exits, QList<int>{0}, 10000);

        QTemporaryDir elsewhere;
        const QString copy = elsewhere.filePath(QStringLiteral("registry.db"));
        QVERIFY(QFile::copy(tp->registryPath(), copy));
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open_v2(copy.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        QByteArray data;
        if (sqlite3_prepare_v2(db, "SELECT data FROM vals WHERE path = 'SOFTWARE\\Ombrix\\Quendal\\block\\ip'"
                                   " AND name = '203.0.113.9'", -1, &st, nullptr) == SQLITE_OK
            && sqlite3_step(st) == SQLITE_ROW)
            data = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        const QByteArray why = sqlite3_errmsg(db);
        sqlite3_finalize(st);
        sqlite3_close(db);
        QVERIFY2(data == "1", why.constData());
    }

    // The options dialog's two switches: ticked shows the notice / asks before the exit.
    void optionsSwitches()
    {
        setOption("warnsys", "1");
        setOption("warnexit", "1");
        frmMain* m = start();
        frmOptions* options = ctx->optionsForm();
        QVERIFY(!options->Check2->isChecked());
        QVERIFY(!options->Check3->isChecked());

        options->Check2->click();
        QCOMPARE(option("warnsys"), QStringLiteral("0"));
        m->CloseRequest();
        QCOMPARE(visibleNotices(), 1);

        options->Check3->click();
        QCOMPARE(option("warnexit"), QStringLiteral("0"));
        chooseExit();
        QVERIFY(ctx->warnExitForm()->isVisible());
        QVERIFY(!ctx->warnExitForm()->exiting());

        options->Check2->click();
        options->Check3->click();
        QCOMPARE(option("warnsys"), QStringLiteral("1"));
        QCOMPARE(option("warnexit"), QStringLiteral("1"));
    }
};

QTEST_MAIN(tst_exit)
#include "tst_exit.moc"
