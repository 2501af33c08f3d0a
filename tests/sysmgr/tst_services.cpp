// The service tab: the list from the unit files, the state, start and stop through systemd on a
// private bus with a stand-in for systemd, and what happens without rights, without systemd or
// with a bus that does not answer.

#include "platform/linux/systemdservicemanager.h"
#include "platform/linux/unitregistry.h"
#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "shell/modReg.h"
#include "shell/msgbox.h"
#include "support/fakeplatform.h"
#include "support/fakesystemd.h"
#include "support/testhelpers.h"
#include "sysmgr/servicelist.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPushButton>
#include <QtTest>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Tests the services tab of the main window: the list built from unit files, the state shown for a
// chosen service, and start and stop. Each test builds a fresh AppContext and window through
// start(), either with TestPlatform's own service manager or with a SystemdServiceManager wrapped
// in a CountingServiceManager that talks to FakeSystemd over a private bus. initTestCase brings up
// that bus and writes the shared unit folder once; init starts FakeSystemd and seeds its units
// before every test; cleanup drops the context before the platform. Bus tests skip through needBus
// when no bus could be had, while BadBus serves a socket that misbehaves so timeouts can be tested
// without systemd. kFallback is the description expected for a unit with none or with one too
// long.
const QString kFallback = QStringLiteral("无法获取此服务的信息.建议禁用此服务");

// A system bus that takes connections and then fails its clients in one way: says nothing,
// answers half a line, half a message, or closes.
class BadBus {
public:
    // Listens on a socket named "bus" in its own temporary folder. In "closes" mode every accepted
    // client is aborted at once; in the other modes each readyRead goes to answer(). connections
    // counts every accepted client, aborted ones included, so a test can prove the manager reached
    // this bus at all.
    explicit BadBus(const QString& mode) : m_mode(mode)
    {
        // The result is not checked here; callers check listening() before use.
        m_server.listen(m_dir.filePath(QStringLiteral("bus")));
        QObject::connect(&m_server, &QLocalServer::newConnection, [this] {
            // Drains every queued client in one signal, since several can be pending before the
            // slot runs.
            while (QLocalSocket* s = m_server.nextPendingConnection()) {
                ++connections;
                if (m_mode == QLatin1String("closes")) {
                    s->abort();
                    s->deleteLater();
                    continue;
                }
                // The socket is the context object, so this connection ends when the socket is
                // deleted.
                QObject::connect(s, &QLocalSocket::readyRead, s, [this, s] { answer(s); });
            }
        });
    }
    bool listening() const { return m_server.isListening(); }
    // The D-Bus address form that SystemdServiceManager gets as its bus address in
    // aBusThatDoesNotAnswer.
    QString address() const { return QStringLiteral("unix:path=") + m_server.fullServerName(); }
    int connections = 0;

private:
    // Keeps everything a client has sent, since a line may arrive in pieces, and only then
    // decides. In "silent" mode it reads and never writes. A buffer holding AUTH, ending in CRLF
    // and without BEGIN gets an OK reply: cut short without a line end in "half a line" mode,
    // whole in every other mode. After BEGIN it writes a few bytes that start a message and never
    // finish it, so the client waits for the rest.
    void answer(QLocalSocket* s)
    {
        // A reference into the hash; the first read of a socket creates an empty entry.
        QByteArray& got = m_received[s];
        got += s->readAll();
        if (m_mode == QLatin1String("silent"))
            return;
        if (got.contains("AUTH") && got.endsWith("\r\n") && !got.contains("BEGIN")) {
            s->write(m_mode == QLatin1String("half a line") ? QByteArray("OK 0123")
                                                            : QByteArray("OK 0123456789abcdef0123456789abcdef\r\n"));
        } else if (got.contains("BEGIN\r\n") && !m_begun.contains(s)) {
            // Marks the socket so the partial message goes out once, even when the client writes
            // again after BEGIN.
            m_begun.insert(s);
            s->write(QByteArray("l\2\1\1\0\0\0\0\1\0", 10));  // the first bytes of an answer
        }
    }

    QString m_mode;
    QTemporaryDir m_dir;
    QLocalServer m_server;
    QHash<QLocalSocket*, QByteArray> m_received;
    QSet<QLocalSocket*> m_begun;
};

}  // namespace

// Holds one program run at a time: start() fills tp, ctx, m and counter, cleanup clears them.
// m_admin is read through lambdas, so tests set it before start(); m_busProblem, once set, makes
// every bus test skip.
class tst_services : public QObject {
    Q_OBJECT
    FakeSystemd m_systemd;
    // Set in initTestCase or init; once it is non-empty, init no longer tries to start FakeSystemd
    // and needBus always fails.
    QString m_busProblem;  // why the bus tests cannot run here
    QTemporaryDir m_dir;
    QString m_units;
    // The lambdas given to UnitRegistry and SystemdServiceManager capture this and return the
    // current value whenever they are called; init puts it back to true.
    bool m_admin = true;
    std::unique_ptr<TestPlatform> tp;
    // Declared after tp, so it is destroyed first; cleanup resets it first explicitly as well.
    std::unique_ptr<AppContext> ctx;
    frmMain* m = nullptr;
    // Null in a Fake run; show() verifies it before waiting on its counts.
    CountingServiceManager* counter = nullptr;  // in front of systemd

