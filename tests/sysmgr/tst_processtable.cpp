// The real process table of /proc: child processes that the test starts appear in the main
// window's list with their name, id and memory, are ended (SIGTERM), killed (SIGKILL) and
// re-prioritised through its buttons, and leave the list; odd image paths; identities.

#include "platform/linux/linuxprocesstable.h"
#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "shell/msgbox.h"
#include "support/fakeplatform.h"
#include "sysmgr/processcommands.h"
#include "sysmgr/processengine.h"
#include "sysmgr/processtab.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <csignal>
#include <grp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace platform;

namespace {

// Starts `path` with raw bytes for its name, in `cwd` when given; 0 on failure.
pid_t spawnRaw(const QByteArray& path, const QByteArray& arg, const QByteArray& cwd = {})
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!cwd.isEmpty())
        posix_spawn_file_actions_addchdir_np(&fa, cwd.constData());
    QByteArray p = path, a = arg;
    char* argv[] = {p.data(), a.data(), nullptr};
    pid_t pid = 0;
    const int r = posix_spawn(&pid, path.constData(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    return r == 0 ? pid : 0;
}

void reap(pid_t pid)
{
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

bool copyExecutable(const QString& from, const QByteArray& to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = in.readAll();
    FILE* f = std::fopen(to.constData(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data.constData(), 1, size_t(data.size()), f) == size_t(data.size());
    std::fclose(f);
    return ok && ::chmod(to.constData(), 0755) == 0;
}

// The state letter of /proc/<pid>/stat; 0 when gone.
char stateOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = f.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() ? line[close + 2] : 0;
}

// The threads of `pid` that have not ended.
QList<qint32> liveThreadsOf(qint64 pid)
{
    QList<qint32> live;
    const QStringList tids = QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& t : tids) {
        QFile f(QStringLiteral("/proc/%1/task/%2/stat").arg(pid).arg(t));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = f.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close >= 0 && close + 2 < line.size() && line[close + 2] != 'Z')
            live << t.toInt();
    }
    return live;
}

// The stand-in whose main thread ends while its other threads run on (built beside the test).
QString mainThreadExits()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/mainthreadexits");
}

// Tells the stand-in to end its main thread and waits until it has (a slow machine gets its
// time); the process shows as a zombie then, with `threads` threads running on.
bool endMainThread(QProcess& child, int threads)
{
    child.write("m");
    child.waitForBytesWritten(20000);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000) {
        if (stateOf(child.processId()) == 'Z' && liveThreadsOf(child.processId()).size() == threads)
            return true;
        QTest::qWait(10);
    }
    return false;
}

}  // namespace

class tst_processtable : public QObject {
    Q_OBJECT
    std::unique_ptr<TestPlatform> tp;
    std::unique_ptr<AppContext> ctx;
    QList<MsgBoxRequest> boxes;
    QTemporaryDir tmp;

    QTreeWidgetItem* rowOf(QTreeWidget* list, qint64 pid)
    {
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(1) == QString::number(pid))
                return list->topLevelItem(i);
        return nullptr;
    }
    frmMain* mainWindow()
    {
        frmMain* m = ctx->mainForm();
        m->jcTimer1->stop();  // the test drives the ticks
        m->jcTimer2->stop();
        return m;
    }
    // Runs refresh and sweep until the row of `pid` is there (or gone); a slow machine gets
    // its time.
    bool waitForRow(frmMain* m, qint64 pid, bool present)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            m->processTab->jcTimer2_Timer();
            m->processTab->jcTimer1_Timer();
            if ((rowOf(m->List1, pid) != nullptr) == present)
                return true;
            QTest::qWait(20);
        }
        return false;
    }

