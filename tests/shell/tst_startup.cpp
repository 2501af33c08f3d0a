// Start-up: one instance only, the splash and the main window, the exit switch.

#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "shell/frmSplash.h"
#include "shell/modReg.h"
#include "shell/msgbox.h"
#include "shell/registrynotice.h"
#include "support/fakeplatform.h"
#include "support/testhelpers.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QGroupBox>
#include <QLabel>
#include <QLockFile>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QPainter>
#include <QProcess>
#include <QProxyStyle>
#include <QTemporaryFile>
#include <QtTest>

#include <csignal>
#include <sqlite3.h>
#include <sys/stat.h>
#include <cstdio>
#include <unistd.h>

using namespace platform;

namespace {

// The style of the widgets it is set on, noting each text they draw, with the font drawn in.
class TextRecorder : public QProxyStyle {
public:
    struct Drawn {
        QString text;
        QFont font;
        QRect rect;
    };
    mutable QList<Drawn> drawn;

    void drawItemText(QPainter* p, const QRect& r, int flags, const QPalette& pal, bool enabled,
                      const QString& text, QPalette::ColorRole role) const override
    {
        drawn << Drawn{text, p->font(), r};
        QProxyStyle::drawItemText(p, r, flags, pal, enabled, text, role);
    }
};

}  // namespace

class tst_startup : public QObject {
    Q_OBJECT
    std::unique_ptr<TestPlatform> tp;
    std::unique_ptr<AppContext> ctx;
    QList<MsgBoxRequest> boxes;
    QList<int> exits;

    // `prepare` runs before the registry store opens its file.
    void makeContext(const std::function<void(const QString& registryPath)>& prepare = {})
    {
        tp = std::make_unique<TestPlatform>();
        if (prepare)
            prepare(tp->registryPath());
        ctx = std::make_unique<AppContext>(tp->make(), tp->appPath());
        ctx->instanceLockPath = tp->dir.filePath(QStringLiteral("sorvanta.lock"));
        boxes.clear();
        exits.clear();
        ctx->msgBoxAnswerer = [this](const MsgBoxRequest& r) {
            boxes << r;
            return int(vbOK);
        };
        // Like the real end of the process, no tick of the exit switch follows.
        ctx->endProcess = [this](int code) {
            exits << code;
            if (ctx->m_frmSplash)
                ctx->m_frmSplash->tmrEnd->stop();
        };
    }

private slots:
    void init() { makeContext(); }
    void cleanup()
    {
        ctx.reset();
        tp.reset();
    }

