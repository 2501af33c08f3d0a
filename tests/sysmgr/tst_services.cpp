// The service tab: the list from the unit files, the state, start and stop through systemd on a
// private bus with a stand-in for systemd, and what happens without rights or without systemd.

#include "platform/linux/systemdservicemanager.h"
#include "platform/linux/unitregistry.h"
#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "shell/msgbox.h"
#include "support/fakeplatform.h"
#include "support/fakesystemd.h"
#include "support/testhelpers.h"
#include "sysmgr/servicelist.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

namespace {

const QString kFallback = QStringLiteral("无法获取此服务的信息.建议禁用此服务");

}  // namespace

class tst_services : public QObject {
    Q_OBJECT
    FakeSystemd m_systemd;
    QString m_busProblem;  // why the bus tests cannot run here
    QTemporaryDir m_dir;
    QString m_units;
    bool m_admin = true;
    std::unique_ptr<TestPlatform> tp;
    std::unique_ptr<AppContext> ctx;
    frmMain* m = nullptr;

    enum class Manager { Systemd, Fake };

    // A run of the program over the unit folder, its main window loaded.
    void start(Manager manager = Manager::Systemd, int timeoutMs = 2000)
    {
        ctx.reset();
        tp = std::make_unique<TestPlatform>();
        platform::Platform p = tp->make();
        p.registry = std::make_unique<platform::UnitRegistry>(std::move(p.registry), QStringList{m_units},
                                                              [this] { return m_admin; });
        if (manager == Manager::Systemd)
            p.serviceManager = std::make_unique<platform::SystemdServiceManager>([this] { return m_admin; }, timeoutMs);
        ctx = std::make_unique<AppContext>(std::move(p), tp->appPath());
        ctx->msgBoxAnswerer = [](const MsgBoxRequest&) { return int(vbOK); };
        ctx->endProcess = [](int) {};
        m = ctx->mainForm();
    }

    bool needBus()
    {
        QString why;
        if (!m_busProblem.isEmpty() || !m_systemd.startSystemd(why)) {
            qWarning("%s", qPrintable(m_busProblem.isEmpty() ? why : m_busProblem));
            return false;
        }
        return true;
    }

    void select(const QString& service)
    {
        const QList<QListWidgetItem*> found = m->lstServices->findItems(service, Qt::MatchExactly);
        QVERIFY2(found.size() == 1, qPrintable(service));
        // Selecting with the keys shows it; so does a click, also on the selected one.
        if (m->lstServices->currentItem() == found[0])
            m->serviceList->lstServices_Click();
        else
            m->lstServices->setCurrentItem(found[0]);
    }

