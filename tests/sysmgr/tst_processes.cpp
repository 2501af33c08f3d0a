// The process lists on a process table in memory: the main window's tab and the process
// window, their refresh and sweep, their commands and message boxes, and the helpers they use
// (sizes, paths, the INI reader, the description look-up, the trash, properties, folders).

#include "platform/desktop.h"
#include "platform/linux/linuxprocesstable.h"
#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "shell/msgbox.h"
#include "support/fakeplatform.h"
#include "sysmgr/Form1.h"
#include "sysmgr/processcommands.h"
#include "sysmgr/processengine.h"
#include "sysmgr/processtab.h"
#include "sysmgr/shellhelpers.h"

#include <QApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <sys/inotify.h>
#include <unistd.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// Tests the process lists of the main window's tab and of the process window against an in-memory
// process table, together with the helpers those lists use. Each test function, and each data row,
// gets a new TestPlatform and AppContext in init(). The context's box answerer records every
// MsgBoxRequest in boxes, then runs whileBoxOpen, so a test can change the table while a box
// waits, and returns answer. Tests call the refresh (jcTimer1_Timer) and sweep (jcTimer2_Timer)
// handlers directly and read rows back through column() and rowOf(). Trash tests point
// XDG_DATA_HOME at temporary folders; tests that need real processes or mounts skip without
// SORVANTA_SANDBOX or root.
extern char** environ;

using namespace platform;

// Stands in for the file manager on a private session bus and records what it is asked.
class FileManagerRecorder : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // The parent is the object registered on the bus; the adaptor's public slots are exported on
    // the parent's path under the interface named in Q_CLASSINFO.
    explicit FileManagerRecorder(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    // Every URI received, in order of arrival, across all calls; the properties test expects
    // exactly one file URL here.
    QStringList calls;
public slots:
    // Its name and arguments match the D-Bus method, so a call to ShowItemProperties on the
    // registered path reaches this slot.
    void ShowItemProperties(const QStringList& uris, const QString& startupId)
    {
        Q_UNUSED(startupId);
        calls << uris;
    }
};

// Registered with QDesktopServices::setUrlHandler for the "file" scheme, so a file URL the code
// asks the desktop to open comes to open() instead.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Each URL passed to open(), in order; an empty list means no folder or file was opened.
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

// The test object: QTEST_MAIN runs its private slots in declaration order, with init() before and
// cleanup() after each one, so every test starts from an empty table and no windows.
class tst_processes : public QObject {
    Q_OBJECT
    std::unique_ptr<TestPlatform> tp;
    // Built in init() from tp->make(); reset in cleanup() before tp, because procs points into tp
    // and the context was made from its platform.
    std::unique_ptr<AppContext> ctx;
    // Borrowed from tp, not owned; it becomes invalid when tp is reset and is taken again in each
    // init().
    FakeProcessTable* procs = nullptr;
    // Every box the code raised during the current test, in the order asked; cleared in init().
    QList<MsgBoxRequest> boxes;
    // The button returned for every box; init() sets it back to vbOK, and tests that take it from
    // data write this->answer because a local of the same name hides it.
    int answer = vbOK;
    std::function<void()> whileBoxOpen;  // what the timers do while a box is open
    // A member of the test object, so the files made in initTestCase() last for the whole run and
    // are shared by every test.
    QTemporaryDir files;                  // real files for the images
    // Set once in initTestCase(); bash and sshd name existing executable files, while gone names a
    // path where no file is ever made.
    QString bash, sshd, gone;