    // Systemd puts a SystemdServiceManager behind a CountingServiceManager; Fake keeps the manager
    // TestPlatform::make gives, which tests reach as tp->services.
    enum class Manager { Systemd, Fake };

    // A run of the program over the unit folder, its main window loaded.
    void start(Manager manager = Manager::Systemd, int timeoutMs = 2000, const QString& busAddress = QString())
    {
        // Cleared first so a Fake run never keeps a pointer into the previous run's manager.
        counter = nullptr;
        // The old context goes before tp is replaced, so it never outlives the platform it was
        // made from.
        ctx.reset();
        tp = std::make_unique<TestPlatform>();
        platform::Platform p = tp->make();
        // m_units is read here, once, which is why tests that use another folder swap m_units only
        // around the call to start().
        p.registry = std::make_unique<platform::UnitRegistry>(std::move(p.registry), QStringList{m_units},
                                                              [this] { return m_admin; });
        if (manager == Manager::Systemd) {
            // timeoutMs and busAddress pass straight to SystemdServiceManager; counter keeps a
            // plain pointer while ownership moves into the Platform and on into the AppContext.
            auto c = std::make_unique<CountingServiceManager>(std::make_unique<platform::SystemdServiceManager>(
                [this] { return m_admin; }, timeoutMs, busAddress));
            counter = c.get();
            p.serviceManager = std::move(c);
        }
        ctx = std::make_unique<AppContext>(std::move(p), tp->appPath());
        // Every message box answers OK and endProcess does nothing, so no dialog stops a test and
        // the program never ends the test process.
        ctx->msgBoxAnswerer = [](const MsgBoxRequest&) { return int(vbOK); };
        ctx->endProcess = [](int) {};
        m = ctx->mainForm();
    }

    // Calls startSystemd on every call, even when init already tried; the warning shows the saved
    // reason if there is one, else the new one, and the caller then skips.
    bool needBus()
    {
        QString why;
        if (!m_busProblem.isEmpty() || !m_systemd.startSystemd(why)) {
            qWarning("%s", qPrintable(m_busProblem.isEmpty() ? why : m_busProblem));
            return false;
        }
        return true;
    }

    // Fails unless exactly one item has the exact text. Making the current item current again
    // changes nothing in QListWidget and so reads no state, so for that case the click handler is
    // called directly.
    void select(const QString& service)
    {
        const QList<QListWidgetItem*> found = m->lstServices->findItems(service, Qt::MatchExactly);
        // QVERIFY2 returns from select only; the calling test goes on after a failure is recorded.
        QVERIFY2(found.size() == 1, qPrintable(service));
        // Selecting with the keys shows it; so does a click, also on the selected one.
        if (m->lstServices->currentItem() == found[0])
            m->serviceList->lstServices_Click();
        else
            m->lstServices->setCurrentItem(found[0]);
    }

    // Selects the service and waits until its state has come, whatever it is.
    void show(const QString& service)
    {
        // The wait ends when every request the counter has seen has been answered, whatever the
        // answer, or after 10 seconds.
        select(service);
        QVERIFY(counter);
        QTRY_COMPARE_WITH_TIMEOUT(counter->answered, counter->asked, 10000);
    }

    // This process's connections to the bus, the test's own included.
    static int ownConnections()
    {
        // Counts unique names, those starting with ':', whose owner is this process; the
        // systemBus() call here is one of them, so only counts taken this same way compare.
        const QDBusConnectionInterface* bus = QDBusConnection::systemBus().interface();
        int n = 0;
        for (const QString& name : bus->registeredServiceNames().value()) {
            if (name.startsWith(QLatin1Char(':')) && bus->servicePid(name).value() == uint(getpid()))
                ++n;
        }
        return n;
    }

    // A blocked peer, and its connection, which the poll cuts.
    void blockPeer()
    {
        // Marks one peer as blocked in the registry; its address is the remote end of
        // blockedRow(), so the poll cuts that row once it appears.
        SaveRegString(ctx->registry(), HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("203.0.113.9"),
                      QStringLiteral("1"));
    }
    static platform::MibTcpRow blockedRow()
    {
        // An established connection whose remote end is the peer that blockPeer() blocks.
        return mibRow(platform::MIB_TCP_STATE_ESTAB, "192.0.2.1", 51000, "203.0.113.9", 4122);
    }