    // The units that the stand-in knows, as the unit files name them.
    void knowUnits()
    {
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

    void init()
    {
        m_admin = true;
        QString why;
        if (m_busProblem.isEmpty() && !m_systemd.startSystemd(why))
            m_busProblem = why;
        if (m_systemd.systemdRunning())
            knowUnits();
    }
    void cleanup()
    {
        ctx.reset();
        tp.reset();
        m = nullptr;
    }

    // ---- the list ------------------------------------------------------------------------

    void loadFillsTheList()
    {
        start(Manager::Fake);
        QCOMPARE(listTexts(m->lstServices), (QStringList{"alpha", "beta", "long"}));
        QCOMPARE(m->lblServiceCount->text(), QStringLiteral("当前 5 个服务"));
        // Nothing is asked of the manager before a service is chosen.
        QVERIFY(tp->services->calls.isEmpty());
        QCOMPARE(m->lblStatus->text(), QString());
        QVERIFY(m->SCommand2->isEnabled() && m->SCommand3->isEnabled());
    }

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

    void aClickShowsTheServiceOnce()
    {
        start(Manager::Fake);
        tp->services->states.insert(QStringLiteral("alpha"), platform::SERVICE_STOPPED);
        QListWidget* list = m->lstServices;
        m->show();
        m->SSTab1->setCurrentIndex(3);
        QVERIFY(QTest::qWaitForWindowExposed(m));
        const QRect r = list->visualItemRect(list->item(0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
        QCOMPARE(tp->services->calls, QStringList{"status alpha"});
        QCOMPARE(m->lblStatus->text(), QStringLiteral("已停止"));
        // Clicking the selected service again reads its state again.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
        QCOMPARE(tp->services->calls, (QStringList{"status alpha", "status alpha"}));
    }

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
        m->SCommand3->setEnabled(true);
        m->SCommand3->click();
        QCOMPARE(m->lblDescription->text(), QStringLiteral("kept"));
    }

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
        QCOMPARE(m->serviceList->ServiceStatus(QString(), QStringLiteral("alpha")), QString());
        m->serviceList->ServiceStart(QString(), QStringLiteral("alpha"));
        m->serviceList->ServiceStop(QString(), QStringLiteral("alpha"));
        if (m_systemd.systemdRunning())
            QCOMPARE(m_systemd.calls(), QStringList());
    }

    // ---- state, start and stop through systemd -------------------------------------------

    void states_data()
    {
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
        m_systemd.setUnit(QStringLiteral("alpha.service"), load, active, freezer);
        start();
        select(QStringLiteral("alpha"));
        QCOMPARE(m->lblStatus->text(), text);
        QCOMPARE(m->SCommand2->isEnabled(), startEnabled);
        QCOMPARE(m->SCommand3->isEnabled(), stopEnabled);
    }

    void withoutFreezerStateTheActiveStateCounts()
    {
        if (!needBus())
            QSKIP("no private D-Bus with the stand-in for systemd here");
        m_systemd.setFreezerProperty(false);
        m_systemd.setUnit(QStringLiteral("alpha.service"), QStringLiteral("loaded"), QStringLiteral("active"));
        start();
        select(QStringLiteral("alpha"));
        QCOMPARE(m->lblStatus->text(), QStringLiteral("已启动"));
    }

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

        select(QStringLiteral("alpha"));
        QCOMPARE(m->lblStatus->text(), QStringLiteral("已停止"));
        QVERIFY(m->SCommand2->isEnabled());
        QVERIFY(!m->SCommand3->isEnabled());
        m->SCommand2->click();
        QCOMPARE(m->lblStatus->text(), QStringLiteral("已启动"));
        QVERIFY(!m->SCommand2->isEnabled());
        QVERIFY(!m->SCommand3->isEnabled());  // until the service is chosen again
        QCOMPARE(m_systemd.calls().last(), QStringLiteral("StartUnit alpha.service replace"));

        select(QStringLiteral("alpha"));
        QCOMPARE(m->lblStatus->text(), QStringLiteral("已启动"));
        QVERIFY(!m->SCommand2->isEnabled());
        QVERIFY(m->SCommand3->isEnabled());
        m->SCommand3->click();
        QCOMPARE(m->lblStatus->text(), QStringLiteral("已停止"));
        QVERIFY(!m->SCommand2->isEnabled());
        QVERIFY(!m->SCommand3->isEnabled());
        QCOMPARE(m_systemd.calls().last(), QStringLiteral("StopUnit alpha.service replace"));
        const QStringList jobs = m_systemd.calls().filter(QRegularExpression(QStringLiteral("^St")));
        QCOMPARE(jobs, (QStringList{"StartUnit alpha.service replace", "StopUnit alpha.service replace"}));
    }

    void aFailedStartIsNotDetected()
    {
        if (!needBus())
            QSKIP("no private D-Bus with the stand-in for systemd here");
        m_systemd.setUnit(QStringLiteral("beta.service"), QStringLiteral("not-found"), QStringLiteral("inactive"));
        start();
        select(QStringLiteral("beta"));
        QCOMPARE(m->lblStatus->text(), QString());
        m->SCommand2->setEnabled(true);
        m->SCommand2->click();  // refused by the manager
        QCOMPARE(m->lblStatus->text(), QStringLiteral("已启动"));
        QCOMPARE(m_systemd.calls().last(), QStringLiteral("StartUnit beta.service replace"));
        select(QStringLiteral("beta"));
        QCOMPARE(m->lblStatus->text(), QString());
    }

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
        start(Manager::Systemd, 400);
        select(QStringLiteral("beta"));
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
        QCOMPARE(m->lblStatus->text(), QString());
        QVERIFY(!m->SCommand2->isEnabled());
        QVERIFY(!m->SCommand3->isEnabled());
        QCOMPARE(m->lblDescription->text(), QStringLiteral("Alpha service"));
        m->SCommand2->setEnabled(true);
        m->SCommand2->click();
        QCOMPARE(m->lblStatus->text(), QStringLiteral("已启动"));
        // One state read and one start, each bounded by the manager's time limit.
        QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
    }
};

QTEST_MAIN(tst_services)
#include "tst_services.moc"