    // Makes the parent folders, writes a one-line shell script and leaves it readable, writable
    // and executable by the owner only; returns the full path under files.
    QString makeFile(const QString& relative)
    {
        const QString path = files.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("#!/bin/sh\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    // A main window with its process tab, loaded.
    frmMain* mainWindow() { return ctx->mainForm(); }
    // mainWindow() gives the loaded main window, so tests add processes to procs before their
    // first call here for the load to see them.
    ProcessListEngine* tab() { return mainWindow()->processTab->engine; }
    // Reads the texts in display order, so a comparison also checks the order of the rows, which
    // the sort tests rely on.
    QStringList column(QTreeWidget* list, int c)
    {
        QStringList out;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            out << list->topLevelItem(i)->text(c);
        return out;
    }
    // Matches the decimal pid against column 1 and returns the first such row, or nullptr when the
    // pid has no row.
    QTreeWidgetItem* rowOf(QTreeWidget* list, qint32 pid)
    {
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(1) == QString::number(pid))
                return list->topLevelItem(i);
        return nullptr;
    }
    // Clears the selection, then selects the pid's row if there is one; the current item is left
    // as it was, unlike choose().
    void select(QTreeWidget* list, qint32 pid)
    {
        list->clearSelection();
        if (QTreeWidgetItem* r = rowOf(list, pid))
            r->setSelected(true);
    }
    // As a click on the row does: it becomes the current row, and so the selected one.
    void choose(QTreeWidget* list, qint32 pid)
    {
        // With no row for the pid, rowOf gives nullptr, and the list is left with no current item.
        list->setCurrentItem(rowOf(list, pid));
    }
    // True only for an icon that is not null, renders at 16x16 and has every pixel fully
    // transparent; this tells a blank picture apart from no icon at all.
    static bool isClear(const QIcon& icon)
    {
        const QImage image = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) != 0)
                    return false;
        // Reached only when no pixel had ink; a null icon gives an empty pixmap, so the size check
        // makes it false.
        return !icon.isNull() && image.size() == QSize(16, 16);
    }
    // Creates or truncates the file; with the default empty content it leaves an empty file.
    static void writeFile(const QString& path, const QByteArray& content = {})
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // Puts a new file in the place of `path`, as `mv new path` does.
    static void replaceFile(const QString& path)
    {
        // The new file is made beside the old one, so the rename stays on one file system and puts
        // another file at the path while a process that runs the old one keeps it.
        const QString fresh = path + QStringLiteral(".new");
        writeFile(fresh, "new\n");
        QCOMPARE(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()), 0);
    }
    // Gives an empty array both for an empty file and for one that cannot be opened.
    static QByteArray contentOf(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Lists the Trash/files folder under a data home, hidden and system entries included, without
    // . and ..; an empty list when nothing was trashed or the folder is not there.
    static QStringList trashed(const QTemporaryDir& data)
    {
        return QDir(data.filePath(QStringLiteral("Trash/files"))).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // The stand-in whose main thread ends while its other threads run on (built beside the test).
    static QString mainThreadExits()
    {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/mainthreadexits");
    }
    // Waits for a real event (a slow machine gets its time).
    static bool waitFor(const std::function<bool()>& done)
    {
        // Polls every 10 ms for at most 20 seconds; QTest::qWait processes events between polls,
        // so queued signals and D-Bus replies are delivered meanwhile. Returns false on timeout.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            if (done())
                return true;
            QTest::qWait(10);
        }
        return false;
    }
    static bool waitForState(qint32 pid, char state)
    {
        // The command name in /proc/<pid>/stat sits in parentheses and may itself hold ')' or
        // spaces, so the state letter is found two characters past the last ')'. Example: "42 (a)
        // b) Z 1" has its last ')' before " Z", and the letter read is Z.
        return waitFor([&] {
            QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
            // While the process cannot be read, the wait just goes on.
            if (!f.open(QIODevice::ReadOnly))
                return false;
            const QByteArray line = f.readAll();
            const qsizetype close = line.lastIndexOf(')');
            return close >= 0 && close + 2 < line.size() && line[close + 2] == state;
        });
    }
    void answerBoxes()
    {
        // Runs synchronously inside the code's call to show a box: the request is recorded first,
        // then whileBoxOpen acts as the window's timers would during the wait, then the answer
        // goes back.
        ctx->msgBoxAnswerer = [this](const MsgBoxRequest& r) {
            boxes << r;
            if (whileBoxOpen)
                whileBoxOpen();
            return answer;
        };
        // Given a body that does nothing, so whatever the code passes to endProcess has no effect
        // while tests run.
        ctx->endProcess = [](int) {};
    }

private slots:
    // Runs once before every test; the three paths it sets are shared by all of them.
    void initTestCase()
    {
        QVERIFY(files.isValid());
        bash = makeFile(QStringLiteral("usr/bin/bash"));
        sshd = makeFile(QStringLiteral("usr/sbin/sshd"));
        gone = files.filePath(QStringLiteral("usr/bin/gone"));
    }
    // The order matters: the context is built from the new platform, procs is taken from that
    // platform, and the box answerer is installed on the new context.
    void init()
    {
        tp = std::make_unique<TestPlatform>();
        ctx = std::make_unique<AppContext>(tp->make(), tp->appPath());
        procs = tp->procs;
        boxes.clear();
        answer = vbOK;
        whileBoxOpen = nullptr;
        answerBoxes();
    }
    // The context goes first, since it was built from tp's platform.
    void cleanup()
    {
        ctx.reset();
        tp.reset();
    }

    // First: the session bus connection is made at its first use.
    void propertiesGoToTheFileManager()
    {
        // Each test that starts a bus needs dbus-daemon; without it this one is skipped.
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            QSKIP("dbus-daemon is not installed");
        QProcess bus;
        // A private session bus that stays in the foreground and prints its address on its first
        // line.
        bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--print-address")});
        // The address line is awaited before connecting; 20 seconds leave room for a slow machine.
        QVERIFY(bus.waitForReadyRead(20000));
        const QString address = QString::fromUtf8(bus.readLine()).trimmed();
        // The window's call goes over its own connection to that bus.
        QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("fm"));
        // The recorder's connection, named "fm", is separate from the one the window opens to the
        // same bus.
        QVERIFY(service.isConnected());
        QObject fmObject;
        auto* recorder = new FileManagerRecorder(&fmObject);
        // The adaptor's slot is reachable only once its parent object is registered at the file
        // manager's object path.
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fmObject));
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        // The address is set before anything in this process first uses the session bus, which is
        // why this test comes first.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

        // The process is added before the window is made, so the window's first load gives it a
        // row.
        procs->add(100, bash);
        Form1* f = ctx->processForm();
        select(f->List1, 100);
        // In the process window jcCommand4 is the properties command; its call to the file manager
        // goes out over D-Bus.
        f->jcCommand4->click();
        // The call arrives asynchronously, so QTRY keeps processing events until the recorded list
        // equals the one file URL or 20 seconds pass.
        QTRY_COMPARE_WITH_TIMEOUT(recorder->calls, QStringList{QUrl::fromLocalFile(bash).toString()}, 20000);
        // A call that reached the file manager raises no failure box.
        QVERIFY(boxes.isEmpty());
        // The named connection is dropped before the bus it uses is killed.
        QDBusConnection::disconnectFromBus(QStringLiteral("fm"));
        bus.kill();
        bus.waitForFinished();
    }

    // ---- the main window's list ------------------------------------------------------

    void loadAddsTheColumnsAndFillsTheList()
    {
        // Pid 1 counts towards the total of 3 in the count label but gets no row.
        procs->add(1, QString());  // no image: counted, no row
        procs->add(100, bash, 2560);
        procs->add(200, sshd, 3584);
        frmMain* m = mainWindow();
        QCOMPARE(m->List1->columnCount(), 3);
        const QTreeWidgetItem* h = m->List1->headerItem();
        QCOMPARE(h->text(0), QStringLiteral("进程名称"));
        QCOMPARE(h->text(1), QStringLiteral("PID"));
        QCOMPARE(h->text(2), QStringLiteral("内存(K)"));
        // The expected widths are integer quotients: 2300 / 15 gives 153 pixels and 1000 / 15
        // gives 66.
        QCOMPARE(m->List1->columnWidth(0), 2300 / 15);
        QCOMPARE(m->List1->columnWidth(1), 1000 / 15);
        QCOMPARE(column(m->List1, 0), (QStringList{"bash", "sshd"}));
        QCOMPARE(column(m->List1, 1), (QStringList{"100", "200"}));
        // Halves go to the even number: 2560 bytes are 2.5 K and show 2, 3584 bytes are 3.5 K and
        // show 4.
        QCOMPARE(column(m->List1, 2), (QStringList{"2", "4"}));  // 2560 and 3584 bytes
        QCOMPARE(m->jcLabel1->text(), QStringLiteral("总进程数：3"));
        // 2560 + 3584 = 6144 bytes, which FormatByteSize writes as 6.00 KB; Label11 shows the same
        // sum.
        QCOMPARE(m->jcLabel2->text(), QStringLiteral("物理内存占用:6.00 KB"));
        QCOMPARE(m->Label11->text(), QStringLiteral("内存:6.00 KB"));
        // As checked here, HaveItem gives the 1-based row of a pid: 2 for the second row, 0 for a
        // pid with no row.
        QCOMPARE(tab()->HaveItem(200), 2);
        QCOMPARE(tab()->HaveItem(1), 0);
        // The refresh runs every 200 ms and the sweep every 500 ms once the window has loaded.
        QVERIFY(m->jcTimer1->isActive());
        QCOMPARE(m->jcTimer1->interval(), 200);
        QVERIFY(m->jcTimer2->isActive());
        QCOMPARE(m->jcTimer2->interval(), 500);
    }

    void knownRowsFollowMemoryOnlyAndWriteOnlyChangedCells()
    {
        procs->add(100, bash, 8192);
        procs->add(101, sshd, 8192);
        frmMain* m = mainWindow();
        int changes = 0;
        // Every cell write emits dataChanged once, so changes counts written cells.
        connect(m->List1->model(), &QAbstractItemModel::dataChanged, this, [&] { ++changes; });
        // The table counts how often a process is opened, so the check below sees whether a
        // refresh opened a known row again.
        const int opens = procs->opens;
        m->processTab->jcTimer1_Timer();
        QCOMPARE(changes, 0);            // nothing changed, nothing written
        QCOMPARE(procs->opens, opens);   // known rows are not opened again
        // 1 << 20 bytes is 1048576, which shows as 1024 K.
        procs->find(100)->workingSet = 1 << 20;
        // The path of a known row changes in the table, yet its name cell keeps the first name.
        procs->find(100)->path = sshd;   // a known row keeps its name
        m->processTab->jcTimer1_Timer();
        // Only the memory cell of pid 100 is written; the other cells were equal and were left
        // alone.
        QCOMPARE(changes, 1);
        QCOMPARE(column(m->List1, 2), (QStringList{"1024", "8"}));
        QCOMPARE(column(m->List1, 0), (QStringList{"bash", "sshd"}));
        // 1048576 + 8192 = 1056768 bytes, 1.0078 MB, which FormatByteSize shows as 1.00 MB.
        QCOMPARE(m->jcLabel2->text(), QStringLiteral("物理内存占用:1.00 MB"));
    }

    void theSweepRemovesEndedProcessesAndTheRefreshNever()
    {
        procs->add(100, bash);
        procs->add(101, bash);
        procs->add(102, bash);
        frmMain* m = mainWindow();
        // A zombie still counts: after this and the removal below the count is 2, pids 100 and
        // 101.
        procs->find(101)->zombie = true;  // ended, not reaped
        procs->remove(102);               // gone
        m->processTab->jcTimer1_Timer();
        // A refresh never removes rows, even for a process that is gone.
        QCOMPARE(m->List1->topLevelItemCount(), 3);
        QCOMPARE(m->jcLabel1->text(), QStringLiteral("总进程数：2"));
        // Only the sweep drops the rows of the zombie and of the removed process.
        m->processTab->jcTimer2_Timer();
        QCOMPARE(column(m->List1, 1), QStringList{"100"});
        // A zombie is counted but gets no row again.
        m->processTab->jcTimer1_Timer();
        QCOMPARE(column(m->List1, 1), QStringList{"100"});
    }

    void aReusedIdIsAnotherProcess()
    {
        // The fourth argument is the start time; together with the pid it makes the ProcessId that
        // commands carry.
        procs->add(100, bash, 4096, 1000);
        frmMain* m = mainWindow();
        procs->remove(100);
        // The same pid with another start time is a new process.
        procs->add(100, sshd, 40960, 5000);
        // Until the sweep the old row stays, and shows nothing of the new process.
        m->processTab->jcTimer1_Timer();
        // The refresh does not take the new process's name or memory into the old row, whose start
        // time no longer matches.
        QCOMPARE(column(m->List1, 0), QStringList{"bash"});
        QCOMPARE(column(m->List1, 2), QStringList{"4"});
        m->processTab->jcTimer2_Timer();
        // The sweep removes the old row, and the next refresh adds a row for the new process:
        // 40960 bytes are 40 K.
        QCOMPARE(m->List1->topLevelItemCount(), 0);
        m->processTab->jcTimer1_Timer();
        QCOMPARE(column(m->List1, 0), QStringList{"sshd"});
        QCOMPARE(column(m->List1, 2), QStringList{"40"});
    }

    void rowNames_data()
    {
        // Each row gives an image path, whether the kernel reports it deleted, and the name
        // expected in column 0.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QString>("name");
        QTest::newRow("on disk") << QStringLiteral("bash") << false << QStringLiteral("bash");
        // A deleted image, or a path with no file, gives an empty name cell, though the row is
        // still there.
        QTest::newRow("deleted image") << QStringLiteral("bash") << true << QString();
        QTest::newRow("no such file") << QStringLiteral("gone") << false << QString();
        // A name longer than a file name can be: the look-up fails, the table's name stands.
        QTest::newRow("look-up fails") << QString(300, QLatin1Char('x')) << false
                                       << QString(300, QLatin1Char('x'));
    }
    void rowNames()
    {
        QFETCH(QString, path);
        QFETCH(bool, deleted);
        QFETCH(QString, name);
        // Only "bash" maps to the existing file; the other paths are made under files, where
        // nothing exists by those names.
        const QString full = path == QLatin1String("bash") ? bash : files.filePath(path);
        // add returns the table's entry by reference, so its fields can be set in place before the
        // window loads.
        procs->add(100, full).deleted = deleted;
        frmMain* m = mainWindow();
        QCOMPARE(column(m->List1, 0), QStringList{name});
        QCOMPARE(column(m->List1, 1), QStringList{"100"});
    }

    void oneIconPerPath()
    {
        // An empty text file gives a second kind of icon to compare against the executable's.
        const QString notes = files.filePath(QStringLiteral("notes.txt"));
        QFile f(notes);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        procs->add(100, bash);
        procs->add(101, bash);
        procs->add(102, gone);
        procs->add(103, notes);
        frmMain* m = mainWindow();
        // The icon cache holds one entry per path that has a picture: bash, shared by two rows,
        // and the text file; the missing file adds none.
        QCOMPARE(tab()->IM1().size(), 2);
        QVERIFY(tab()->IM1().contains(bash));
        QVERIFY(!rowOf(m->List1, 100)->icon(0).isNull());
        // Equal cache keys show both rows hold the same icon data, not two equal copies.
        QCOMPARE(rowOf(m->List1, 100)->icon(0).cacheKey(), rowOf(m->List1, 101)->icon(0).cacheKey());
        // A file that is gone has no picture, and its name starts where the others' do.
        QVERIFY(isClear(rowOf(m->List1, 102)->icon(0)));
        // A program has the theme's picture of an executable; a text file another one.
        const QImage program = rowOf(m->List1, 100)->icon(0).pixmap(16, 16).toImage();
        // The executable and the text file must not render the same picture.
        QVERIFY(program != rowOf(m->List1, 103)->icon(0).pixmap(16, 16).toImage());
        const QIcon executable = QIcon::fromTheme(QStringLiteral("application-x-executable"));
        // Without a theme icon for executables there is nothing to compare with, so the rest is
        // skipped.
        if (executable.isNull())
            QSKIP("no icon theme with a picture of an executable here");
        QCOMPARE(program, executable.pixmap(16, 16).toImage());
    }

    // A row's picture is that of the file its process runs: another file that has the path
    // now gives none.
    void theIconIsTheRunningFilesOwn_data()
    {
        // When false, the row's path names an existing text file while the process runs the file
        // that pid 101 runs.
        QTest::addColumn<bool>("deleted");
        QTest::newRow("deleted image, a text file at its path now") << true;
        QTest::newRow("another file at its path") << false;
    }
    void theIconIsTheRunningFilesOwn()
    {
        QFETCH(bool, deleted);
        const QString notes = files.filePath(QStringLiteral("replaced.txt"));
        writeFile(notes);
        // The identity of the file bash's row runs, kept to be given to pid 100.
        const FileId other = procs->add(101, bash).file;
        FakeProcessTable::Proc& p = procs->add(100, notes);
        p.deleted = deleted;
        if (!deleted)
            p.file = other;  // it runs the file that the other one runs
        frmMain* m = mainWindow();
        // In both cases row 100 gets a blank picture, and the text file at its path is never put
        // into the cache.
        QVERIFY(isClear(rowOf(m->List1, 100)->icon(0)));
        QVERIFY(!tab()->IM1().contains(notes));
        // A deleted image also leaves the name empty; a replaced one keeps its name.
        QVERIFY(!deleted || rowOf(m->List1, 100)->text(0).isEmpty());
        // Pid 101, which runs bash, still has its own picture.
        QVERIFY(!isClear(rowOf(m->List1, 101)->icon(0)));
    }

    void failuresAreSkipped()
    {
        // memoryFails makes the memory reading fail for pid 100: its cell stays empty and its
        // bytes are left out of the total, which is only 101's 8192.
        procs->add(100, bash, 4096).memoryFails = true;
        procs->add(101, bash, 8192);
        frmMain* m = mainWindow();
        QCOMPARE(column(m->List1, 2), (QStringList{"", "8"}));
        QCOMPARE(m->jcLabel2->text(), QStringLiteral("物理内存占用:8.00 KB"));
        // A table that cannot be read changes nothing.
        procs->snapshotFails = true;
        procs->remove(101);
        m->processTab->jcTimer1_Timer();
        QCOMPARE(m->List1->topLevelItemCount(), 2);
        QCOMPARE(m->jcLabel1->text(), QStringLiteral("总进程数：2"));
        QCOMPARE(m->Label11->text(), QStringLiteral("内存:8.00 KB"));
    }

    // ---- commands ----------------------------------------------------------------------

    void commandsWithoutSelectionDoNothing()
    {
        procs->add(100, bash);
        frmMain* m = mainWindow();
        const int snapshots = procs->snapshots;
        // End, kill and two priority buttons, clicked with no row selected.
        for (QPushButton* b : {m->jcCommand1, m->jcCommand4, m->jcCommand6, m->jcCommand11})
            b->click();
        QVERIFY(boxes.isEmpty());
        QVERIFY(procs->signals_.empty());
        QVERIFY(procs->prioritySets.empty());
        // No snapshot was taken, so no button refreshed the list either.
        QCOMPARE(procs->snapshots, snapshots);
    }

    void endAndKill_data()
    {
        // kill picks jcCommand4 over jcCommand1; answer is what the confirmation box returns.
        QTest::addColumn<bool>("kill");
        QTest::addColumn<int>("answer");
        QTest::newRow("end ok") << false << int(vbOK);
        QTest::newRow("end cancel") << false << int(vbCancel);
        QTest::newRow("kill ok") << true << int(vbOK);
        QTest::newRow("kill cancel") << true << int(vbCancel);
    }
    void endAndKill()
    {
        QFETCH(bool, kill);
        QFETCH(int, answer);
        this->answer = answer;
        procs->add(100, bash, 4096, 77);
        frmMain* m = mainWindow();
        select(m->List1, 100);
        // The table counts snapshots, so the checks below see whether the command refreshed the
        // list.
        const int snapshots = procs->snapshots;
        (kill ? m->jcCommand4 : m->jcCommand1)->click();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].prompt, kill ? QStringLiteral("确定要强制K掉这个进程吗进程 bash 吗？")
                                       : QStringLiteral("确定要结束进程 bash 吗？"));
        // Both commands ask with OK and Cancel and an exclamation icon, under the same title.
        QCOMPARE(boxes[0].style, int(vbOKCancel | vbExclamation));
        QCOMPARE(boxes[0].title, QStringLiteral("SorvantaV3.1"));
        if (answer == vbCancel) {
            QVERIFY(procs->signals_.empty());
            // Cancel sends no signal and takes no snapshot.
            QCOMPARE(procs->snapshots, snapshots);  // no refresh either
            return;
        }
        QCOMPARE(procs->signals_.size(), size_t(1));
        // The signal carries the pid and the start time, 77, so it reaches only the process the
        // row was made for.
        QCOMPARE(procs->signals_[0].id, (ProcessId{100, 77}));
        QCOMPARE(procs->signals_[0].force, kill);
        // After the signal the list is refreshed once.
        QCOMPARE(procs->snapshots, snapshots + 1);
        // The row leaves at the next sweep.
        m->processTab->jcTimer2_Timer();
        QCOMPARE(m->List1->topLevelItemCount(), 0);
    }

    void aRowThatLeavesWhileTheBoxIsOpenEndsNothing_data()
    {
        QTest::addColumn<bool>("reused");
        QTest::newRow("ended on its own") << false;
        QTest::newRow("id taken by another process") << true;
    }
    void aRowThatLeavesWhileTheBoxIsOpenEndsNothing()
    {
        QFETCH(bool, reused);
        procs->add(100, bash, 4096, 1000);
        frmMain* m = mainWindow();
        select(m->List1, 100);
        // While the box waits, the process ends (or its pid is taken by another) and the sweep and
        // refresh run, as the window's timers would.
        whileBoxOpen = [&] {
            procs->remove(100);
            if (reused)
                procs->add(100, sshd, 4096, 9000);
            m->processTab->jcTimer2_Timer();
            m->processTab->jcTimer1_Timer();
        };
        const int snapshots = procs->snapshots;
        m->jcCommand1->click();
        // The row's process, pid 100 with start time 1000, no longer exists when OK comes back, so
        // nothing is ended.
        QVERIFY(procs->signals_.empty());
        QCOMPARE(procs->snapshots, snapshots + 2);  // the timer's and the handler's refresh
        whileBoxOpen = nullptr;
        // After the sweep, a reused pid has a new row of its own; without reuse there is no row,
        // nothing is selected, and the kill does nothing.
        select(m->List1, 100);
        m->jcCommand4->click();  // the new process, shown in its own row, is the one asked for
        QCOMPARE(procs->signals_.size(), size_t(reused ? 1 : 0));
    }

    // The chosen row leaves the list, before a command is pressed or while its box is open:
    // no row takes its place, and no command reaches a process nobody chose (a neighbour, or
    // a new process with its id).
    void aChosenRowThatLeavesLeavesNothingChosen_data()
    {
        // window picks the process window over the main tab; whileAsking makes the row leave
        // during the confirmation box instead of before the click.
        QTest::addColumn<bool>("window");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("whileAsking");
        const char* mainButtons[] = {"jcCommand1", "jcCommand4", "jcCommand8", "jcCommand6",
                                     "jcCommand7", "jcCommand9", "jcCommand10", "jcCommand11"};
        for (const char* b : mainButtons)
            QTest::addRow("main tab, %s", b) << false << QString::fromLatin1(b) << false;
        // The process window's five commands that act on the selected row.
        const char* windowButtons[] = {"jcCommand1", "Command1", "jcCommand3", "jcCommand4", "jcCommand5"};
        for (const char* b : windowButtons)
            QTest::addRow("process window, %s", b) << true << QString::fromLatin1(b) << false;
        // Only the commands that show a box before acting are tried with the row leaving while
        // asking.
        for (const char* b : {"jcCommand1", "jcCommand4"})
            QTest::addRow("main tab, %s, while asking", b) << false << QString::fromLatin1(b) << true;
        for (const char* b : {"jcCommand1", "Command1", "jcCommand3"})
            QTest::addRow("process window, %s, while asking", b) << true << QString::fromLatin1(b) << true;
    }
    void aChosenRowThatLeavesLeavesNothingChosen()
    {
        QFETCH(bool, window);
        QFETCH(QString, button);
        QFETCH(bool, whileAsking);
        // A private data home keeps anything trashed here out of the user's trash; the guard
        // unsets it however the test ends.
        QTemporaryDir data;
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        const auto unset = qScopeGuard([] { qunsetenv("XDG_DATA_HOME"); });
        // Three rows in a line, so a wrong choice after the middle row leaves would land on a
        // neighbour.
        const QString above = makeFile(QStringLiteral("near/above"));
        const QString victim = makeFile(QStringLiteral("near/victim"));
        const QString below = makeFile(QStringLiteral("near/below"));
        procs->add(100, above, 4096, 1);
        procs->add(101, victim, 4096, 2);
        procs->add(102, below, 4096, 3);
        QTreeWidget* list = nullptr;
        QWidget* owner = nullptr;
        std::function<void()> refresh, sweep;
        // refresh and sweep call the timer handlers of whichever list is tested.
        if (window) {
            Form1* f = ctx->processForm();
            list = f->List1;
            owner = f;
            refresh = [f] { f->jcTimer1_Timer(); };
            sweep = [f] { f->jcTimer2_Timer(); };
        } else {
            frmMain* m = mainWindow();
            list = m->List1;
            owner = m;
            refresh = [m] { m->processTab->jcTimer1_Timer(); };
            sweep = [m] { m->processTab->jcTimer2_Timer(); };
        }
        // Buttons are found by object name, the names given in the data rows.
        auto* b = owner->findChild<QPushButton*>(button);
        QVERIFY(b);
        UrlRecorder recorder;
        // Catches any folder the commands would open; the guard unregisters the handler even on an
        // early return.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        const auto unhandle = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });

        choose(list, 101);
        // choose() makes the row both current and selected.
        QCOMPARE(list->selectedItems(), QList<QTreeWidgetItem*>{rowOf(list, 101)});
        // It ends; a new process takes its id and gets a row of its own.
        const auto leave = [&] {
            procs->remove(101);
            procs->add(101, victim, 4096, 9);
            sweep();
            refresh();
        };
        if (whileAsking)
            whileBoxOpen = leave;
        else
            leave();
        b->click();
        // A box appears only when the row leaves while asking; otherwise nothing is chosen when
        // the button is pressed.
        QCOMPARE(boxes.size(), whileAsking ? 1 : 0);
        // The new row for pid 101 is in the list, yet neither it nor any neighbour is selected or
        // current.
        QCOMPARE(list->topLevelItemCount(), 3);
        QVERIFY(list->selectedItems().isEmpty());
        QVERIFY(!list->currentIndex().isValid());
        QVERIFY(procs->signals_.empty());
        QVERIFY(procs->prioritySets.empty());
        QVERIFY(recorder.urls.isEmpty());
        // No command moved any of the three files.
        for (const QString& file : {above, victim, below})
            QVERIFY(QFile::exists(file));
        QVERIFY(trashed(data).isEmpty());

        // With nothing chosen, a second press does nothing at all.
        whileBoxOpen = nullptr;
        // Pressed again with nothing chosen and no change pending, no box, signal, priority call
        // or URL follows.
        b->click();
        QCOMPARE(boxes.size(), whileAsking ? 1 : 0);
        QVERIFY(procs->signals_.empty());
        QVERIFY(procs->prioritySets.empty());
        QVERIFY(recorder.urls.isEmpty());
    }

    void priorityButtons_data()
    {
        QTest::addColumn<QString>("button");
        // cls is the priority class value the button is expected to store in the table entry.
        QTest::addColumn<quint32>("cls");
        QTest::newRow("实时") << "jcCommand8" << quint32(0x100);
        QTest::newRow("高") << "jcCommand6" << quint32(0x80);
        QTest::newRow("高于标准") << "jcCommand7" << quint32(0x8000);
        QTest::newRow("标准") << "jcCommand9" << quint32(0x20);
        QTest::newRow("低与标准") << "jcCommand10" << quint32(0x4000);
        QTest::newRow("低") << "jcCommand11" << quint32(0x40);
    }
    void priorityButtons()
    {
        QFETCH(QString, button);
        QFETCH(quint32, cls);
        procs->add(100, bash, 4096, 5);
        // priorityFails makes setting the priority of pid 101 fail, which raises the error box
        // below.
        procs->add(101, sshd, 4096, 6).priorityFails = true;
        frmMain* m = mainWindow();
        auto* b = m->findChild<QPushButton*>(button);
        QVERIFY(b);
        select(m->List1, 100);
        const int snapshots = procs->snapshots;
        b->click();
        QVERIFY(boxes.isEmpty());
        // The table entry now holds the class the button sets.
        QCOMPARE(procs->find(100)->priority, cls);
        // Setting a priority takes no snapshot.
        QCOMPARE(procs->snapshots, snapshots);
        select(m->List1, 101);
        b->click();
        QCOMPARE(boxes.size(), 1);
        // A failure raises one critical box that names the process.
        QCOMPARE(boxes[0].prompt, QStringLiteral("无法为进程 sshd 设置优先级。"));
        QCOMPARE(boxes[0].style, int(vbCritical));
        // The failed attempt is still recorded, with pid 101 and its start time 6.
        QCOMPARE(procs->prioritySets.back().first, (ProcessId{101, 6}));
    }

    void columnSortComparesTexts()
    {
        procs->add(20, sshd);
        procs->add(100, bash);
        procs->add(3, bash);
        frmMain* m = mainWindow();
        // The sort state lives in ProcessCommands; the list starts unsorted.
        ProcessCommands* c = m->processTab->commands;
        QVERIFY(!c->sorted());
        // The first click on the name sorts descending: the name is already the sort column.
        c->ColumnClick(0);
        QCOMPARE(column(m->List1, 0), (QStringList{"sshd", "bash", "bash"}));
        c->ColumnClick(1);
        // Texts compare as strings: "100" < "20" < "3", so a first click on a new column sorts
        // ascending and gives this order.
        QCOMPARE(column(m->List1, 1), (QStringList{"100", "20", "3"}));
        // A second click on the same column turns to descending: "3", "20", "100".
        c->ColumnClick(1);
        QCOMPARE(column(m->List1, 1), (QStringList{"3", "20", "100"}));
        // New rows go to their place.
        procs->add(25, bash);
        m->processTab->jcTimer1_Timer();
        // A new row goes where its text belongs in the descending order: "3" > "25" > "20" >
        // "100".
        QCOMPARE(column(m->List1, 1), (QStringList{"3", "25", "20", "100"}));
        // The header's click is the same handler.
        m->List1->header()->sectionClicked(2);
        QCOMPARE(c->sortKey(), 2);
        QCOMPARE(c->sortOrder(), Qt::AscendingOrder);
    }

    void refreshButtonRefreshes()
    {
        frmMain* m = mainWindow();
        procs->add(100, bash);
        // jcCommand2 refreshes at once, so a process added after the load gets its row without a
        // timer.
        m->jcCommand2->click();
        QCOMPARE(column(m->List1, 1), QStringList{"100"});
    }

    // ---- the process window --------------------------------------------------------------

    void processWindowRows()
    {
        // The description file is copied into the application folder, where the window reads it.
        QFile::copy(QStringLiteral(SORVANTA_DATA "/VIDAR.dll"), tp->appPath() + "VIDAR.dll");
        procs->add(100, QStringLiteral("/usr/bin/bash"), 4096);
        // Priorities are set on the table entries; the priority column shows them by name.
        procs->add(101, QStringLiteral("/usr/sbin/sshd"), 8192).priority = BELOW_NORMAL_PRIORITY_CLASS;
        procs->add(102, bash, 4096).priority = ABOVE_NORMAL_PRIORITY_CLASS;
        // A process with no image counts (4 in the label) but gets no row, so the list holds 3.
        procs->add(103, QString());
        frmMain* m = mainWindow();
        // Command10 opens the process window.
        m->Command10->click();
        Form1* f = ctx->processForm();
        QVERIFY(f->isVisible());
        QCOMPARE(f->windowTitle(), QStringLiteral("进程管理"));
        QCOMPARE(f->size(), QSize(608, 402));
        QCOMPARE(f->List1->columnCount(), 8);
        QStringList headers;
        for (int c = 0; c < 8; ++c)
            headers << f->List1->headerItem()->text(c);
        QCOMPARE(headers, (QStringList{"进程名称", "PID", "内存(K)", "种类", "级别", "优先", "进程路径", "备注"}));
        QCOMPARE(f->List1->headerItem()->textAlignment(2) & Qt::AlignRight, int(Qt::AlignRight));
        QCOMPARE(f->jcLabel1->text(), QStringLiteral("进程数：4"));
        // Kind and level come from the description file for the two system paths; the path under
        // files has no entry, so its cells are empty.
        QCOMPARE(column(f->List1, 3), (QStringList{"系统", "系统", ""}));
        QCOMPARE(column(f->List1, 4), (QStringList{"04", "02", ""}));
        QCOMPARE(column(f->List1, 5), (QStringList{"标准", "较低", "较高"}));
        QCOMPARE(column(f->List1, 6), (QStringList{"/usr/bin/bash", "/usr/sbin/sshd", bash}));
        QCOMPARE(column(f->List1, 7)[1], QStringLiteral("OpenSSH 远程登录服务"));
        // A known row follows its priority; the count shows only when it changes.
        procs->find(100)->priority = IDLE_PRIORITY_CLASS;
        f->jcLabel1->setText(QStringLiteral("x"));
        f->jcTimer1_Timer();
        QCOMPARE(column(f->List1, 5)[0], QStringLiteral("低"));
        // The count label is written only when the count changes, so the text set by hand stays.
        QCOMPARE(f->jcLabel1->text(), QStringLiteral("x"));
        // A click on a row shows its remark.
        f->List1_ItemClick(rowOf(f->List1, 101));
        QCOMPARE(f->Label1->text(), QStringLiteral("OpenSSH 远程登录服务"));
        f->List1_ItemClick(rowOf(f->List1, 102));
        QCOMPARE(f->Label1->text(), QString());
        // A second click shows the same window; closed, it is discarded and starts afresh.
        m->Command10->click();
        QCOMPARE(ctx->processForm(), f);
        QPointer<Form1> old(f);
        f->close();
        // Closing the window deletes it later, so deferred deletes are processed before the
        // QPointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(old.isNull());
        // A new window loads afresh: the count label is written and LastProcessCount is 4 again.
        Form1* again = ctx->processForm();
        QCOMPARE(again->jcLabel1->text(), QStringLiteral("进程数：4"));
        QCOMPARE(again->engine->LastProcessCount, 4);
    }

    // The description file is read once for a list of many rows, not once a row (a large one
    // would hold the window for each), and again only when it has changed.
    void processWindowReadsTheDescriptionFileOnce()
    {
        const QString file = tp->appPath() + "VIDAR.dll";
        QFile ini(file);
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // A 200000-byte comment line makes each reading of the file costly enough to matter.
        ini.write("; " + QByteArray(200000, 'x') + "\n[sysdir]\nbash=01 first\n");
        ini.close();
        // An inotify watch on the file counts how often it is opened.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
        // Closes too: the kernel would merge opens that follow each other into one event.
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(file).constData(), IN_OPEN | IN_CLOSE_NOWRITE) >= 0);
        // Reads all pending events without blocking and counts those with IN_OPEN; each record is
        // an inotify_event header followed by len bytes of name, hence the step.
        const auto opens = [watch] {
            int n = 0;
            alignas(inotify_event) char buf[4096];
            for (ssize_t got; (got = ::read(watch, buf, sizeof buf)) > 0;)
                for (char* p = buf; p < buf + got; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
                    n += (reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN) != 0;
            return n;
        };
        // What one reading of the file costs in opens.
        QCOMPARE(ReadIni("sysdir", "bash", file), QStringLiteral("01 first"));
        const int perRead = opens();
        QVERIFY(perRead >= 1);
        // 300 rows, all with the same path, so each would look up the same entry.
        for (qint32 pid = 100; pid < 400; ++pid)
            procs->add(pid, QStringLiteral("/usr/bin/bash"));
        Form1* f = ctx->processForm();
        f->jcTimer1_Timer();
        QCOMPARE(f->List1->topLevelItemCount(), 300);
        QCOMPARE(column(f->List1, 4).count(QStringLiteral("01")), 300);
        // Loading all 300 rows costs one reading, as many opens as the single call above.
        QCOMPARE(opens(), perRead);
        // Changed (the same size, so only its time tells), the file is read again for new rows.
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("; " + QByteArray(200000, 'x') + "\n[sysdir]\nbash=02 other\n");
        QVERIFY(ini.flush());
        // The rewritten file has the same size and may carry the same time, so its modification
        // time is set 5 seconds ahead to mark it changed.
        QVERIFY(ini.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
        ini.close();
        // Drains the events caused by the rewrite itself.
        opens();
        procs->add(400, QStringLiteral("/usr/bin/bash"));
        procs->add(401, QStringLiteral("/usr/bin/bash"));
        f->jcTimer1_Timer();
        QCOMPARE(rowOf(f->List1, 400)->text(ProcessListEngine::ColLevel), QStringLiteral("02"));
        QCOMPARE(rowOf(f->List1, 401)->text(ProcessListEngine::ColRemark), QStringLiteral("other"));
        // The two new rows see the new values at the cost of one reading.
        QCOMPARE(opens(), perRead);
    }

    // Of a description file past its bound only the lines within it count.
    void descriptionFileIsReadUpToItsBound()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("VIDAR.dll"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // kBound bytes of comment push the line for sh past the bound, while the line for bash
        // lies within it.
        f.write("[sysdir]\nbash=01 a\n; " + QByteArray(IniFile::kBound, 'x') + "\nsh=02 b\n");
        f.close();
        QCOMPARE(ReadIni("sysdir", "bash", file), QStringLiteral("01 a"));
        QCOMPARE(ReadIni("sysdir", "sh", file), QString());
    }

    void processWindowShowsSevenDigitIds()
    {
        // A seven-digit pid; the rows keep the table's order, which is not sorted.
        procs->add(4194304, bash);
        procs->add(100, bash);
        Form1* f = ctx->processForm();
        QCOMPARE(column(f->List1, 1), (QStringList{"4194304", "100"}));
        // The width the first row's pid cell needs; the column must be at least that wide.
        const int needed = f->List1->sizeHintForIndex(f->List1->model()->index(0, 1)).width();
        QVERIFY2(f->List1->columnWidth(1) >= needed,
                 qPrintable(QStringLiteral("%1 < %2").arg(f->List1->columnWidth(1)).arg(needed)));
    }

    // The file of a row is the one the kernel named, byte for byte: no part of the name is
    // taken out, and a name that is no valid text is not replaced by its look-alike.
    void actionsTakeTheKernelsBytes_data()
    {
        // name is the file's name as raw bytes; lookalike is a second file whose name a wrong
        // reading of those bytes would give.
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("lookalike");
        QTest::newRow("backslash and question marks") << QByteArray("a\\??\\b") << QByteArray("ab");
        QTest::newRow("not UTF-8") << QByteArray("inv\xff") << QByteArray("inv\xef\xbf\xbd");
    }
    void actionsTakeTheKernelsBytes()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, lookalike);
        QTemporaryDir dir, data;
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        const QByteArray folder = QFile::encodeName(dir.path());
        const QByteArray file = folder + '/' + name;
        const QByteArray other = folder + '/' + lookalike;
        // Both files are made from raw bytes with fopen, bypassing QString conversion, and made
        // executable.
        for (const QByteArray& p : {file, other}) {
            FILE* fp = std::fopen(p.constData(), "w");
            QVERIFY(fp);
            std::fclose(fp);
            QCOMPARE(::chmod(p.constData(), 0755), 0);
        }
        FakeProcessTable::Proc& p = procs->add(100, QFile::decodeName(file), 4096, 42);
        // native carries the kernel's bytes for the image, and file the identity of the file at
        // those bytes.
        p.native = file;
        p.file = FakeProcessTable::fileAt(file);
        Form1* f = ctx->processForm();
        QTreeWidgetItem* row = rowOf(f->List1, 100);
        QVERIFY(row);
        // The name and path cells show the bytes decoded with QFile::decodeName.
        QCOMPARE(row->text(0), QFile::decodeName(name));
        QCOMPARE(row->text(6), QFile::decodeName(file));
        QVERIFY(!row->icon(0).isNull());

        UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        select(f->List1, 100);
        f->jcCommand5->click();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(recorder.urls.size(), 1);
        // The folder is opened by its own bytes, percent-encoded with '/' kept.
        QCOMPARE(recorder.urls[0].toEncoded(), "file://" + folder.toPercentEncoding("/"));

        // jcCommand3 asks once, ends the process once and moves its file to the trash.
        f->jcCommand3->click();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(procs->signals_.size(), size_t(1));
        struct stat st;
        // The file at the kernel's bytes has moved, the lookalike is untouched, and the trash
        // entry and its .trashinfo keep the raw name.
        QCOMPARE(::lstat(file.constData(), &st), -1);  // moved
        QCOMPARE(::lstat(other.constData(), &st), 0);  // untouched
        const QByteArray trashed = QFile::encodeName(data.path()) + "/Trash/files/" + name;
        QCOMPARE(::lstat(trashed.constData(), &st), 0);
        const QByteArray info = QFile::encodeName(data.path()) + "/Trash/info/" + name + ".trashinfo";
        QCOMPARE(::lstat(info.constData(), &st), 0);
        qunsetenv("XDG_DATA_HOME");
    }

    // The trash when the data folder is not there yet: made, with mode 0700, and used.
    void trashWithoutADataFolder()
    {
        QTemporaryDir dir;
        // A data home whose folders do not exist yet.
        const QString dataHome = dir.filePath(QStringLiteral("home/.local/share"));
        qputenv("XDG_DATA_HOME", dataHome.toUtf8());
        // Two files with the same name in different folders.
        const QString first = makeFile(QStringLiteral("trash-a/tool"));
        const QString second = makeFile(QStringLiteral("trash-b/tool"));
        RecycleFile(*ctx, first);
        RecycleFile(*ctx, second);
        qunsetenv("XDG_DATA_HOME");
        QVERIFY2(boxes.isEmpty(), boxes.isEmpty() ? "" : qPrintable(boxes[0].prompt));
        QVERIFY(!QFile::exists(first));
        QVERIFY(!QFile::exists(second));
        const QString trash = dataHome + QStringLiteral("/Trash");
        // Qt's permission flags: the owner and user bits only and none for group or others, which
        // is mode 0700.
        QCOMPARE(QFileInfo(trash).permissions() & 0x7777,
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
                     | QFile::WriteUser | QFile::ExeUser);
        QVERIFY(QFile::exists(trash + QStringLiteral("/files/tool")));
        // The second file finds "tool" taken in the trash and gets "tool.2".
        QVERIFY(QFile::exists(trash + QStringLiteral("/files/tool.2")));  // the name was taken
        QFile info(trash + QStringLiteral("/info/tool.trashinfo"));
        QVERIFY(info.open(QIODevice::ReadOnly));
        const QByteArray text = info.readAll();
        // The info file starts with its header and the original absolute path, percent-encoded
        // with '/' kept.
        QVERIFY2(text.startsWith("[Trash Info]\nPath=" + QFile::encodeName(first).toPercentEncoding("/") + "\nDeletionDate="),
                 text.constData());
        // Nothing was written relative to the working folder.
        QVERIFY(!QFile::exists(QDir::current().filePath(QStringLiteral("files/tool"))));
    }

    // A file on another file system goes to that file system's own trash; one that cannot go
    // stays where it was, and a box says so.
    void trashOnAnotherFileSystem()
    {
        // Mounting needs root, and the test runs in a mount namespace of its own.
        if (::geteuid() != 0)
            QSKIP("mounting a file system needs root");
        if (::unshare(CLONE_NEWNS) != 0)
            QSKIP("no mount namespace of its own here");
        // Nothing mounted here reaches the machine's own namespace.
        QCOMPARE(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        QTemporaryDir dir;
        const QByteArray mnt = QFile::encodeName(dir.filePath(QStringLiteral("mnt")));
        const QByteArray ro = QFile::encodeName(dir.filePath(QStringLiteral("ro")));
        QVERIFY(QDir().mkpath(QFile::decodeName(mnt)) && QDir().mkpath(QFile::decodeName(ro)));
        // Two 1 MB tmpfs mounts: one takes a file into its own trash, the other is later made
        // read-only.
        QCOMPARE(::mount("tmpfs", mnt.constData(), "tmpfs", 0, "size=1m"), 0);
        QCOMPARE(::mount("tmpfs", ro.constData(), "tmpfs", 0, "size=1m"), 0);
        // Both are detached lazily when the test ends, whatever its outcome.
        const auto unmount = qScopeGuard([&] {
            ::umount2(mnt.constData(), MNT_DETACH);
            ::umount2(ro.constData(), MNT_DETACH);
        });
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        // The file sits in a subfolder, so its trash entry records the path relative to the
        // mount's top, "sub/tool".
        QVERIFY(QDir().mkpath(QFile::decodeName(mnt + "/sub")));
        const QString tool = QFile::decodeName(mnt + "/sub/tool");
        const QString locked = QFile::decodeName(ro + "/tool");
        // Both files are made before the second mount is made read-only.
        for (const QString& p : {tool, locked}) {
            QFile out(p);
            QVERIFY(out.open(QIODevice::WriteOnly));
        }
        QCOMPARE(::mount(nullptr, ro.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

        RecycleFile(*ctx, tool);
        QVERIFY2(boxes.isEmpty(), boxes.isEmpty() ? "" : qPrintable(boxes[0].prompt));
        QVERIFY(!QFile::exists(tool));
        // The trash at the top of the file's own file system, named after the user id.
        const QString trash = QFile::decodeName(mnt) + QStringLiteral("/.Trash-") + QString::number(::getuid());
        QCOMPARE(QFileInfo(trash).permissions() & 0x7777,
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
                     | QFile::WriteUser | QFile::ExeUser);
        QVERIFY(QFile::exists(trash + QStringLiteral("/files/tool")));
        QFile info(trash + QStringLiteral("/info/tool.trashinfo"));
        QVERIFY(info.open(QIODevice::ReadOnly));
        QVERIFY(info.readAll().startsWith("[Trash Info]\nPath=sub/tool\n"));
        // The data home's trash stays empty.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("data/Trash/files/tool"))));

        // The read-only file system refuses the move: the file stays and a critical box names it.
        RecycleFile(*ctx, locked);
        QVERIFY(QFile::exists(locked));
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes[0].prompt.startsWith(QStringLiteral("无法将文件移到回收站：\n") + locked));
        QCOMPARE(boxes[0].style, int(vbCritical));

        // A folder bound elsewhere on the home's own file system: no rename crosses the mount,
        // and the box says so in the user's words.
        const QByteArray source = QFile::encodeName(dir.filePath(QStringLiteral("source")));
        const QByteArray bound = QFile::encodeName(dir.filePath(QStringLiteral("bound")));
        QVERIFY(QDir().mkpath(QFile::decodeName(source)) && QDir().mkpath(QFile::decodeName(bound)));
        // A bind mount on the same file system; rename(2) across mount points fails with EXDEV
        // even so.
        QCOMPARE(::mount(source.constData(), bound.constData(), nullptr, MS_BIND, nullptr), 0);
        const auto unbind = qScopeGuard([&] { ::umount2(bound.constData(), MNT_DETACH); });
        const QString inBound = QFile::decodeName(bound + "/tool");
        writeFile(inBound);
        RecycleFile(*ctx, inBound);
        qunsetenv("XDG_DATA_HOME");
        QVERIFY(QFile::exists(inBound));
        QCOMPARE(boxes.size(), 2);
        // The reason is the text after the first blank line; it must be non-empty and hold no
        // Latin letters.
        const QString reason = boxes[1].prompt.section(QStringLiteral("\n\n"), 1);
        QVERIFY2(!reason.isEmpty() && !reason.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))),
                 qPrintable(boxes[1].prompt));
    }

    void theCountsStandRightOfTheList()
    {
        // 999 GiB of memory gives the longest memory text.
        procs->add(100, bash, quint64(999) << 30);
        frmMain* m = mainWindow();
        const QRect frame = m->Frame9->geometry();
        const QRect button = m->Command10->geometry();
        // The page fills the tab control less its frame.
        const QRect page(0, 0, m->SSTab1->width() - 4, m->SSTab1->height());
        // A five-digit count is the longest text the count label is tested with.
        m->jcLabel1->setText(QStringLiteral("总进程数：99999"));
        QVERIFY(m->jcLabel2->text().startsWith(QStringLiteral("物理内存占用:999")));
        for (QLabel* l : {m->jcLabel1, m->jcLabel2}) {
            const QRect r = l->geometry();

            // Each label lies right of Frame9 and below Command10, inside the page, and is big
            // enough for its text.
            QVERIFY2(r.left() >= frame.right() && r.top() >= button.bottom(), l->objectName().toLatin1());
            QVERIFY2(page.contains(r), l->objectName().toLatin1());
            QVERIFY2(l->sizeHint().width() <= r.width(), l->objectName().toLatin1());
            QVERIFY2(l->sizeHint().height() <= r.height(), l->objectName().toLatin1());
        }
        QVERIFY(m->jcLabel2->geometry().left() >= m->jcLabel1->geometry().right());

        // What the page paints of the memory label, from its left to the page's edge: its whole
        // text, as wide as the text is when nothing cuts it.
        QWidget* tabPage = m->jcLabel2->parentWidget();
        m->SSTab1->setCurrentWidget(tabPage);
        // Finds the first and last pixel columns holding any pixel with gray above 80 and returns
        // the width between them, or 0 when there is none.
        const auto inkWidth = [](const QImage& image) {
            int first = -1, last = -1;
            for (int x = 0; x < image.width(); ++x)
                for (int y = 0; y < image.height(); ++y)
                    if (qGray(image.pixel(x, y)) > 80) {
                        if (first < 0)
                            first = x;
                        last = x;
                        break;
                    }
            return first < 0 ? 0 : last - first + 1;
        };
        // 79.1 MB, 99.9 MB, 999 GB
        for (const quint64 bytes : {quint64(82942771), quint64(104752742), quint64(999) << 30}) {
            procs->find(100)->workingSet = bytes;
            m->processTab->jcTimer1_Timer();
            // The memory label's text ends with the size as FormatByteSize writes it.
            QVERIFY(m->jcLabel2->text().endsWith(FormatByteSize(bytes)));
            // A label with the same text, font and palette and 20 spare pixels paints the text
            // uncut, as the reference width.
            QLabel whole(m->jcLabel2->text());
            whole.setFont(m->jcLabel2->font());
            whole.setPalette(tabPage->palette());
            whole.setAutoFillBackground(true);
            whole.resize(whole.sizeHint() + QSize(20, 0));
            const QRect l = m->jcLabel2->geometry();
            // Grabs the page from the memory label's left edge to the page's right edge, so text
            // painted past the label still counts.
            const QImage painted = tabPage->grab(QRect(l.left(), l.top(), tabPage->width() - l.left(), l.height())).toImage();
            const int needed = inkWidth(whole.grab().toImage());
            QVERIFY(needed > 0);
            QVERIFY2(inkWidth(painted) >= needed,
                     qPrintable(QStringLiteral("%1: %2 of %3 px").arg(m->jcLabel2->text()).arg(inkWidth(painted)).arg(needed)));
        }
    }

    void processWindowButtonsWithoutSelection()
    {
        // With nothing selected, none of the window's five commands asks or signals.
        procs->add(100, bash);
        Form1* f = ctx->processForm();
        for (QPushButton* b : {f->jcCommand1, f->Command1, f->jcCommand3, f->jcCommand4, f->jcCommand5})
            b->click();
        QVERIFY(boxes.isEmpty());
        QVERIFY(procs->signals_.empty());
    }

    void deleteProcessFile_data()
    {
        // rowLeaves makes the process end, and the sweep remove its row, while the box is open.
        QTest::addColumn<bool>("rowLeaves");
        QTest::addColumn<int>("answer");
        QTest::newRow("ok") << false << int(vbOK);
        QTest::newRow("cancel") << false << int(vbCancel);
        QTest::newRow("row left while asking") << true << int(vbOK);
    }
    void deleteProcessFile()
    {
        QFETCH(bool, rowLeaves);
        QFETCH(int, answer);
        this->answer = answer;
        QTemporaryDir data;
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        const QString victim = makeFile(QStringLiteral("victim/tool"));
        procs->add(100, victim, 4096, 42);
        Form1* f = ctx->processForm();
        select(f->List1, 100);
        if (rowLeaves)
            whileBoxOpen = [&] {
                procs->remove(100);
                f->jcTimer2_Timer();
            };
        f->jcCommand3->click();
        QCOMPARE(boxes.size(), 1);
        // The prompt is followed by a blank line and the file's path.
        QCOMPARE(boxes[0].prompt, QStringLiteral("确定要结束进程并删除以下文件吗？\n\n") + victim);
        QCOMPARE(boxes[0].style, int(vbOKCancel | vbExclamation));
        // The command acts only when OK is answered and the row is still there.
        const bool acts = answer == vbOK && !rowLeaves;
        QCOMPARE(procs->signals_.size(), size_t(acts ? 1 : 0));
        // On action the file leaves its place for Trash/files, with an info file beside it in
        // Trash/info.
        QCOMPARE(QFile::exists(victim), !acts);
        const QString trashed = data.filePath(QStringLiteral("Trash/files/tool"));
        QCOMPARE(QFile::exists(trashed), acts);
        QCOMPARE(QFile::exists(data.filePath(QStringLiteral("Trash/info/tool.trashinfo"))), acts);
        qunsetenv("XDG_DATA_HOME");
    }

    // "删除进程序文件" moves the very file the process runs, and only that: a file that has
    // taken its path, or a link there, stays where it is and a box says the file has changed.
    // When that shows before the process is ended, the process is not ended either.
    void theTrashTakesOnlyTheFileItRuns_data()
    {
        // change is when and how the path stops leading to the running file; ends and moves are
        // the expected results.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("ends");
        QTest::addColumn<bool>("moves");
        QTest::newRow("the very file") << "none" << true << true;
        QTest::newRow("replaced before the window opened") << "before" << false << false;
        QTest::newRow("replaced after the row was made") << "after" << false << false;
        QTest::newRow("replaced while asking") << "asking" << false << false;
        QTest::newRow("hard link kept, a decoy at the kernel's name") << "decoy" << false << false;
        QTest::newRow("a link to it at its path") << "link" << false << false;
        // The file is replaced as the signal is sent: the process ends, but the move is refused.
        QTest::newRow("replaced as the process ends") << "ending" << true << false;
    }
    void theTrashTakesOnlyTheFileItRuns()
    {
        QFETCH(QString, change);
        QFETCH(bool, ends);
        QFETCH(bool, moves);
        QTemporaryDir data, dir;
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        const auto unset = qScopeGuard([] { qunsetenv("XDG_DATA_HOME"); });
        const QString tool = dir.filePath(QStringLiteral("tool"));
        writeFile(tool, "old\n");
        // Starts as the file's own path; the decoy case gives the kernel's name for a deleted
        // image instead.
        QString path = tool;  // the image path the table gives
        if (change == QLatin1String("decoy")) {
            // h1 runs; h1 is removed while h2 keeps the file; the kernel then names the image
            // "h1 (deleted)", and a file of that name is no part of it.
            QCOMPARE(::link(QFile::encodeName(tool).constData(),
                            QFile::encodeName(dir.filePath(QStringLiteral("h2"))).constData()), 0);
            // The image path with " (deleted)" added, as the existing comment says the kernel
            // shows it.
            path = tool + QStringLiteral(" (deleted)");
        }
        FakeProcessTable::Proc& p = procs->add(100, path, 4096, 42);
        if (change == QLatin1String("decoy")) {
            // The entry runs the original file, whose identity is taken while it still has its
            // first name; h2 keeps it alive after the removal.
            p.file = FakeProcessTable::fileAt(QFile::encodeName(tool));
            QVERIFY(QFile::remove(tool));
            // A different file is put at the kernel's name, with other content.
            writeFile(path, "new\n");
        } else if (change == QLatin1String("before")) {
            replaceFile(tool);
            // The table reports the image deleted, as it would after the replacement.
            p.deleted = true;  // as the kernel says
        }
        // The window is made after any earlier change, so its row sees the path as it then stands.
        Form1* f1 = ctx->processForm();
        choose(f1->List1, 100);
        if (change == QLatin1String("after"))
            replaceFile(tool);
        else if (change == QLatin1String("asking"))
            whileBoxOpen = [&] { replaceFile(tool); };
        else if (change == QLatin1String("ending"))
            procs->whenSignalled = [&] { replaceFile(tool); };
        else if (change == QLatin1String("link")) {
            // The file is renamed to "real" and a symlink to it put at its path; the path leads to
            // the same content through a link.
            const QByteArray real = QFile::encodeName(dir.filePath(QStringLiteral("real")));
            QCOMPARE(::rename(QFile::encodeName(tool).constData(), real.constData()), 0);
            QCOMPARE(::symlink(real.constData(), QFile::encodeName(tool).constData()), 0);
        }
        f1->jcCommand3->click();
        // The hook is cleared so no later signal replaces the file.
        procs->whenSignalled = nullptr;

        QCOMPARE(procs->signals_.size(), size_t(ends ? 1 : 0));
        QCOMPARE(trashed(data), moves ? QStringList{"tool"} : QStringList());
        // One box for the confirmation, and a second for a refused move.
        QCOMPARE(boxes.size(), moves ? 1 : 2);
        if (moves) {
            QVERIFY(!QFile::exists(tool));
            return;
        }
        QCOMPARE(boxes[1].style, int(vbCritical));
        QVERIFY2(boxes[1].prompt.startsWith(QStringLiteral("无法将文件移到回收站：\n") + path),
                 qPrintable(boxes[1].prompt));
        // The refusal's reason says the file has changed or is gone.
        QVERIFY2(boxes[1].prompt.endsWith(QStringLiteral("\n\n该文件已被更改或已不存在。")),
                 qPrintable(boxes[1].prompt));
        // Whatever is at the path stays there as it was.
        QCOMPARE(contentOf(path), change == QLatin1String("link") ? QByteArray("old\n") : QByteArray("new\n"));
        if (change == QLatin1String("link"))
            QVERIFY(QFileInfo(tool).isSymLink());
    }

    // The same on real processes, which only a private pid and mount namespace may hold:
    // the kernel's link to the running file decides, whatever name it shows.
    void theTrashOnRealProcesses_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("the very file") << "none";
        QTest::newRow("replaced before the window opened") << "before";
        QTest::newRow("hard link kept, a decoy at the kernel's name") << "decoy";
    }
    void theTrashOnRealProcesses()
    {
        QFETCH(QString, change);
        // Real processes are ended and their files moved only when SORVANTA_SANDBOX is set.
        if (!qEnvironmentVariableIsSet("SORVANTA_SANDBOX"))
            QSKIP("real processes are ended and their files moved only in the test's own namespaces");
        // The context is rebuilt with LinuxProcessTable in place of the in-memory table; the box
        // answerer must be installed again on the new context.
        ctx.reset();
        platform::Platform platform = tp->make();
        platform.processTable = std::make_unique<LinuxProcessTable>();
        ctx = std::make_unique<AppContext>(std::move(platform), tp->appPath());
        answerBoxes();
        QTemporaryDir data, dir;
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        const auto unset = qScopeGuard([] { qunsetenv("XDG_DATA_HOME"); });
        const QString tool = dir.filePath(QStringLiteral("tool"));
        // A copy of sleep under the temporary folder, so moving its file touches nothing of the
        // system.
        QVERIFY(QFile::copy(QStringLiteral("/usr/bin/sleep"), tool));
        QVERIFY(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        if (change == QLatin1String("decoy"))
            QCOMPARE(::link(QFile::encodeName(tool).constData(),
                            QFile::encodeName(dir.filePath(QStringLiteral("h2"))).constData()), 0);
        QProcess child;
        // The argument keeps it running for far longer than the test takes.
        child.start(tool, {QStringLiteral("1000")});
        QVERIFY(child.waitForStarted(20000));
        // The child is killed and reaped however the test ends.
        const auto stop = qScopeGuard([&] {
            child.kill();
            child.waitForFinished(20000);
        });
        const QString decoy = tool + QStringLiteral(" (deleted)");
        if (change == QLatin1String("before")) {
            // Replaced after the start, so the running image is the old, now unlinked file.
            replaceFile(tool);
        } else if (change == QLatin1String("decoy")) {
            // The file loses its name while h2 keeps it, and another file is put at the kernel's
            // name for a deleted image.
            QVERIFY(QFile::remove(tool));
            writeFile(decoy, "new\n");
        }
        Form1* f = ctx->processForm();
        const qint32 pid = qint32(child.processId());
        QTreeWidgetItem* row = rowOf(f->List1, pid);
        QVERIFY(row);
        QCOMPARE(row->text(6), tool);  // the kernel's name, less its mark of a deleted image
        choose(f->List1, pid);
        f->jcCommand3->click();
        if (change == QLatin1String("none")) {
            QVERIFY2(boxes.size() == 1, qPrintable(boxes.value(1).prompt));
            // Its end may have been seen already, in the command's yield before the trash.
            QVERIFY(child.state() == QProcess::NotRunning || child.waitForFinished(20000));
            QCOMPARE(trashed(data), QStringList{"tool"});
            return;
        }
        QCOMPARE(boxes.size(), 2);
        // Its path leads to a new file, or, with the image deleted, to none.
        const QString reason = change == QLatin1String("decoy") ? trashFailureReason(ENOENT)
                                                                : QStringLiteral("该文件已被更改或已不存在。");
        QVERIFY2(boxes[1].prompt.endsWith(QStringLiteral("\n\n") + reason), qPrintable(boxes[1].prompt));
        // The process is not ended when its file cannot be confirmed.
        QCOMPARE(child.state(), QProcess::Running);
        QVERIFY(trashed(data).isEmpty());
        // The file at the path, the decoy or the replacement, keeps its new content.
        QCOMPARE(contentOf(change == QLatin1String("decoy") ? decoy : tool), QByteArray("new\n"));
    }

    // A process whose main thread has ended while its other threads run on shows as a zombie,
    // yet it lives: the command ends it and moves its file, as any process's.
    void theTrashOnAProcessWhoseMainThreadEnded()
    {
        if (!qEnvironmentVariableIsSet("SORVANTA_SANDBOX"))
            QSKIP("real processes are ended and their files moved only in the test's own namespaces");
        ctx.reset();
        platform::Platform platform = tp->make();
        platform.processTable = std::make_unique<LinuxProcessTable>();
        ctx = std::make_unique<AppContext>(std::move(platform), tp->appPath());
        answerBoxes();
        QTemporaryDir data, dir;
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        const auto unset = qScopeGuard([] { qunsetenv("XDG_DATA_HOME"); });
        const QString tool = dir.filePath(QStringLiteral("tool"));
        // The program runs from a copy, so its file can be moved.
        QVERIFY(QFile::copy(mainThreadExits(), tool));
        QVERIFY(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcess child;
        // With "2", the listing in the nice test below finds three threads: the main one and two
        // others.
        child.start(tool, {QStringLiteral("2")});
        QVERIFY(child.waitForStarted(20000));
        const auto stop = qScopeGuard([&] {
            child.kill();
            child.waitForFinished(20000);
        });
        const qint32 pid = qint32(child.processId());
        Form1* f = ctx->processForm();
        // Both timers are stopped so that sweep and refresh run only where the test calls them.
        f->jcTimer1->stop();  // the test drives the ticks
        f->jcTimer2->stop();
        QVERIFY(rowOf(f->List1, pid));
        // Writing "m" ends the main thread, after which /proc shows the process in state Z.
        child.write("m");
        QVERIFY(child.waitForBytesWritten(20000));
        QVERIFY(waitForState(pid, 'Z'));
        // After a sweep and a refresh the row is still there, though the state reads Z.
        f->jcTimer2_Timer();
        f->jcTimer1_Timer();
        QVERIFY(rowOf(f->List1, pid));
        choose(f->List1, pid);
        f->jcCommand3->click();
        QVERIFY2(boxes.size() == 1, qPrintable(boxes.value(1).prompt));
        QVERIFY(child.state() == QProcess::NotRunning || child.waitForFinished(20000));
        // The child's end is checked by its exit code, which must equal SIGTERM's number.
        QCOMPARE(child.exitCode(), int(SIGTERM));
        // Its file is in the trash under its own name.
        QCOMPARE(trashed(data), QStringList{"tool"});
    }

    // The threads of a process are given their nice value one by one, by their ids; a thread
    // may end meanwhile and a new process take its id. Each is checked next to its call, and
    // the work stops at one that is no longer the process's own: the new process keeps its
    // value. Only the test's own pid namespace may hand out a chosen id.
    void aThreadsIdTakenByAnotherProcessKeepsItsNice()
    {
        if (!qEnvironmentVariableIsSet("SORVANTA_SANDBOX"))
            QSKIP("ids are handed out by choice only in the test's own pid namespace");
        QProcess child;
        child.start(mainThreadExits(), {QStringLiteral("2")});
        QVERIFY(child.waitForStarted(20000));
        const auto stop = qScopeGuard([&] {
            child.kill();
            child.waitForFinished(20000);
        });
        const qint32 pid = qint32(child.processId());
        // A descriptor on /proc, which listThreads and setThreadsNice read relative to.
        const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(procFd >= 0);
        const auto closeProc = qScopeGuard([procFd] { ::close(procFd); });
        std::vector<ThreadId> listed, now;
        // Waits until the three threads are listed.
        QVERIFY(waitFor([&] { return listThreads(procFd, pid, listed) && listed.size() == 3; }));
        // Its first other thread ends.
        child.write("t");
        QVERIFY(child.waitForBytesWritten(20000));
        QVERIFY(waitFor([&] { return listThreads(procFd, pid, now) && now.size() == 2; }));
        ThreadId left;
        // The thread listed before but missing now is the one that left.
        for (const ThreadId& t : listed)
            if (std::find(now.begin(), now.end(), t) == now.end())
                left = t;
        QVERIFY(left.tid != 0 && left.tid != pid);
        // A new process takes that thread's id.
        {
            // Writing tid - 1 to ns_last_pid makes the kernel hand out tid as the next id in this
            // pid namespace; where writing fails, the test is skipped.
            QFile last(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
            if (!last.open(QIODevice::WriteOnly) || last.write(QByteArray::number(left.tid - 1)) <= 0)
                QSKIP("this pid namespace hands out no chosen id");
        }
        // posix_spawn takes non-const strings, so the program and argument are copied into arrays.
        char prog[] = "/usr/bin/sleep";
        char arg[] = "1000";
        char* argv[] = {prog, arg, nullptr};
        pid_t other = 0;
        // The child inherits this process's environment through environ.
        QCOMPARE(::posix_spawn(&other, prog, nullptr, nullptr, argv, environ), 0);
        const auto reapOther = qScopeGuard([other] {
            ::kill(other, SIGKILL);
            ::waitpid(other, nullptr, 0);
        });
        // Another task may have taken the id first; then the test cannot go on.
        if (other != left.tid)
            QSKIP("another task took the id first");
        const int before = ::getpriority(PRIO_PROCESS, id_t(other));

        // The listing taken before: the main thread, the one that left, the one that runs.
        std::vector<ThreadId> order;
        for (const ThreadId& t : listed)
            if (t.tid == pid)
                order.push_back(t);
        order.push_back(left);
        for (const ThreadId& t : now)
            if (t.tid != pid)
                order.push_back(t);
        QCOMPARE(order.size(), size_t(3));
        // The process is named by its pid and its main thread's start time.
        const ProcessId id{pid, order[0].startTime};
        // pidfd_open is called through syscall() and gives a descriptor on the process itself.
        const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
        QVERIFY(pidfd >= 0);
        const auto closePidfd = qScopeGuard([pidfd] { ::close(pidfd); });
        std::vector<ThreadId> done;
        // Setting nice 19 stops at the second thread, whose id now belongs to another process:
        // ThreadLeft.
        QCOMPARE(int(setThreadsNice(procFd, id, pidfd, order, 19, done)), int(NiceResult::ThreadLeft));
        // The other process keeps its nice value; only the main thread was set, and the third
        // thread was never reached.
        QCOMPARE(::getpriority(PRIO_PROCESS, id_t(other)), before);
        QCOMPARE(done, std::vector<ThreadId>{order[0]});
        QCOMPARE(::getpriority(PRIO_PROCESS, id_t(order[2].tid)), before);  // not reached

        // The command lists the threads afresh and sets those it has.
        LinuxProcessTable table;
        QVERIFY(table.setPriorityClass(id, IDLE_PRIORITY_CLASS));
        QCOMPARE(::getpriority(PRIO_PROCESS, id_t(order[2].tid)), 19);
        QCOMPARE(::getpriority(PRIO_PROCESS, id_t(other)), before);
    }

    void processWindowFolderAndKill()
    {
        // The offscreen platform hands URLs to no launcher: a handler of file URLs records
        // what the desktop would be asked to open.
        UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        procs->add(100, bash, 4096, 3);
        Form1* f = ctx->processForm();
        // With nothing selected, no URL is opened.
        f->jcCommand5->click();  // nothing selected
        select(f->List1, 100);
        f->jcCommand5->click();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        // The folder that holds bash is opened, as a file URL.
        QCOMPARE(recorder.urls, QList<QUrl>{QUrl::fromLocalFile(QFileInfo(bash).path())});

        // Command1 in the process window asks once and then sends a forced signal.
        f->Command1->click();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(procs->signals_.size(), size_t(1));
        QVERIFY(procs->signals_[0].force);
    }

    // Every reason the trash gives is in the user's words; a long name does not widen its box
    // past half the screen.
    void trashReasonsAreChinese()
    {
        const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
        // Every errno value from 1 to 133 has a reason, non-empty and with no Latin letters.
        for (int err = 1; err < 134; ++err) {
            const QString reason = trashFailureReason(err);
            QVERIFY2(!reason.isEmpty() && !reason.contains(latin),
                     qPrintable(QString::number(err) + QLatin1Char(' ') + reason));
        }
        QTemporaryDir data, dir;
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        const auto unset = qScopeGuard([] { qunsetenv("XDG_DATA_HOME"); });
        // The longest name a file can have leaves no room for its info file's.
        const QString file = dir.filePath(QString(255, QLatin1Char('x')));
        writeFile(file);
        RecycleFile(*ctx, file);
        QVERIFY(QFile::exists(file));
        QCOMPARE(boxes.size(), 1);
        const QString reason = boxes[0].prompt.section(QStringLiteral("\n\n"), 1);
        QVERIFY2(!reason.isEmpty() && !reason.contains(latin), qPrintable(boxes[0].prompt));
        // The box font and half the screen's available width give the room each line must fit.
        const QFontMetrics metrics(QApplication::font("QMessageBox"));
        const int room = QGuiApplication::primaryScreen()->availableGeometry().width() / 2;
        for (const QString& line : boxes[0].prompt.split(QLatin1Char('\n')))
            QVERIFY2(metrics.horizontalAdvance(line) <= room, qPrintable(line));
    }

    void recycleFailureShowsABox()
    {
        // A path with no file cannot be moved: one critical box names it.
        RecycleFile(*ctx, gone);
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes[0].prompt.contains(gone));
        QCOMPARE(boxes[0].style, int(vbCritical));
    }

    // ---- helpers -------------------------------------------------------------------------

    void formatByteSize_data()
    {
        QTest::addColumn<quint64>("count");
        QTest::addColumn<QString>("text");
        // Under 1024 bytes the count stays in bytes, as 1023 shows.
        QTest::newRow("0") << quint64(0) << "0 bytes";
        QTest::newRow("532") << quint64(532) << "532 bytes";
        QTest::newRow("1023") << quint64(1023) << "1023 bytes";
        QTest::newRow("1024") << quint64(1024) << "1.00 KB";
        // Three significant digits, cut rather than rounded: 1340 / 1024 = 1.3086 gives 1.30 and
        // 23506 / 1024 = 22.955 gives 22.9.
        QTest::newRow("1340") << quint64(1340) << "1.30 KB";
        QTest::newRow("23506") << quint64(23506) << "22.9 KB";
        QTest::newRow("999 KB") << quint64(999 * 1024 + 1023) << "999 KB";
        // The next unit starts at 1000 of the current one: 1024000 bytes are 1000 KB and show as
        // 1024000 / 1048576 = 0.9766, cut to 0.97 MB.
        QTest::newRow("1000 KB") << quint64(1000 * 1024) << "0.97 MB";
        QTest::newRow("2400016") << quint64(2400016) << "2.28 MB";
        QTest::newRow("2400000000") << quint64(2400000000u) << "2.23 GB";
        QTest::newRow("5 GiB, past 32 bits") << (quint64(5) << 30) << "5.00 GB";
        // The largest 64-bit count, 2^64 - 1 bytes, is 15.999 EB, cut to 15.9.
        QTest::newRow("max") << ~quint64(0) << "15.9 EB";
    }
    void formatByteSize()
    {
        QFETCH(quint64, count);
        QFETCH(QString, text);
        QCOMPARE(FormatByteSize(count), text);
        // The result holds no NUL characters.
        QVERIFY(!FormatByteSize(count).contains(QChar(0)));
    }

    void workingSetK_data()
    {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<qint64>("k");
        // Rounds to the nearest K with halves to even: 2560 is 2.5 and gives 2, 3584 is 3.5 and
        // gives 4, 1535 is 1.499 and gives 1, 1537 is 1.501 and gives 2.
        QTest::newRow("2560") << quint64(2560) << qint64(2);
        QTest::newRow("3584") << quint64(3584) << qint64(4);
        QTest::newRow("1535") << quint64(1535) << qint64(1);
        QTest::newRow("1537") << quint64(1537) << qint64(2);
        // 8 GiB gives 8388608 K, and the result is a 64-bit count.
        QTest::newRow("8 GiB") << (quint64(8) << 30) << qint64(8) * 1024 * 1024;
    }
    void workingSetK()
    {
        QFETCH(quint64, bytes);
        QFETCH(qint64, k);
        QCOMPARE(WorkingSetK(bytes), k);
    }

    void pathHelpers_data()
    {
        QTest::addColumn<QString>("fn");
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        // GetParentPath gives "/" for a file at the root and an empty string for a bare name or
        // nothing.
        QTest::newRow("parent") << "parent" << "/usr/bin/bash" << "/usr/bin";
        QTest::newRow("parent of a root file") << "parent" << "/init" << "/";
        QTest::newRow("parent of a bare name") << "parent" << "bash" << "";
        QTest::newRow("parent of nothing") << "parent" << "" << "";
        QTest::newRow("check: \\??\\ is part of a name") << "check" << "/usr/bin/a\\??\\b" << "/usr/bin/a\\??\\b";
        QTest::newRow("check: case of \\??\\") << "check" << "\\?? \\x" << "\\?? \\x";
        // A leading \SystemRoot is replaced by GetWinDir(), "/usr"; the backslashes after it stay.
        QTest::newRow("check: systemroot") << "check" << "\\SystemRoot\\System32\\smss.exe"
                                           << "/usr\\System32\\smss.exe";
        QTest::newRow("check: plain") << "check" << "/usr/bin/a b" << "/usr/bin/a b";
        // TrimNullChar removes one trailing NUL, not all of them.
        QTest::newRow("trim one NUL") << "trim" << QStringLiteral("abc") + QChar(0) << "abc";
        QTest::newRow("trim two NULs") << "trim" << QStringLiteral("abc") + QChar(0) + QChar(0)
                                       << QStringLiteral("abc") + QChar(0);
        QTest::newRow("trim nothing") << "trim" << "" << "";
    }
    void pathHelpers()
    {
        QFETCH(QString, fn);
        QFETCH(QString, in);
        QFETCH(QString, out);
        // fn picks the helper: GetParentPath, CheckPath or TrimNullChar.
        const QString got = fn == "parent" ? GetParentPath(in) : fn == "check" ? CheckPath(in) : TrimNullChar(in);
        QCOMPARE(got, out);
    }

    void appPathEndsInOneSlash()
    {
        // AppPath ends in exactly one slash, so names can be appended to it directly.
        QVERIFY(AppPath().endsWith(QLatin1Char('/')));
        QVERIFY(!AppPath().endsWith(QStringLiteral("//")));
        QCOMPARE(GetSysDir(), QStringLiteral("/usr/bin"));
        QCOMPARE(GetWinDir(), QStringLiteral("/usr"));
        // A missing file gives a null icon; true asks for 16x16, false for 32x32.
        QVERIFY(GetFileIcon(gone, true).isNull());
        QVERIFY(!GetFileIcon(bash, true).isNull());
        QCOMPARE(GetFileIcon(bash, true).size(), QSize(16, 16));
        QCOMPARE(GetFileIcon(bash, false).size(), QSize(32, 32));
    }

    void descriptions_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("cells");  // kind, level, remark
        // [sysdir] is keyed by names under GetSysDir() and [windir] by paths under GetWinDir(); a
        // value's first two characters are the level and the rest after the space the remark.
        const QByteArray both = "[sysdir]\nbash=04 shell\n[windir]\nbin/bash=09 wrong\nsbin/sshd=02 ssh\n";
        QTest::newRow("sysdir") << both << "/usr/bin/bash" << QStringList{"系统", "04", "shell"};
        QTest::newRow("windir") << both << "/usr/sbin/sshd" << QStringList{"系统", "02", "ssh"};
        // A path under /usr/bin is looked up in [sysdir] only, so "bin/bash" in [windir] is never
        // used for it.
        QTest::newRow("sysdir only, even when missing") << both << "/usr/bin/nothere" << QStringList{"", "", ""};
        QTest::newRow("outside both") << both << "/opt/bash" << QStringList{"", "", ""};
        // Section and key names match without regard to case.
        QTest::newRow("case of names") << QByteArray("[SysDir]\nBASH=01 x\n") << "/usr/bin/bash"
                                       << QStringList{"系统", "01", "x"};
        // The key is the path past the prefix and one character more: "/usr/bin2foo" less
        // "/usr/bin" is "2foo", and past one character "foo".
        QTest::newRow("sibling folder") << QByteArray("[sysdir]\nfoo=03 sibling\n") << "/usr/bin2foo"
                                        << QStringList{"系统", "03", "sibling"};
        QTest::newRow("two characters") << QByteArray("[sysdir]\nbash=07\n") << "/usr/bin/bash"
                                        << QStringList{"系统", "07", ""};
        QTest::newRow("one character") << QByteArray("[sysdir]\nbash=7\n") << "/usr/bin/bash"
                                       << QStringList{"系统", "7", ""};
        // An empty value gives no kind either.
        QTest::newRow("empty value") << QByteArray("[sysdir]\nbash=\n") << "/usr/bin/bash" << QStringList{"", "", ""};
        QTest::newRow("chinese") << QByteArray("[sysdir]\r\nbash=01 命令解释器\r\n") << "/usr/bin/bash"
                                 << QStringList{"系统", "01", "命令解释器"};
        // Of two equal keys the first wins; a section named twice is searched in both places.
        QTest::newRow("duplicate keys: first") << QByteArray("[sysdir]\nbash=01 a\nbash=02 b\n")
                                               << "/usr/bin/bash" << QStringList{"系统", "01", "a"};
        QTest::newRow("duplicate sections") << QByteArray("[sysdir]\nx=01 a\n[windir]\n[sysdir]\nbash=02 b\n")
                                            << "/usr/bin/bash" << QStringList{"系统", "02", "b"};
        QTest::newRow("section without bracket") << QByteArray("[sysdir\nbash=01 a\n") << "/usr/bin/bash"
                                                 << QStringList{"", "", ""};
        // The explicit length of 21 keeps the NUL byte in the array; bytes after '=' are kept as
        // they are.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe\n[sysdir]\nbash=\x01\x02\n", 21) << "/usr/bin/bash"
                                << QStringList{"系统", "\x01\x02", ""};
        // A 100000-byte first line does not stop the section after it from being found.
        QTest::newRow("100 KB line first") << QByteArray(100000, 'a') + "\n[sysdir]\nbash=01 a\n"
                                           << "/usr/bin/bash" << QStringList{"系统", "01", "a"};
        QTest::newRow("empty file") << QByteArray() << "/usr/bin/bash" << QStringList{"", "", ""};
    }
    void descriptions()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, path);
        QFETCH(QStringList, cells);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("VIDAR.dll"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ini);
        f.close();
        // LookupDescription gives kind, level and remark for a path from the given file.
        const ProcessDescription d = LookupDescription(path, file);
        QCOMPARE((QStringList{d.kind, d.level, d.remark}), cells);
        // A missing file is no description.
        const ProcessDescription none = LookupDescription(path, dir.filePath(QStringLiteral("none")));
        QVERIFY(none.kind.isEmpty() && none.level.isEmpty() && none.remark.isEmpty());
    }

    void readIniCutsAt254Bytes()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("a.ini"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 300 ASCII bytes; and 100 Chinese characters of 3 bytes each.
        f.write("[s]\nascii=" + QByteArray(300, 'x') + "\nchinese=" + QString(100, QChar(0x4E2D)).toUtf8() + "\n");
        f.close();
        // The value is cut at 254 bytes: 300 ASCII bytes give 254 characters.
        QCOMPARE(ReadIni("s", "ascii", file), QString(254, QLatin1Char('x')));
        // Characters of 3 bytes: 254 / 3 leaves 84 whole characters, 252 bytes, and the part of
        // the 85th is dropped.
        QCOMPARE(ReadIni("s", "chinese", file), QString(84, QChar(0x4E2D)));  // 252 bytes, whole
        // A missing key or section gives an empty string.
        QCOMPARE(ReadIni("s", "none", file), QString());
        QCOMPARE(ReadIni("t", "ascii", file), QString());
    }
};

// Runs every private slot in declaration order, which keeps the bus test first.
QTEST_MAIN(tst_processes)
#include "tst_processes.moc"