    // The units that the stand-in knows, as the unit files name them.
    void knowUnits()
    {
        // After reset, alpha is inactive while beta and long are active, so alpha shows 已停止 and
        // beta 已启动 in the bus tests.
        m_systemd.reset();
        m_systemd.setUnit(QStringLiteral("alpha.service"), QStringLiteral("loaded"), QStringLiteral("inactive"));
        m_systemd.setUnit(QStringLiteral("beta.service"), QStringLiteral("loaded"), QStringLiteral("active"));
        m_systemd.setUnit(QStringLiteral("long.service"), QStringLiteral("loaded"), QStringLiteral("active"));
    }

private slots:
    void initTestCase()
    {
        // The private bus comes first: it becomes this process's system bus.
        if (!m_systemd.startBus(m_busProblem) && m_busProblem.isEmpty())
            m_busProblem = QStringLiteral("no private bus");
        // The shared folder holds alpha with a description and a User, beta with none, long with a
        // 300-character description, a template gamma@ and masked as a link to /dev/null; only the
        // first three are listed, while the count says 5.
        m_units = m_dir.filePath(QStringLiteral("units"));
        QVERIFY(QDir().mkpath(m_units));
        QVERIFY(writeTestFile(m_units + QStringLiteral("/alpha.service"),
                          "[Unit]\nDescription=Alpha service\n[Service]\nUser=alpha\n"));
        QVERIFY(writeTestFile(m_units + QStringLiteral("/beta.service"), "[Service]\nExecStart=/bin/true\n"));
        QVERIFY(writeTestFile(m_units + QStringLiteral("/long.service"),
                          "[Unit]\nDescription=" + QByteArray(300, 'x') + "\n"));
        QVERIFY(writeTestFile(m_units + QStringLiteral("/gamma@.service"), "[Unit]\nDescription=Template\n"));
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), m_units + QStringLiteral("/masked.service")));
    }

    // FakeSystemd is started only while no bus problem is known, and seeded only when it runs.
    void init()
    {
        m_admin = true;
        QString why;
        if (m_busProblem.isEmpty() && !m_systemd.startSystemd(why))
            m_busProblem = why;
        if (m_systemd.systemdRunning())
            knowUnits();
    }
    // Context before platform, the same order start() uses.
    void cleanup()
    {
        ctx.reset();
        tp.reset();
        m = nullptr;
    }

    // ---- the list ------------------------------------------------------------------------

    void loadFillsTheList()
    {
        // The count label counts all five unit files, the template and the masked link included,
        // while the list shows three.
        start(Manager::Fake);
        QCOMPARE(listTexts(m->lstServices), (QStringList{"alpha", "beta", "long"}));
        QCOMPARE(m->lblServiceCount->text(), QStringLiteral("当前 5 个服务"));
        // Nothing is asked of the manager before a service is chosen.
        QVERIFY(tp->services->calls.isEmpty());
        QCOMPARE(m->lblStatus->text(), QString());
        QVERIFY(m->SCommand2->isEnabled() && m->SCommand3->isEnabled());
    }

    // Of 300 files only the 90 plain services are listed, but the count says 300. The index is
    // padded to three digits, so the first item is unit000.
    void threeHundredKeysNinetyServices()
    {
        // 90 services (30 of them with an account of their own), 150 templates, 60 masked.
        QTemporaryDir dir;
        const QString units = dir.path();
        for (int i = 0; i < 300; ++i) {
            const QString name = units + QStringLiteral("/unit%1").arg(i, 3, 10, QLatin1Char('0'));
            if (i < 90) {
                QVERIFY(writeTestFile(name + QStringLiteral(".service"),
                                  QByteArray("[Unit]\nDescription=Unit ") + QByteArray::number(i)
                                      + (i < 30 ? "\n[Service]\nUser=u\n" : "\n")));
            } else if (i < 240) {
                // Files 90 to 239 are templates and 240 to 299 links to /dev/null; neither kind is
                // listed.
                QVERIFY(writeTestFile(name + QStringLiteral("@.service"), "[Unit]\nDescription=T\n"));
            } else {
                QVERIFY(QFile::link(QStringLiteral("/dev/null"), name + QStringLiteral(".service")));
            }
        }
        const QString saved = m_units;
        m_units = units;
        start(Manager::Fake);
        m_units = saved;
        QCOMPARE(m->lstServices->count(), 90);
        QCOMPARE(m->lstServices->item(0)->text(), QStringLiteral("unit000"));
        QCOMPARE(m->lblServiceCount->text(), QStringLiteral("当前 300 个服务"));
        // Pressing "获取服务列表" lists them afresh, not twice.
        m->SCommand1->click();
        QCOMPARE(m->lstServices->count(), 90);
        QCOMPARE(m->lblServiceCount->text(), QStringLiteral("当前 300 个服务"));
    }

    void aFillDuringTheWaitListsOnce()
    {
        start(Manager::Fake);
        // A press of the button while the fill waits for pending events.
        QTimer::singleShot(0, m->SCommand1, &QPushButton::click);
        m->serviceList->FillServiceList();
        QCOMPARE(listTexts(m->lstServices), (QStringList{"alpha", "beta", "long"}));
    }

    // A real mouse click on the first row reads alpha's state once, and a second click on the same
    // row reads it again.
    void aClickShowsTheServiceOnce()
    {
        start(Manager::Fake);
        tp->services->states.insert(QStringLiteral("alpha"), platform::SERVICE_STOPPED);
        QListWidget* list = m->lstServices;
        m->show();
        // Tab index 3 must be current and the window exposed before the list can be clicked.
        m->SSTab1->setCurrentIndex(3);
        QVERIFY(QTest::qWaitForWindowExposed(m));
        // The first row is alpha, the first name in the sorted list.
        const QRect r = list->visualItemRect(list->item(0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
        QCOMPARE(tp->services->calls, QStringList{"status alpha"});
        QCOMPARE(m->lblStatus->text(), QStringLiteral("已停止"));
        // Clicking the selected service again reads its state again.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
        QCOMPARE(tp->services->calls, (QStringList{"status alpha", "status alpha"}));
    }

    // The description label shows the unit file's Description as plain text, or kFallback when
    // there is none or it is 300 characters long.
    void descriptions()
    {
        start(Manager::Fake);
        select(QStringLiteral("alpha"));
        QCOMPARE(m->lblDescription->text(), QStringLiteral("Alpha service"));
        QCOMPARE(m->lblDescription->textFormat(), Qt::PlainText);
        select(QStringLiteral("beta"));  // no description
        QCOMPARE(m->lblDescription->text(), kFallback);
        select(QStringLiteral("long"));  // longer than 254 bytes
        QCOMPARE(m->lblDescription->text(), kFallback);
        // Starting a service without a description leaves the label as it is.
        m->lblDescription->setText(QStringLiteral("kept"));
        // Enabled by hand, since long has no state in the fake manager; the click leaves the label
        // untouched.
        m->SCommand3->setEnabled(true);
        m->SCommand3->click();
        QCOMPARE(m->lblDescription->text(), QStringLiteral("kept"));
    }

    // With m_admin false before start(), the list and count stay empty, even after a refill, and
    // the manager answers nothing.
    void withoutRightsNothingIsListed()
    {
        m_admin = false;
        start(Manager::Systemd);
        QCOMPARE(m->lstServices->count(), 0);
        QCOMPARE(m->lblServiceCount->text(), QString());
        m->SCommand1->click();
        QCOMPARE(m->lstServices->count(), 0);
        QCOMPARE(m->lblServiceCount->text(), QString());
        // The manager cannot be opened either: no state, and start and stop ask nothing.
        QString state = QStringLiteral("none yet");
        // state starts non-empty so the compare proves the callback was called and given an empty
        // string.
        m->serviceList->ServiceStatus(QString(), QStringLiteral("alpha"), [&](const QString& s) { state = s; });
        QCOMPARE(state, QString());
        m->serviceList->ServiceStart(QString(), QStringLiteral("alpha"));
        m->serviceList->ServiceStop(QString(), QStringLiteral("alpha"));
        // Checked only when FakeSystemd runs; then neither start nor stop may have reached it.
        if (m_systemd.systemdRunning())
            QCOMPARE(m_systemd.calls(), QStringList());
    }

    // ---- state, start and stop through systemd -------------------------------------------

    void states_data()
    {
        // Each row: load state, active state and freezer state for alpha, the label expected, and
        // whether each button ends up enabled. A freezer state other than running wins over
        // active, as in the pausing and continuing rows; a load state other than loaded, or an
        // unknown active state, shows nothing and enables neither button.
        QTest::addColumn<QString>("load");
        QTest::addColumn<QString>("active");
        QTest::addColumn<QString>("freezer");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("startEnabled");
        QTest::addColumn<bool>("stopEnabled");
        QTest::newRow("running") << "loaded" << "active" << "running" << "已启动" << false << true;
        QTest::newRow("reloading") << "loaded" << "reloading" << "running" << "已启动" << false << true;
        QTest::newRow("stopped") << "loaded" << "inactive" << "running" << "已停止" << true << false;
        QTest::newRow("failed") << "loaded" << "failed" << "running" << "已停止" << true << false;
        QTest::newRow("starting") << "loaded" << "activating" << "running" << "开始" << false << false;
        QTest::newRow("stopping") << "loaded" << "deactivating" << "running" << "停止" << false << false;
        QTest::newRow("pausing") << "loaded" << "active" << "freezing" << "暂停" << false << false;
        QTest::newRow("paused") << "loaded" << "active" << "frozen" << "暂停" << false << false;
        QTest::newRow("paused with its slice") << "loaded" << "active" << "frozen-by-parent" << "暂停" << false << false;
        QTest::newRow("continuing") << "loaded" << "active" << "thawing" << "继续" << false << false;
        QTest::newRow("not found") << "not-found" << "inactive" << "running" << "" << false << false;
        QTest::newRow("bad unit file") << "bad-setting" << "inactive" << "running" << "" << false << false;
        QTest::newRow("unknown state") << "loaded" << "maintenance" << "running" << "" << false << false;
    }
    void states()
    {
        if (!needBus())
            QSKIP("no private D-Bus with the stand-in for systemd here");
        QFETCH(QString, load);
        QFETCH(QString, active);
        QFETCH(QString, freezer);
        QFETCH(QString, text);
        QFETCH(bool, startEnabled);
        QFETCH(bool, stopEnabled);
        // Overrides alpha as knowUnits seeded it, before the program starts.
        m_systemd.setUnit(QStringLiteral("alpha.service"), load, active, freezer);
        start();
        show(QStringLiteral("alpha"));
        QCOMPARE(m->lblStatus->text(), text);
        QCOMPARE(m->SCommand2->isEnabled(), startEnabled);
        QCOMPARE(m->SCommand3->isEnabled(), stopEnabled);
    }

    void withoutFreezerStateTheActiveStateCounts()
    {
        if (!needBus())
            QSKIP("no private D-Bus with the stand-in for systemd here");
        // FakeSystemd stops offering a freezer state, so the active state alone decides the label.
        m_systemd.setFreezerProperty(false);
        m_systemd.setUnit(QStringLiteral("alpha.service"), QStringLiteral("loaded"), QStringLiteral("active"));
        start();
        show(QStringLiteral("alpha"));
        QCOMPARE(m->lblStatus->text(), QStringLiteral("已启动"));
    }

    void theConnectionLastsOneRequest()
    {
        if (!needBus())
            QSKIP("no private D-Bus with the stand-in for systemd here");
        start();
        // Taken after start() but before any request, so only the test's own connection is
        // counted.
        const int before = ownConnections();
        show(QStringLiteral("alpha"));
        QCOMPARE(m->lblStatus->text(), QStringLiteral("已停止"));
        // Between requests nothing that a peer sends to the program's connection reaches it.
        QTRY_COMPARE_WITH_TIMEOUT(ownConnections(), before, 10000);
        m->SCommand2->click();
        // The start goes to FakeSystemd as StartUnit with mode replace.
        QTRY_COMPARE_WITH_TIMEOUT(m_systemd.calls().contains(QStringLiteral("StartUnit alpha.service replace")), true, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(ownConnections(), before, 10000);
        show(QStringLiteral("beta"));
        QCOMPARE(m->lblStatus->text(), QStringLiteral("已启动"));
    }

    // Start and stop through systemd: with no service chosen they do nothing; after a choice each
    // sets its label at once and disables both buttons until the service is chosen again.
    void startAndStop()
    {
        if (!needBus())
            QSKIP("no private D-Bus with the stand-in for systemd here");
        start();
        // Before a service is chosen the buttons do nothing.
        m->SCommand2->click();
        m->SCommand3->click();
        QCOMPARE(m_systemd.calls(), QStringList());
        QCOMPARE(m->lblStatus->text(), QString());

        show(QStringLiteral("alpha"));
        QCOMPARE(m->lblStatus->text(), QStringLiteral("已停止"));
        QVERIFY(m->SCommand2->isEnabled());
        QVERIFY(!m->SCommand3->isEnabled());
        m->SCommand2->click();
        QCOMPARE(m->lblStatus->text(), QStringLiteral("已启动"));
        QVERIFY(!m->SCommand2->isEnabled());
        QVERIFY(!m->SCommand3->isEnabled());  // until the service is chosen again
        QTRY_COMPARE_WITH_TIMEOUT(m_systemd.calls().last(), QStringLiteral("StartUnit alpha.service replace"), 10000);

        show(QStringLiteral("alpha"));
        QCOMPARE(m->lblStatus->text(), QStringLiteral("已启动"));
        QVERIFY(!m->SCommand2->isEnabled());
        QVERIFY(m->SCommand3->isEnabled());
        m->SCommand3->click();
        QCOMPARE(m->lblStatus->text(), QStringLiteral("已停止"));
        QVERIFY(!m->SCommand2->isEnabled());
        QVERIFY(!m->SCommand3->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(m_systemd.calls().last(), QStringLiteral("StopUnit alpha.service replace"), 10000);
        // Only calls starting with "St" are kept; exactly one StartUnit and one StopUnit must have
        // been sent.
        const QStringList jobs = m_systemd.calls().filter(QRegularExpression(QStringLiteral("^St")));
        QCOMPARE(jobs, (QStringList{"StartUnit alpha.service replace", "StopUnit alpha.service replace"}));
    }

    // beta is seeded as not-found, so its label is empty; with the button enabled by hand, a start
    // still shows 已启动 and is sent, yet the next read shows nothing again.
    void aFailedStartIsNotDetected()
    {
        if (!needBus())
            QSKIP("no private D-Bus with the stand-in for systemd here");
        m_systemd.setUnit(QStringLiteral("beta.service"), QStringLiteral("not-found"), QStringLiteral("inactive"));
        start();
        show(QStringLiteral("beta"));
        QCOMPARE(m->lblStatus->text(), QString());
        m->SCommand2->setEnabled(true);
        m->SCommand2->click();  // refused by the manager
        QCOMPARE(m->lblStatus->text(), QStringLiteral("已启动"));
        QTRY_COMPARE_WITH_TIMEOUT(m_systemd.calls().last(), QStringLiteral("StartUnit beta.service replace"), 10000);
        show(QStringLiteral("beta"));
        QCOMPARE(m->lblStatus->text(), QString());
    }

    // errors makes FakeSystemd fail its calls, slow delays them 3000 ms, and gone stops it.
    void faults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("errors") << "errors";
        QTest::newRow("slow") << "slow";
        QTest::newRow("gone") << "gone";
    }
    void faults()
    {
        if (!needBus())
            QSKIP("no private D-Bus with the stand-in for systemd here");
        QFETCH(QString, fault);
        // A 400 ms limit, far below the 3000 ms delay of the slow row.
        start(Manager::Systemd, 400);
        show(QStringLiteral("beta"));
        QCOMPARE(m->lblStatus->text(), QStringLiteral("已启动"));

        if (fault == QLatin1String("errors"))
            m_systemd.setFailing(true);
        else if (fault == QLatin1String("slow"))
            m_systemd.setDelay(3000);
        else
            m_systemd.stopSystemd();
        QElapsedTimer t;
        t.start();
        select(QStringLiteral("alpha"));
        // Neither the state read nor the start holds the window for the manager's time limit.
        const qint64 held = t.elapsed();
        QTRY_COMPARE_WITH_TIMEOUT(counter->answered, counter->asked, 10000);
        QCOMPARE(m->lblStatus->text(), QString());
        QVERIFY(!m->SCommand2->isEnabled());
        QVERIFY(!m->SCommand3->isEnabled());
        // The description comes from the unit file, so it shows even when the bus fails.
        QCOMPARE(m->lblDescription->text(), QStringLiteral("Alpha service"));
        m->SCommand2->setEnabled(true);
        t.restart();
        m->SCommand2->click();
        QCOMPARE(m->lblStatus->text(), QStringLiteral("已启动"));
        // Time in select() and in the click together must stay under 2000 ms, so neither may wait
        // out the manager's limit or the 3000 ms delay.
        QVERIFY2(held + t.elapsed() < 2000, qPrintable(QString::number(held + t.elapsed())));
    }

    // ---- a bus that keeps the answer, or does not answer at all --------------------------

    void theWindowGoesOnWhileACallWaits()
    {
        if (!needBus())
            QSKIP("no private D-Bus with the stand-in for systemd here");
        // A 60-second limit, so only the hold keeps the answer back during the test.
        start(Manager::Systemd, 60000);
        blockPeer();
        m_systemd.setHold(true);
        select(QStringLiteral("beta"));
        // A blocked peer that comes while the manager keeps its answer is cut meanwhile.
        tp->tcp->rows.push_back(blockedRow());
        QTRY_COMPARE_WITH_TIMEOUT(tp->tcp->cuts.size(), size_t(1), 10000);
        QCOMPARE(counter->answered, 0);
        QCOMPARE(m->lblStatus->text(), QString());
        m_systemd.setHold(false);
        QTRY_COMPARE_WITH_TIMEOUT(m->lblStatus->text(), QStringLiteral("已启动"), 10000);
        QVERIFY(m->SCommand3->isEnabled());
    }

    void aLateAnswerIsDropped_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("another service") << "another";
        QTest::newRow("the list filled again") << "fill";
        QTest::newRow("stopped") << "stop";
    }
    // delta is seeded as activating and written before start(), so it is listed, then removed so
    // later tests see the shared folder unchanged. beta's answer is held while another service is
    // chosen, the list is filled again or the stop handler runs. After release the label is 开始 in
    // the first row, otherwise what was shown before release, and neither button is enabled:
    // beta's late answer is dropped.
    void aLateAnswerIsDropped()
    {
        if (!needBus())
            QSKIP("no private D-Bus with the stand-in for systemd here");
        QFETCH(QString, meanwhile);
        QVERIFY(writeTestFile(m_units + QStringLiteral("/delta.service"), "[Unit]\nDescription=Delta\n"));
        m_systemd.setUnit(QStringLiteral("delta.service"), QStringLiteral("loaded"), QStringLiteral("activating"));
        start(Manager::Systemd, 60000);
        QFile::remove(m_units + QStringLiteral("/delta.service"));
        m_systemd.setHold(true);
        select(QStringLiteral("beta"));  // running: its answer would enable "禁用服务"
        if (meanwhile == QLatin1String("another"))
            select(QStringLiteral("delta"));  // starting: neither button
        else if (meanwhile == QLatin1String("fill"))
            m->SCommand1->click();
        else
            m->serviceList->SCommand3_Click();
        // The label as it stood before the held answers are let through.
        const QString shown = m->lblStatus->text();
        m_systemd.setHold(false);
        QTRY_COMPARE_WITH_TIMEOUT(counter->answered, counter->asked, 10000);
        QCOMPARE(m->lblStatus->text(), meanwhile == QLatin1String("another") ? QStringLiteral("开始") : shown);
        QVERIFY(!m->SCommand2->isEnabled());
        QVERIFY(!m->SCommand3->isEnabled());
    }

    void aBusThatDoesNotAnswer_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("silent") << "silent";
        QTest::newRow("half a line") << "half a line";
        QTest::newRow("half a message") << "half a message";
        QTest::newRow("closes") << "closes";
    }
    // Runs without FakeSystemd: the manager is pointed at BadBus, and each mode must still give an
    // empty state within the 2000 ms limit.
    void aBusThatDoesNotAnswer()
    {
        QFETCH(QString, mode);
        BadBus bus(mode);
        QVERIFY(bus.listening());
        start(Manager::Systemd, 2000, bus.address());
        blockPeer();
        // beta first, so the poll is checked during the first waiting request; alpha then checks a
        // request that follows a failed one.
        for (const QString& service : {QStringLiteral("beta"), QStringLiteral("alpha")}) {
            QElapsedTimer t;
            t.start();
            select(service);
            QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
            QCOMPARE(m->lblStatus->text(), QString());
            if (service == QLatin1String("beta")) {
                // The poll and its cuts go on while the bus is asked.
                tp->tcp->rows.push_back(blockedRow());
                QTRY_COMPARE_WITH_TIMEOUT(tp->tcp->cuts.size(), size_t(1), 10000);
            }
            QTRY_COMPARE_WITH_TIMEOUT(counter->answered, counter->asked, 10000);
            QCOMPARE(m->lblStatus->text(), QString());
            QVERIFY(!m->SCommand2->isEnabled());
            QVERIFY(!m->SCommand3->isEnabled());
        }
        // Shows the manager really connected to BadBus rather than failing before it.
        QVERIFY(bus.connections > 0);
        // Start and stop neither wait nor leave anything behind that holds the end.
        m->SCommand2->setEnabled(true);
        m->SCommand2->click();
        QCOMPARE(m->lblStatus->text(), QStringLiteral("已启动"));
    }

    // ---- the list ------------------------------------------------------------------------

    void oddUnitNamesAreNoServices()
    {
        // Names that systemd refuses, one of them longer than a key name can be once read as
        // text, neither end the fill nor are listed.
        QTemporaryDir dir;
        // Files are made with POSIX calls on raw bytes, since two of the names are 'b' followed by
        // 90 bytes that are not valid UTF-8, which a QString path cannot carry.
        const QByteArray units = QFile::encodeName(dir.path());
        const QList<QByteArray> names = {"alpha", "bravo", "b" + QByteArray(90, '\xff'), "b" + QByteArray(90, '\xfe'),
                                         "charlie", "with space", "caf\xc3\xa9"};
        for (const QByteArray& name : names) {
            const int fd = ::open(units + '/' + name + ".service", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            const QByteArray text = "[Unit]\nDescription=" + name + "\n[Service]\nExecStart=/bin/true\n";
            QCOMPARE(::write(fd, text.constData(), size_t(text.size())), ssize_t(text.size()));
            ::close(fd);
        }
        const QString saved = m_units;
        m_units = dir.path();
        start(Manager::Fake);
        m_units = saved;
        // Removed once start() has listed them, before the checks.
        for (const QByteArray& name : names)
            ::unlink(units + '/' + name + ".service");
        // Only the three plain names are listed, and the count excludes the others too.
        QCOMPARE(listTexts(m->lstServices), (QStringList{"alpha", "bravo", "charlie"}));
        QCOMPARE(m->lblServiceCount->text(), QStringLiteral("当前 3 个服务"));
    }

    void backslashesAtTheEndsOfANameAreItsOwn_data()
    {
        QTest::addColumn<QStringList>("names");
        // An escape sequence at the start, a trailing backslash, and each beside the plain name it
        // could be confused with.
        QTest::newRow("first") << QStringList{"\\x2dfoo"};
        QTest::newRow("last") << QStringList{"bar\\"};
        QTest::newRow("first, beside the name without it") << QStringList{"\\x2dfoo", "x2dfoo"};
        QTest::newRow("last, beside the name without it") << QStringList{"bar", "bar\\"};
    }
    void backslashesAtTheEndsOfANameAreItsOwn()
    {
        QFETCH(QStringList, names);
        QTemporaryDir dir;
        for (int i = 0; i < names.size(); ++i)
            QVERIFY(writeTestFile(dir.filePath(names[i] + QStringLiteral(".service")),
                                  "[Unit]\nDescription=Unit " + QByteArray::number(i) + "\n"));
        const QString saved = m_units;
        m_units = dir.path();
        start(Manager::Fake);
        m_units = saved;
        // Sorted on both sides, since only the set of names is checked here.
        QStringList listed = listTexts(m->lstServices);
        listed.sort();
        QStringList expected = names;
        expected.sort();
        QCOMPARE(listed, expected);
        QCOMPARE(m->lblServiceCount->text(), QStringLiteral("当前 %1 个服务").arg(names.size()));
        for (int i = 0; i < names.size(); ++i) {
            select(names[i]);
            // Each listed name must lead to its own file, whose description is Unit and its index.
            QCOMPARE(m->lblDescription->text(), QStringLiteral("Unit %1").arg(i));
        }
    }

    // Selecting alpha must open the unit folder once and one file once, counted with inotify.
    void aSelectionReadsTheUnitFolderOnce()
    {
        start(Manager::Fake);
        const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(fd >= 0);
        // Closes too: the kernel merges an event into the one before it when they are alike.
        QVERIFY(inotify_add_watch(fd, QFile::encodeName(m_units).constData(), IN_OPEN | IN_CLOSE_NOWRITE) >= 0);
        select(QStringLiteral("alpha"));
        QCOMPARE(m->lblDescription->text(), QStringLiteral("Alpha service"));
        // The kernel queues the events as the opens happen.
        int folderOpens = 0, fileOpens = 0;
        // Aligned for inotify_event, since each event is read in place from the buffer.
        alignas(inotify_event) char buf[4096];
        // The descriptor is non-blocking, so the loop stops when read has no more queued events.
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if (e->mask & IN_OPEN)
                    ++((e->mask & IN_ISDIR) && e->len == 0 ? folderOpens : fileOpens);
                // Each event is the fixed header followed by len bytes of name.
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        ::close(fd);
        QCOMPARE(folderOpens, 1);
        QCOMPARE(fileOpens, 1);
    }

    // A refill leaves no row selected and both buttons disabled, even though alpha was running and
    // chosen.
    void aNewFillLeavesNoServiceSelected()
    {
        start(Manager::Fake);
        tp->services->states.insert(QStringLiteral("alpha"), platform::SERVICE_RUNNING);
        select(QStringLiteral("alpha"));
        QVERIFY(m->SCommand3->isEnabled());
        m->SCommand1->click();
        QCOMPARE(listTexts(m->lstServices), (QStringList{"alpha", "beta", "long"}));
        QCOMPARE(m->lstServices->currentRow(), -1);
        QVERIFY(!m->SCommand2->isEnabled());
        QVERIFY(!m->SCommand3->isEnabled());
        // Choosing again enables what the state allows.
        select(QStringLiteral("alpha"));
        QVERIFY(m->SCommand3->isEnabled());
    }

    void theDescriptionIsLegible()
    {
        start(Manager::Fake);
        const QFont font = m->lblDescription->font();
        // The label asks for 8 points.
        QCOMPARE(font.pointSize(), 8);
        // This process's fontconfig puts another face than sans-serif in the place of a missing
        // "Comic Sans MS" (see main below), as some systems put a calligraphic one there.
        const QString expected = QFontDatabase::families().contains(QStringLiteral("Comic Sans MS"))
                                     ? QStringLiteral("Comic Sans MS")
                                     : QFontInfo(QFont(QStringLiteral("sans-serif"))).family();
        QCOMPARE(QFontInfo(font).family(), expected);
        // The resolved size must match that of the requested family at 8 points, both under the 96
        // dpi that main sets.
        QCOMPARE(QFontInfo(font).pointSizeF(), QFontInfo(QFont(QStringLiteral("Comic Sans MS"), 8)).pointSizeF());
    }

    // Last: the bus it leaves is a new one.
    void theBusComesBack()
    {
        if (!needBus())
            QSKIP("no private D-Bus with the stand-in for systemd here");
        start();
        show(QStringLiteral("beta"));
        QCOMPARE(m->lblStatus->text(), QStringLiteral("已启动"));
        // On the new bus FakeSystemd must be started and seeded again before a state can be read.
        QVERIFY(m_systemd.restartBus());
        QString why;
        QVERIFY2(m_systemd.startSystemd(why), qPrintable(why));
        knowUnits();
        // The first click after the bus came back finds the manager again.
        show(QStringLiteral("alpha"));
        QCOMPARE(m->lblStatus->text(), QStringLiteral("已停止"));
        show(QStringLiteral("beta"));
        QCOMPARE(m->lblStatus->text(), QStringLiteral("已启动"));
    }
};

// The fonts as a system that has no "Comic Sans MS" and gives another face than sans-serif for
// it, unless the caller chose a fontconfig setup of its own.
int main(int argc, char** argv)
{
    // The folder lives until main returns, as long as the process may read the configuration.
    QTemporaryDir fonts;
    // Only when the caller set no FONTCONFIG_FILE of its own and the folder could be made.
    if (qEnvironmentVariableIsEmpty("FONTCONFIG_FILE") && fonts.isValid()) {
        const QString conf = fonts.filePath(QStringLiteral("fonts.conf"));
        QFile f(conf);
        if (f.open(QIODevice::WriteOnly)) {
            // The alias makes serif the preferred face for the family the description label asks
            // for, then the system configuration is included.
            f.write("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                    "<fontconfig>\n"
                    "  <alias binding=\"same\"><family>Comic Sans MS</family><prefer><family>serif</family></prefer></alias>\n"
                    "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
                    "</fontconfig>\n");
            f.close();
            // Set before QApplication exists, so fontconfig reads this file when the fonts are
            // first loaded.
            qputenv("FONTCONFIG_FILE", QFile::encodeName(conf));
        }
    }
    QApplication app(argc, argv);
    // Fixes the dpi, so point sizes resolve the same on every display.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    tst_services tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_services.moc"