private slots:
    void init()
    {
        tp = std::make_unique<TestPlatform>();
        Platform p = tp->make();
        p.processTable = std::make_unique<LinuxProcessTable>();
        ctx = std::make_unique<AppContext>(std::move(p), tp->appPath());
        boxes.clear();
        ctx->msgBoxAnswerer = [this](const MsgBoxRequest& r) {
            boxes << r;
            return int(vbOK);
        };
        ctx->endProcess = [](int) {};
    }
    void cleanup()
    {
        ctx.reset();
        tp.reset();
    }

    void parseStat_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<char>("state");
        QTest::addColumn<quint64>("start");
        const QByteArray tail = " 1 42 42 0 -1 4194560 100 0 0 0 1 2 0 0 20 -5 1 0 987654 1000 100\n";
        QTest::newRow("plain") << "42 (bash) S" + tail << true << 'S' << quint64(987654);
        QTest::newRow("blanks and parentheses in the name") << "42 (a) b) (c d) Z" + tail << true << 'Z' << quint64(987654);
        QTest::newRow("cut short") << QByteArray("42 (bash) S 1 42 42") << false << '\0' << quint64(0);
        QTest::newRow("no name") << QByteArray("42 bash S 1") << false << '\0' << quint64(0);
        QTest::newRow("empty") << QByteArray() << false << '\0' << quint64(0);
    }
    void parseStat()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, ok);
        QFETCH(char, state);
        QFETCH(quint64, start);
        char s = 0;
        quint64 st = 0;
        QCOMPARE(parseProcStat(line.constData(), size_t(line.size()), s, st), ok);
        if (ok) {
            QCOMPARE(s, state);
            QCOMPARE(st, start);
        }
        quint64 pages = 0;
        QVERIFY(parseProcStatm("2966 412 380 6 0 93 0\n", 22, pages));
        QCOMPARE(pages, quint64(412));
        QVERIFY(!parseProcStatm("2966", 4, pages));
        quint64 tasks = 0, last = 0;
        QVERIFY(parseLoadavgTasks("3.86 6.51 5.14 5/270 629\n", 25, tasks, last));
        QCOMPARE(tasks, quint64(270));
        QCOMPARE(last, quint64(629));
        QVERIFY(!parseLoadavgTasks("3.86 6.51", 9, tasks, last));
    }

    void theSnapshotFollowsNewAndReapedProcesses()
    {
        LinuxProcessTable table;
        std::vector<qint32> pids;
        const auto listed = [&](pid_t pid) {
            return table.snapshot(pids) && std::find(pids.begin(), pids.end(), qint32(pid)) != pids.end();
        };
        QVERIFY(listed(::getpid()));
        QVERIFY(listed(::getpid()));  // the same listing again
        const pid_t pid = spawnRaw("/usr/bin/sleep", "1000");
        QVERIFY(pid > 0);
        QVERIFY(listed(pid));
        QVERIFY(listed(pid));
        reap(pid);
        QVERIFY(!listed(pid));
    }

    void aChildIsListedAndEndedBySigterm()
    {
        const QString marker = tmp.filePath(QStringLiteral("term"));
        QProcess child;
        child.start(QStringLiteral("/usr/bin/bash"),
                    {QStringLiteral("-c"), QStringLiteral("trap 'echo term > \"$0\"; exit 0' TERM; "
                                                          "while :; do sleep 0.05; done"),
                     marker});
        QVERIFY(child.waitForStarted());
        frmMain* m = mainWindow();
        QVERIFY(waitForRow(m, child.processId(), true));
        QTreeWidgetItem* row = rowOf(m->List1, child.processId());
        QCOMPARE(row->text(0), QStringLiteral("bash"));
        QVERIFY(row->text(2).toLongLong() > 0);
        QVERIFY(m->jcLabel1->text().startsWith(QStringLiteral("总进程数：")));
        QVERIFY(m->Label11->text().startsWith(QStringLiteral("内存:")));

        row->setSelected(true);
        m->jcCommand1->click();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].prompt, QStringLiteral("确定要结束进程 bash 吗？"));
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY(QFile::exists(marker));
        QVERIFY(waitForRow(m, child.processId(), false));
    }

    void aChildIsKilled()
    {
        QProcess child;
        child.start(QStringLiteral("/usr/bin/sleep"), {QStringLiteral("1000")});
        QVERIFY(child.waitForStarted());
        frmMain* m = mainWindow();
        QVERIFY(waitForRow(m, child.processId(), true));
        QCOMPARE(rowOf(m->List1, child.processId())->text(0), QStringLiteral("sleep"));
        rowOf(m->List1, child.processId())->setSelected(true);
        m->jcCommand4->click();
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(child.exitCode(), int(SIGKILL));
        QVERIFY(waitForRow(m, child.processId(), false));
    }

    void priorityOfAChild()
    {
        QProcess child;
        child.start(QStringLiteral("/usr/bin/sleep"), {QStringLiteral("1000")});
        QVERIFY(child.waitForStarted());
        frmMain* m = mainWindow();
        QVERIFY(waitForRow(m, child.processId(), true));
        const pid_t pid = pid_t(child.processId());
        ProcessCommands* c = m->processTab->commands;
        rowOf(m->List1, pid)->setSelected(true);
        m->jcCommand11->click();  // "低": always allowed
        QVERIFY(boxes.isEmpty());
        QCOMPARE(::getpriority(PRIO_PROCESS, id_t(pid)), 19);
        QCOMPARE(c->GetProClass(pid), QStringLiteral("低"));
        m->jcCommand10->click();  // back up to below normal: needs the right to raise
        if (::geteuid() == 0) {
            QVERIFY(boxes.isEmpty());
            QCOMPARE(c->GetProClass(pid), QStringLiteral("较低"));
        } else {
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].prompt, QStringLiteral("无法为进程 sleep 设置优先级。"));
        }
        child.kill();
        child.waitForFinished();
    }

    void identityIsIdAndStartTime()
    {
        LinuxProcessTable table;
        QProcess child;
        child.start(QStringLiteral("/usr/bin/sleep"), {QStringLiteral("1000")});
        QVERIFY(child.waitForStarted());
        auto proc = table.open(qint32(child.processId()));
        QVERIFY(proc);
        QCOMPARE(proc->image().path, QStringLiteral("/usr/bin/sleep"));
        QVERIFY(!proc->image().deleted);
        quint64 bytes = 0;
        QVERIFY(proc->workingSet(bytes));
        QVERIFY(bytes > 0);
        QVERIFY(table.stillActive(proc->id()));
        // The same id with another start time is another process: no signal reaches it.
        ProcessId other = proc->id();
        other.startTime += 1;
        QVERIFY(!table.stillActive(other));
        QVERIFY(!table.terminate(other, true));
        QVERIFY(!table.setPriorityClass(other, IDLE_PRIORITY_CLASS));
        QVERIFY(!child.waitForFinished(100));
        std::vector<char> ended;
        table.ended({proc.get()}, ended);
        QCOMPARE(ended, std::vector<char>{0});
        QVERIFY(table.terminate(proc->id(), false));
        QVERIFY(child.waitForFinished(20000));
        table.ended({proc.get()}, ended);
        QCOMPARE(ended, std::vector<char>{1});
        QVERIFY(!proc->workingSet(bytes));  // tied to the ended process
    }

    void memoryIsReadAfresh()
    {
        // The clock is the test's: the window in which readings are shared is not the
        // machine's speed at touching memory.
        qint64 now = 1000000000;
        LinuxProcessTable table(100, [&now] { return now; });
        auto self = table.open(qint32(::getpid()));
        QVERIFY(self);
        quint64 before = 0, after = 0;
        QVERIFY(self->workingSet(before));
        std::vector<char> block(64 << 20, 1);  // touched: resident
        now += 99 * 1000000;
        QVERIFY(self->workingSet(after));
        QCOMPARE(after, before);  // within the window: the same reading
        now += 1000000;
        QVERIFY(self->workingSet(after));
        QVERIFY2(after >= before + (60 << 20), qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
        QCOMPARE(block[12345], char(1));
    }

    void twoListsShareOneOpenProcess()
    {
        LinuxProcessTable table;
        const pid_t pid = spawnRaw("/usr/bin/sleep", "1000");
        QVERIFY(pid > 0);
        auto first = table.open(pid);
        auto second = table.open(pid);
        QVERIFY(first);
        QCOMPARE(second.get(), first.get());
        const ProcessId id = first->id();
        first.reset();
        second.reset();
        auto third = table.open(pid);  // opened anew once nobody holds it
        QVERIFY(third);
        QCOMPARE(third->id(), id);
        reap(pid);
        QVERIFY(!table.open(pid));
    }

    // The main list and the process window refresh at one pace: one listing of /proc and one
    // reading of each process serve both in a refresh, while the same list asking again, or
    // a listing a refresh old, is read afresh. Processes start between the refreshes, as they
    // do on any machine, so that a listing taken again would differ.
    void bothListsShareOneListingAndReadingPerRefresh()
    {
        qint64 now = 1000000000;
        LinuxProcessTable table(100, [&now] { return now; }, 200);
        QTreeWidget mainList, windowList;
        ProcessListEngine mainEngine(table, &mainList, ProcessListEngine::Kind::MainList);
        ProcessListEngine windowEngine(table, &windowList, ProcessListEngine::Kind::ProcessWindow);
        mainEngine.AddColumns();
        windowEngine.AddColumns();
        const pid_t first = spawnRaw("/usr/bin/sleep", "1000");
        QVERIFY(first > 0);
        const auto reapFirst = qScopeGuard([&] { reap(first); });
        mainEngine.ListProcess();
        QVERIFY(mainEngine.HaveItem(first));
        const quint64 listed = table.listings();
        const pid_t second = spawnRaw("/usr/bin/sleep", "1000");
        QVERIFY(second > 0);
        const auto reapSecond = qScopeGuard([&] { reap(second); });

        now += 150 * 1000000;
        windowEngine.ListProcess();  // the main list's listing, taken 150 ms ago
        QCOMPARE(table.listings(), listed);
        QVERIFY(windowEngine.HaveItem(first));
        QVERIFY(!windowEngine.HaveItem(second));
        mainEngine.ListProcess();  // the main list again: a fresh listing
        QCOMPARE(table.listings(), listed + 1);
        QVERIFY(mainEngine.HaveItem(second));
        windowEngine.ListProcess();
        QCOMPARE(table.listings(), listed + 1);
        QVERIFY(windowEngine.HaveItem(second));
        const pid_t third = spawnRaw("/usr/bin/sleep", "1000");
        QVERIFY(third > 0);
        const auto reapThird = qScopeGuard([&] { reap(third); });
        now += 200 * 1000000;
        windowEngine.ListProcess();  // a refresh old: listed afresh
        QCOMPARE(table.listings(), listed + 2);
        QVERIFY(windowEngine.HaveItem(third));

        // A reading of the memory likewise.
        auto self = table.open(qint32(::getpid()));
        QVERIFY(self);
        const int a = 0, b = 0;
        quint64 before = 0, after = 0;
        QVERIFY(self->workingSetFor(&a, before));
        std::vector<char> block(64 << 20, 1);  // touched: resident
        now += 150 * 1000000;
        QVERIFY(self->workingSetFor(&b, after));
        QCOMPARE(after, before);
        QVERIFY(self->workingSetFor(&a, after));
        QVERIFY2(after >= before + (60 << 20), qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
        QCOMPARE(block[12345], char(1));
    }

    // A process whose main thread has ended while its other threads run on shows as a zombie,
    // yet it lives: it is listed (also when first seen after that thread ended) with its memory,
    // its row stays, and each command reaches it as any process, its whole thread group.
    void aProcessWhoseMainThreadEnded_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("listedBefore");
        for (const char* c : {"end", "kill", "priority"}) {
            QTest::addRow("%s, listed while the main thread ran", c) << QString::fromLatin1(c) << true;
            QTest::addRow("%s, listed after it ended", c) << QString::fromLatin1(c) << false;
        }
    }
    void aProcessWhoseMainThreadEnded()
    {
        QFETCH(QString, command);
        QFETCH(bool, listedBefore);
        QProcess child;
        child.start(mainThreadExits(), {QStringLiteral("3")});
        QVERIFY(child.waitForStarted(20000));
        const auto stop = qScopeGuard([&] {
            child.kill();
            child.waitForFinished(20000);
        });
        const qint64 pid = child.processId();
        frmMain* m = nullptr;
        if (listedBefore) {
            m = mainWindow();
            QVERIFY(waitForRow(m, pid, true));
        }
        QVERIFY(endMainThread(child, 3));
        if (!m)
            m = mainWindow();
        QVERIFY(waitForRow(m, pid, true));
        m->processTab->jcTimer2_Timer();  // the sweep keeps it
        QTreeWidgetItem* row = rowOf(m->List1, pid);
        QVERIFY(row);
        QCOMPARE(row->text(0), QStringLiteral("mainthreadexits"));
        QVERIFY(row->text(2).toLongLong() > 0);

        row->setSelected(true);
        if (command == QLatin1String("priority")) {
            m->jcCommand11->click();  // "低"
            QVERIFY(boxes.isEmpty());
            const QList<qint32> live = liveThreadsOf(pid);
            QCOMPARE(live.size(), 3);
            for (qint32 tid : live)
                QCOMPARE(::getpriority(PRIO_PROCESS, id_t(tid)), 19);
            QCOMPARE(m->processTab->commands->GetProClass(qint32(pid)), QStringLiteral("低"));
            return;
        }
        const bool kill = command == QLatin1String("kill");
        (kill ? m->jcCommand4 : m->jcCommand1)->click();
        QCOMPARE(boxes.size(), 1);
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(child.exitCode(), kill ? int(SIGKILL) : int(SIGTERM));
        QVERIFY(waitForRow(m, pid, false));
    }

    // The same on the table itself: alive while a thread runs, its memory read through one of
    // those, ended once the last has.
    void aMainThreadEndedIsAliveUntilItsLastThread()
    {
        qint64 now = 1000000000;
        LinuxProcessTable table(100, [&now] { return now; });
        QProcess child;
        child.start(mainThreadExits(), {QStringLiteral("1")});
        QVERIFY(child.waitForStarted(20000));
        const auto stop = qScopeGuard([&] {
            child.kill();
            child.waitForFinished(20000);
        });
        const qint32 pid = qint32(child.processId());
        auto before = table.open(pid);
        QVERIFY(before);
        QVERIFY(endMainThread(child, 1));
        now += 200000000;
        auto after = table.open(pid);
        QVERIFY(after);
        QCOMPARE(after.get(), before.get());  // the one still open: the very process
        quint64 bytes = 0;
        QVERIFY(before->workingSet(bytes));
        QVERIFY(bytes > 0);
        QVERIFY(table.stillActive(before->id()));
        std::vector<char> ended;
        table.ended({before.get()}, ended);
        QCOMPARE(ended, std::vector<char>{0});
        FileId file;
        QVERIFY(table.imageFile(before->id(), file));
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(mainThreadExits()).constData(), &st), 0);
        QCOMPARE(file, (FileId{quint64(st.st_dev), quint64(st.st_ino)}));
        const ProcessId id = before->id();
        before.reset();
        after.reset();
        auto fresh = table.open(pid);  // first seen with its main thread ended
        QVERIFY(fresh);
        QCOMPARE(fresh->id(), id);
        QCOMPARE(fresh->image().path, mainThreadExits());

        // Its last thread ends: a zombie that has ended, not yet reaped.
        QCOMPARE(::kill(pid, SIGKILL), 0);
        siginfo_t info{};
        QCOMPARE(::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT), 0);
        QVERIFY(!table.stillActive(id));
        table.ended({fresh.get()}, ended);
        QCOMPARE(ended, std::vector<char>{1});
        QVERIFY(!table.terminate(id, false));
        QVERIFY(!table.setPriorityClass(id, IDLE_PRIORITY_CLASS));
    }

    void aZombieHasEnded()
    {
        LinuxProcessTable table;
        const pid_t pid = spawnRaw("/usr/bin/sleep", "1000");
        QVERIFY(pid > 0);
        auto proc = table.open(pid);
        QVERIFY(proc);
        // Killed and waited for, not reaped: a zombie, however long the machine takes.
        QCOMPARE(::kill(pid, SIGKILL), 0);
        siginfo_t info{};
        QCOMPARE(::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT), 0);
        std::vector<char> ended;
        table.ended({proc.get()}, ended);
        QCOMPARE(ended, std::vector<char>{1});
        QVERIFY(!table.stillActive(proc->id()));
        QVERIFY(!table.open(pid));
        std::vector<qint32> pids;
        QVERIFY(table.snapshot(pids));
        QVERIFY(std::find(pids.begin(), pids.end(), pid) != pids.end());  // still counted
        reap(pid);
    }

    // The snapshot against /proc listed just before and just after it. Other processes start
    // and end meanwhile, so only what holds whatever else runs is compared: a process in both
    // listings ran throughout and is in the snapshot; one in neither (a child ended before the
    // first) is not.
    void kernelThreadsAndTheSnapshot()
    {
        const auto listProc = [] {
            QSet<qint32> pids;
            const QStringList names = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[1-9]*")}, QDir::Dirs);
            for (const QString& n : names)
                pids.insert(n.toInt());
            return pids;
        };
        const pid_t gone = spawnRaw("/usr/bin/true", "");
        QVERIFY(gone > 0);
        reap(gone);
        const pid_t child = spawnRaw("/usr/bin/sleep", "1000");
        QVERIFY(child > 0);
        const auto done = qScopeGuard([&] { reap(child); });

        LinuxProcessTable table;
        const QSet<qint32> before = listProc();
        std::vector<qint32> pids;
        QVERIFY(table.snapshot(pids));
        const QSet<qint32> after = listProc();
        const QSet<qint32> listed(pids.begin(), pids.end());
        QCOMPARE(qsizetype(listed.size()), qsizetype(pids.size()));  // each process once
        QSet<qint32> both = before;
        both.intersect(after);
        for (qint32 pid : std::as_const(both))
            QVERIFY2(listed.contains(pid), qPrintable(QString::number(pid)));
        QVERIFY(listed.contains(qint32(::getpid())));
        QVERIFY(listed.contains(qint32(child)));
        if (!before.contains(gone) && !after.contains(gone))
            QVERIFY(!listed.contains(qint32(gone)));

        if (table.entryName(2) != QLatin1String("kthreadd"))
            QSKIP("pid 2 is no kernel thread here");
        QVERIFY(!table.open(2));
        QVERIFY(!table.open(2));  // remembered
    }

    // A process that keeps its image from us (another user's) is asked once, and then, as a
    // kernel thread, remembered while it runs; but for a look once a second.
    void anUnreadableProcessIsAskedOnce()
    {
        const bool root = ::geteuid() == 0;
        const pid_t target = root ? ::getpid() : 1;  // root's: no other user may read it
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0
                         || ::setresuid(65534, 65534, 65534) != 0))
                ::_exit(3);
            qint64 now = 1000000000;
            LinuxProcessTable table(100, [&now] { return now; });
            std::vector<qint32> pids;
            for (int i = 0; i < 5; ++i) {
                if (!table.snapshot(pids))
                    ::_exit(3);
                if (table.open(target))
                    ::_exit(i == 0 ? 2 : 4);
                now += 100000000;
            }
            if (table.imageReads() != 1)
                ::_exit(1);
            // Once a second it is asked again: its owner may have handed it to us by then.
            now += 600000000;
            if (table.open(target) || table.open(target) || table.imageReads() != 2)
                ::_exit(5);
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        if (WEXITSTATUS(status) == 2 || WEXITSTATUS(status) == 3)
            QSKIP("no process here that this user may not read");
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    void oddImagePaths_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("deleteIt");
        QTest::newRow("blanks") << QByteArray("a b ") << false;
        QTest::newRow("newline") << QByteArray("new\nline") << false;
        QTest::newRow("not UTF-8") << QByteArray("\xff\xfe") << false;
        QTest::newRow("looks deleted") << QByteArray("x (deleted)") << false;
        QTest::newRow("backslash and question marks") << QByteArray("a\\??\\b") << false;
        QTest::newRow("deleted") << QByteArray("gone") << true;
    }
    void oddImagePaths()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, deleteIt);
        const QByteArray path = QFile::encodeName(tmp.path()) + '/' + name;
        QVERIFY(copyExecutable(QStringLiteral("/usr/bin/sleep"), path));
        const pid_t pid = spawnRaw(path, "1000");
        QVERIFY(pid > 0);
        const auto done = qScopeGuard([&] {
            reap(pid);
            ::unlink(path.constData());
        });
        if (deleteIt)
            QCOMPARE(::unlink(path.constData()), 0);
        frmMain* m = mainWindow();
        QVERIFY(waitForRow(m, pid, true));
        QTreeWidgetItem* row = rowOf(m->List1, pid);
        QCOMPARE(row->text(0), deleteIt ? QString() : QFile::decodeName(name));
        LinuxProcessTable table;
        auto proc = table.open(pid);
        QVERIFY(proc);
        QCOMPARE(proc->image().native, path);
        QCOMPARE(proc->image().deleted, deleteIt);
    }

    void aLongPath()
    {
        // Folders of 200 characters down to a path of about 4,000 bytes.
        QByteArray dir = QFile::encodeName(tmp.path());
        while (dir.size() < 3800) {
            dir += '/' + QByteArray(200, 'd');
            QVERIFY(::mkdir(dir.constData(), 0755) == 0 || errno == EEXIST);
        }
        QVERIFY(copyExecutable(QStringLiteral("/usr/bin/sleep"), dir + "/sleep"));
        const pid_t pid = spawnRaw("./sleep", "1000", dir);
        QVERIFY(pid > 0);
        QTest::qWait(50);
        LinuxProcessTable table;
        auto proc = table.open(pid);
        QVERIFY(proc);
        QCOMPARE(proc->image().native, dir + "/sleep");
        reap(pid);
    }
};

QTEST_MAIN(tst_processtable)
#include "tst_processtable.moc"