    void secondStartIsRefused()
    {
        QLockFile running(ctx->instanceLockPath);
        QVERIFY(running.tryLock(0));
        frmSplash* splash = ctx->splashForm();
        QVERIFY(splash->refusedSecondInstance());
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].prompt, QStringLiteral("防火墙已经开启,请不要重复打开！"));
        QCOMPARE(boxes[0].style, int(vbExclamation));
        QCOMPARE(boxes[0].title, QStringLiteral("SorvantaV3.1"));
        QCOMPARE(exits, QList<int>{0});
        QVERIFY(!ctx->hasMainForm());  // nothing else is created
        // The running instance keeps its lock.
        QVERIFY(running.isLocked());
    }

    // A registry file that cannot be read as the store stops the start before anything else:
    // one critical box names the file, what is wrong and how to recover; the program ends
    // with status 1, and the file is as it was, with nothing made beside it.
    void damagedRegistryStopsTheStart_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("said");
        QTest::addColumn<bool>("recover");  // whether sqlite3 .recover is offered
        QTest::newRow("first 4 KB random") << "random" << "它不是 SQLite 数据库" << true;
        QTest::newRow("cut in half") << "cut" << "文件已损坏" << true;
        QTest::newRow("SQLite file of another schema") << "other" << "它是另一种表结构的 SQLite 数据库 (其中的表: hosts, notes)" << false;
        QTest::newRow("link to /dev/zero") << "zero" << "它不是普通文件, 而是设备" << false;
        QTest::newRow("folder") << "folder" << "它不是普通文件, 而是文件夹" << false;
        QTest::newRow("FIFO") << "fifo" << "它不是普通文件, 而是管道 (FIFO)" << false;
    }
    void damagedRegistryStopsTheStart()
    {
        QFETCH(QString, how);
        QFETCH(QString, said);
        QFETCH(bool, recover);
        QByteArray before;
        makeContext([&](const QString& path) {
            const QByteArray native = QFile::encodeName(path);
            if (how == "random" || how == "cut") {
                before = makeRegistryFile(path, 300);
                if (how == "random") {
                    for (int i = 0; i < 4096; ++i)
                        before[i] = char((i * 7919 + 13) & 0xFF);
                } else {
                    before.truncate(before.size() / 2);
                }
                QVERIFY(writeTestFile(path, before));
            } else if (how == "other") {
                sqlite3* db = nullptr;
                QCOMPARE(sqlite3_open(native.constData(), &db), SQLITE_OK);
                QCOMPARE(sqlite3_exec(db, "CREATE TABLE hosts (name TEXT); CREATE TABLE notes (text TEXT);"
                                          "INSERT INTO hosts VALUES ('a');", nullptr, nullptr, nullptr), SQLITE_OK);
                sqlite3_close(db);
                QFile f(path);
                QVERIFY(f.open(QIODevice::ReadOnly));
                before = f.readAll();
            } else if (how == "zero") {
                QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
            } else if (how == "folder") {
                QVERIFY(QDir().mkdir(path));
            } else {
                QCOMPARE(::mkfifo(native.constData(), 0600), 0);
            }
        });
        const QString path = tp->registryPath();
        frmSplash* splash = ctx->splashForm();
        QVERIFY(splash->refusedDamagedRegistry());
        QCOMPARE(exits, QList<int>{1});
        QVERIFY(!ctx->hasMainForm());
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].style, int(vbOKOnly | vbCritical));
        QVERIFY2(boxes[0].prompt.startsWith(QStringLiteral("无法读取注册表文件 %1: %2").arg(path, said)),
                 qPrintable(boxes[0].prompt));
        QCOMPARE(boxes[0].prompt.contains(QStringLiteral("sqlite3 %1 .recover").arg(path)), recover);
        QVERIFY(boxes[0].prompt.contains(QStringLiteral("移到别处")));

        const QFileInfo after(path);
        if (!before.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), before);
        }
        QVERIFY(how != "zero" || after.symLinkTarget() == QStringLiteral("/dev/zero"));
        QVERIFY(how != "folder" || QDir(path).isEmpty());
        QVERIFY(how != "fifo" || (!after.isFile() && !after.isDir() && after.exists()));
        for (const char* side : {"-wal", "-shm", "-journal"})
            QVERIFY2(!QFileInfo::exists(path + QLatin1String(side)), side);
    }

    // Starts a copy over `registry` and `folder` as the program starts; true when it was
    // refused as a second one.
    static bool refused(const QString& registry, const QString& folder, QString* err = nullptr)
    {
        Platform p = TestPlatform().make();
        p.registry = std::make_unique<SqliteRegistry>(registry);
        AppContext other(std::move(p), folder);
        other.lockRegistry = true;
        other.lockProgramFolder = true;
        other.msgBoxAnswerer = [](const MsgBoxRequest&) { return int(vbOK); };
        other.endProcess = [](int) {};
        bool r = false;
        const QString said = stderrOf([&] { r = other.splashForm()->refusedSecondInstance(); });
        if (err)
            *err = said;
        return r;
    }

    // A lock that cannot be made lets the program start, and it says so; only a running
    // copy refuses the start.
    void unmadeLockStarts_data()
    {
        QTest::addColumn<QString>("registry");
        QTest::addColumn<bool>("folderOk");
        QTest::newRow("registry missing") << "missing/registry.db" << true;
        QTest::newRow("registry under a regular file") << "plain/registry.db" << true;
        QTest::newRow("folder missing too") << "missing/registry.db" << false;
    }
    void unmadeLockStarts()
    {
        QFETCH(QString, registry);
        QFETCH(bool, folderOk);
        QFile plain(tp->dir.filePath("plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        const QString folder = folderOk ? tp->appPath() : tp->dir.filePath("gone/");
        ctx = std::make_unique<AppContext>(tp->make(), folder);
        ctx->instanceLockPath = tp->dir.filePath(registry);
        ctx->lockProgramFolder = true;
        ctx->msgBoxAnswerer = [this](const MsgBoxRequest& r) {
            boxes << r;
            return int(vbOK);
        };
        ctx->endProcess = [this](int code) { exits << code; };
        frmSplash* splash = nullptr;
        const QString err = stderrOf([&] { splash = ctx->splashForm(); });
        QVERIFY(!splash->refusedSecondInstance());
        QVERIFY(boxes.isEmpty());
        QVERIFY(exits.isEmpty());
        QVERIFY(ctx->mainForm()->isVisible());
        QVERIFY2(err.contains(QStringLiteral("cannot lock")), qPrintable(err));
        QVERIFY(err.contains(QString(registry).section('/', -1)));
        QCOMPARE(err.count(QStringLiteral("cannot lock")), folderOk ? 1 : 2);
    }

    // The lock lives in the kernel: another process holding it refuses the start, its death
    // (kill -9) frees it, and nothing lies on disk that could be deleted to get past it.
    void lockHeldByAnotherProcess()
    {
        const QString reg = tp->registryPath();
        QProcess holder;
        // It waits for the lock rather than giving up: the test's own tries below hold it for a
        // moment each, and a slow start of flock(1) may meet one of them.
        holder.start(QStringLiteral("flock"), {QStringLiteral("--no-fork"), reg, QStringLiteral("sleep"), QStringLiteral("60")});
        if (!holder.waitForStarted())
            QSKIP("flock(1) is not installed");
        // Wait until it holds the lock.
        QTRY_VERIFY_WITH_TIMEOUT(refused(reg, tp->dir.filePath("other/")), 20000);
        QVERIFY(boxes.isEmpty());
        ::kill(pid_t(holder.processId()), SIGKILL);
        holder.waitForFinished();
        QString err;
        QVERIFY(!refused(reg, tp->dir.filePath("other/"), &err));
        QVERIFY(!err.contains(reg));
    }

    // Two copies must share neither the registry file nor the program's folder with its log.
    void runningCopyHoldsRegistryAndFolder()
    {
        QTemporaryDir otherDir;
        const QString otherFolder = otherDir.path() + QLatin1Char('/');
        const QString otherReg = otherDir.filePath("registry.db");
        QFile(otherReg).open(QIODevice::WriteOnly);
        ctx->lockProgramFolder = true;
        ctx->lockRegistry = true;
        ctx->instanceLockPath.clear();
        QVERIFY(!ctx->splashForm()->refusedSecondInstance());
        QVERIFY(refused(otherReg, tp->appPath()));          // same folder and log
        QVERIFY(refused(tp->registryPath(), otherFolder));  // same registry
        QString err;
        QVERIFY(!refused(otherReg, otherFolder, &err));     // nothing shared
        QVERIFY2(err.isEmpty(), qPrintable(err));
    }

    // The lock follows the registry file: one deleted under a running copy is made again,
    // locked before it is used, so a copy started later over it from another folder is
    // refused, and the running copy goes on storing in it.
    void lockFollowsARecreatedRegistry()
    {
        ctx->lockProgramFolder = true;
        ctx->lockRegistry = true;
        ctx->instanceLockPath.clear();
        QVERIFY(!ctx->splashForm()->refusedSecondInstance());
        const QString reg = tp->registryPath();
        QVERIFY(QFile::remove(reg));
        // The connection poll notices the loss and makes the file again.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(reg), 10000);
        QTemporaryDir otherDir;
        QVERIFY(refused(reg, otherDir.path() + QLatin1Char('/')));
        QVERIFY(SaveRegString(ctx->registry(), HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("203.0.113.9"),
                              QStringLiteral("1")));
        SqliteRegistry look(reg);
        QCOMPARE(GetRegString(look, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("203.0.113.9")), QStringLiteral("1"));
    }

    // Another copy got the new file first (it was deleted, and that copy started meanwhile):
    // the running copy says so and writes nothing into it; its writes are kept, read back,
    // and stored once that copy has ended.
    void aRegistryTakenByAnotherCopyIsNotShared()
    {
        const QString reg = tp->dir.filePath(QStringLiteral("taken.db"));
        SqliteRegistry running(reg);
        qint64 now = 0;
        running.setClock([&now] { return now; });
        QCOMPARE(running.lockFile(nullptr), KernelLock::Result::Acquired);
        QVERIFY(SaveRegString(running, HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("seclvl"), QStringLiteral("1")));
        QVERIFY(QFile::remove(reg));
        auto other = std::make_unique<KernelLock>();
        QCOMPARE(other->acquire(reg), KernelLock::Result::Acquired);

        bool stored = true;
        const QString err = stderrOf([&] {
            stored = SaveRegString(running, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("203.0.113.9"),
                                   QStringLiteral("1"));
            running.poll();
        });
        QVERIFY(!stored);
        QVERIFY(running.heldElsewhere());
        QVERIFY2(err.contains(QStringLiteral("another running copy holds the registry file")), qPrintable(err));
        QVERIFY(err.contains(QStringLiteral("taken.db")));
        QCOMPARE(QFileInfo(reg).size(), 0);  // not a byte written into the other copy's file
        QCOMPARE(GetRegString(running, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("203.0.113.9")), QStringLiteral("1"));

        other.reset();
        running.poll();  // no retry is due yet
        QVERIFY(running.hasPendingWrites());
        now += SqliteRegistry::kRetryMs;
        running.poll();
        QVERIFY(!running.hasPendingWrites());
        QVERIFY(!running.heldElsewhere());
        SqliteRegistry look(reg);
        QCOMPARE(GetRegString(look, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("203.0.113.9")), QStringLiteral("1"));
        // And it holds this file now.
        KernelLock third;
        QCOMPARE(third.acquire(reg), KernelLock::Result::HeldElsewhere);
    }

    // A registry file in rollback-journal mode (as sqlite3 makes it) that another program
    // holds in a transaction across the start: the start waits for it, saying so, with the
    // window's thread free; then the file's own rules and level act, and no default was
    // written over them.
    void aRegistryHeldAtTheStartIsWaitedFor()
    {
        sqlite3* holder = nullptr;
        makeContext([&](const QString& path) {
            QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &holder), SQLITE_OK);
            const char* sql =
                "CREATE TABLE keys (root TEXT NOT NULL, path TEXT NOT NULL COLLATE NOCASE, PRIMARY KEY (root, path));"
                "CREATE TABLE vals (root TEXT NOT NULL, path TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL COLLATE NOCASE,"
                "                   type INTEGER NOT NULL, data BLOB, PRIMARY KEY (root, path, name));"
                "INSERT INTO keys VALUES ('HKLM','SOFTWARE'),('HKLM','SOFTWARE\\Ombrix'),('HKLM','SOFTWARE\\Ombrix\\Quendal'),"
                "  ('HKLM','SOFTWARE\\Ombrix\\Quendal\\options'),('HKLM','SOFTWARE\\Ombrix\\Quendal\\block'),"
                "  ('HKLM','SOFTWARE\\Ombrix\\Quendal\\block\\ip');"
                "INSERT INTO vals VALUES ('HKLM','SOFTWARE\\Ombrix\\Quendal\\options','seclvl',1,'1'),"
                "  ('HKLM','SOFTWARE\\Ombrix\\Quendal\\block\\ip','203.0.113.9',1,'1');"
                "BEGIN EXCLUSIVE;";
            QCOMPARE(sqlite3_exec(holder, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        });
        const auto blocked = mibRow(MIB_TCP_STATE_ESTAB, "10.0.0.2", 5000, "203.0.113.9", 80);
        tp->tcp->rows = {blocked};
        frmSplash* splash = ctx->splashForm();
        QVERIFY(!ctx->hasMainForm());
        QVERIFY(splash->isVisible());
        QCOMPARE(splash->Label1->text(), QStringLiteral("正在等待注册表文件 (另一个程序正在使用它)..."));
        QTest::qWait(600);
        QVERIFY(!ctx->hasMainForm());
        QVERIFY(tp->tcp->cuts.empty());

        QCOMPARE(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(holder);
        QTRY_VERIFY_WITH_TIMEOUT(ctx->hasMainForm() && !tp->tcp->cuts.empty(), 10000);
        QCOMPARE(tp->tcp->cuts[0], blocked);
        QVERIFY(!splash->isVisible());
        QVERIFY(boxes.isEmpty());
        QCOMPARE(GetRegString(ctx->registry(), HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("seclvl")), QStringLiteral("1"));
    }

    // A registry folder that has become read-only: the rules of the file act (a blocked
    // address is cut, an allowed one left alone), and a box says that nothing set now can be
    // stored.
    void aReadOnlyRegistryFolderStillActs()
    {
        std::unique_ptr<ReadOnlyFolder> ro;
        makeContext([&](const QString& path) {
            makeRegistryFile(path, 5);
            ro = std::make_unique<ReadOnlyFolder>(QFileInfo(path).absolutePath());
        });
        if (!ro->made())
            QSKIP("no way to make a folder read-only here");
        const auto blocked = mibRow(MIB_TCP_STATE_ESTAB, "10.0.0.2", 5000, "203.0.113.9", 80);
        const auto allowed = mibRow(MIB_TCP_STATE_ESTAB, "10.0.0.2", 5001, "198.51.100.7", 80);
        tp->tcp->rows = {blocked, allowed};
        QString err = stderrOf([&] { ctx->splashForm(); });
        QVERIFY(ctx->hasMainForm());
        QTRY_VERIFY_WITH_TIMEOUT(!tp->tcp->cuts.empty(), 10000);
        QCOMPARE(tp->tcp->cuts.size(), size_t(1));
        QCOMPARE(tp->tcp->cuts[0], blocked);
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.isEmpty(), 10000);
        QCOMPARE(boxes[0].prompt, RegistryNotice::readOnlyPrompt(tp->registryPath()));
        QVERIFY(ctx->registry().readOnly());
        ctx.reset();
        ro.reset();
    }

    void startShowsTheMainWindowWithTheTableRead()
    {
        tp->tcp->rows = {mibRow(MIB_TCP_STATE_ESTAB, "10.0.0.2", 5000, "203.0.113.1", 80)};
        frmSplash* splash = ctx->splashForm();
        QVERIFY(!splash->refusedSecondInstance());
        QVERIFY(boxes.isEmpty());
        QVERIFY(ctx->hasMainForm());
        frmMain* m = ctx->mainForm();
        QVERIFY(m->isVisible());
        QVERIFY(!splash->isVisible());
        QVERIFY(m->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(m->windowFlags() & Qt::Tool);  // out of the task bar
        QCOMPARE(m->size(), QSize(10965 / 15, 7755 / 15));
        QCOMPARE(splash->size(), QSize(5340 / 15, 3990 / 15));
        QCOMPARE(m->connectionModel->rowCount(), 1);
        QVERIFY(m->tmrRefresh->isActive());
        QCOMPARE(m->SSTab1->currentIndex(), 0);
        QCOMPARE(m->SSTab1->geometry(), QRect(136, 112, 577, 361));
        // A second start in the same run is refused while this one runs.
        AppContext other(TestPlatform().make(), tp->appPath());
        other.instanceLockPath = ctx->instanceLockPath;
        QList<MsgBoxRequest> otherBoxes;
        other.msgBoxAnswerer = [&](const MsgBoxRequest& r) {
            otherBoxes << r;
            return int(vbOK);
        };
        other.endProcess = [](int) {};
        QVERIFY(other.splashForm()->refusedSecondInstance());
        QCOMPARE(otherBoxes.size(), 1);
        QVERIFY(m->isVisible());
    }

    void everyControlStandsWithItsCaption()
    {
        frmMain* m = ctx->mainForm();
        const QList<QPair<const char*, QString>> captions = {
            // The load of the options dialog puts the stored level (medium) into the caption.
            {"Frame1", "IP连接监视窗>>>目前的安全度为中>>>出口默认通过,入口均提示是否通过!"},
            {"Frame2", "功能选项"}, {"Frame8", "网络流量监视"},
            {"Frame10", "活动状态"}, {"Frame9", "进程监视窗"}, {"Frame5", "进程操作"},
            {"Frame7", "进程序优先度"}, {"Frame4", "流量监视"},
            {"Frame3", "系统端口连接安全监视记录-(点击相应端口将增加多一个进程特殊监视)"},
            {"Frame13", "服务列表"}, {"Frame11", "服务说明"}, {"Frame12", "服务状态"},
            {"Frame14", "系统日志"}, {"Frame16", "软件说明"},
            {"Command1", "开始监视"}, {"Command2", "停止监视"}, {"Command8", "刷新连接"},
            {"Command3", "显示所有连接"}, {"Command5", "安全设置"}, {"Command6", "IP拦截设置"},
            {"Command7", "日志操作"}, {"Command10", "详细进程信息"}, {"Command14", "█"},
            {"jcCommand1", "结束进程"}, {"jcCommand4", "强K进程"}, {"jcCommand2", "刷新"},
            {"jcCommand8", "实时"}, {"jcCommand6", "高"}, {"jcCommand7", "高于标准"},
            {"jcCommand9", "标准"}, {"jcCommand10", "低与标准"}, {"jcCommand11", "低"},
            {"SCommand1", "获取服务列表"}, {"SCommand2", "启用服务"}, {"SCommand3", "禁用服务"},
            {"Label15", "获取IP中..."},
        };
        for (const auto& [name, caption] : captions) {
            QObject* o = m->findChild<QObject*>(QLatin1String(name));
            QVERIFY2(o, name);
            QString text;
            if (auto* g = qobject_cast<QGroupBox*>(o))
                text = g->title();
            else if (auto* b = qobject_cast<QAbstractButton*>(o))
                text = b->text();
            else if (auto* l = qobject_cast<QLabel*>(o))
                text = l->text();
            QCOMPARE(text, caption);
        }
        // Frame6's design caption stands until the load's first CPU sample replaces it.
        {
            frmMain fresh(*ctx);
            QCOMPARE(fresh.Frame6->title(), QStringLiteral("CPU使用率"));
        }
        const QStringList tabs = {"网络通信监视", "系统进程监视", "系统状态监视",
                                  "系统服务设置", "网络日志查看", "防火墙服务"};
        QCOMPARE(m->SSTab1->count(), 6);
        for (int i = 0; i < 6; ++i)
            QCOMPARE(m->SSTab1->tabText(i), tabs[i]);
        const QList<QPair<const char*, QString>> tips = {
            {"Image4", "IP规则设置"}, {"Image3", "防火墙升级服务"}, {"Image2", "网络帮助"}, {"Image1", "关闭"}};
        for (const auto& [name, tip] : tips)
            QCOMPARE(m->findChild<QWidget*>(QLatin1String(name))->toolTip(), tip);
        for (const char* name : {"ListView1", "ListView2", "List1", "lstServices", "PIC1", "ProgressBar1",
                                 "WebBrowser1", "lblDescription", "lblStatus", "lblServiceCount",
                                 "jcLabel1", "jcLabel2", "Label11", "Label12", "Label13", "Label14",
                                 "Label16", "Image5", "Text2", "Text3", "Text4", "Text5", "Text6",
                                 "Text7", "Text8", "Inet1", "Inet2", "Winsock1"})
            QVERIFY2(m->findChild<QObject*>(QLatin1String(name)), name);
        const QList<QPair<const char*, int>> timers = {
            {"tmrRefresh", 250}, {"Timer1", 1000}, {"Timer10", 1000}, {"Timer6", 30000},
            {"Timer8", 1000}, {"Timer2", 50}, {"Timer3", 100}, {"Timer4", 100}, {"Timer5", 500},
            {"Timer7", 500}, {"Timer11", 1000}, {"Timer9", 2000}, {"tmrUpdate", 1000},
            {"tmrReset", 2000}, {"jcTimer1", 200}, {"jcTimer2", 500}};
        for (const auto& [name, ms] : timers) {
            auto* t = m->findChild<QTimer*>(QLatin1String(name));
            QVERIFY2(t, name);
            QCOMPARE(t->interval(), ms);
        }
        QVERIFY(!m->Command3->isVisibleTo(m));
        QVERIFY(!m->Command3->isEnabled());
        QVERIFY(!m->Command1->isEnabled());
        QVERIFY(!m->findChild<QTimer*>(QStringLiteral("tmrUpdate"))->isActive());
    }

    // Each frame's caption, the longest of the security levels' included, is drawn whole inside
    // its frame: in a smaller font, or at worst cut after a whole character with "…", never
    // clipped by the frame's edge partway through a character.
    void everyFrameShowsItsCaptionWhole()
    {
        frmMain* m = ctx->mainForm();
        TextRecorder recorder;
        const QStringList levels = {
            QStringLiteral("IP连接监视窗>>>目前的安全度为高>>>任何网络连接均提示您是否通过!"),
            QStringLiteral("IP连接监视窗>>>目前的安全度为中>>>出口默认通过,入口均提示是否通过!"),
            QStringLiteral("IP连接监视窗>>>目前的安全度为低>>>所有网络连接均默认通过!危险度高!")};
        QList<QPair<QGroupBox*, QString>> shown;
        for (const QString& level : levels)
            shown << qMakePair(m->Frame1, level);
        for (QGroupBox* frame : m->findChildren<QGroupBox*>())
            shown << qMakePair(frame, frame->title());
        for (const auto& [frame, caption] : shown) {
            frame->setTitle(caption);
            frame->setStyle(&recorder);
            recorder.drawn.clear();
            frame->grab();
            frame->setStyle(nullptr);
            QVERIFY2(!recorder.drawn.isEmpty(), qPrintable(caption));
            const TextRecorder::Drawn& d = recorder.drawn.first();
            const int right = d.rect.left() + QFontMetrics(d.font).horizontalAdvance(d.text);
            QVERIFY2(right <= frame->width(),
                     qPrintable(QStringLiteral("%1: ends at %2 of %3").arg(caption).arg(right).arg(frame->width())));
            QVERIFY2(d.text == caption || (d.text.endsWith(QChar(0x2026)) && caption.startsWith(d.text.chopped(1))),
                     qPrintable(d.text));
        }
    }

    void exitSwitchEndsTheProcess()
    {
        frmSplash* splash = ctx->splashForm();
        QCOMPARE(splash->tmrEnd->interval(), 50);
        QVERIFY(!splash->tmrEnd->isActive());
        QVERIFY(exits.isEmpty());
        splash->tmrEnd->start();
        QTRY_COMPARE_WITH_TIMEOUT(exits, QList<int>{0}, 10000);
    }
};

QTEST_MAIN(tst_startup)
#include "tst_startup.moc"
