// Signals from outside: those that would end the program reach its event loop, a write to a
// pipe without a reader only fails, an ignore it was started with stays, and the programs it
// starts get the default actions back.

#include "platform/endsignals.h"

#include <QCoreApplication>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The disposition masks ("SigIgn", "SigCgt") of a program started now, as it sees them after
// its exec.
QHash<QByteArray, quint64> childMasks()
{
    QHash<QByteArray, quint64> out;
    int out_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0)
        return out;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    const char* argv[] = {"/bin/cat", "/proc/self/status", nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    QByteArray text;
    char buf[4096];
    ssize_t n;
    while (rc == 0 && (n = ::read(out_pipe[0], buf, sizeof buf)) > 0)
        text.append(buf, n);
    ::close(out_pipe[0]);
    if (rc == 0)
        ::waitpid(pid, nullptr, 0);
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (line.startsWith("Sig") && colon > 0)
            out.insert(line.left(colon), line.mid(colon + 1).trimmed().toULongLong(nullptr, 16));
    }
    return out;
}

quint64 bit(int sig)
{
    return quint64(1) << (sig - 1);
}

void (*handlerOf(int sig))(int)
{
    struct sigaction sa {};
    ::sigaction(sig, nullptr, &sa);
    return sa.sa_handler;
}

}  // namespace

class tst_endsignals : public QObject {
    Q_OBJECT

private slots:
    // Each signal whose default would end the program comes to the listener instead.
    void endingSignalsReachTheListener_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGUSR1") << int(SIGUSR1);
        QTest::newRow("SIGUSR2") << int(SIGUSR2);
        QTest::newRow("SIGALRM") << int(SIGALRM);
        QTest::newRow("SIGVTALRM") << int(SIGVTALRM);
        QTest::newRow("SIGPROF") << int(SIGPROF);
        QTest::newRow("SIGXCPU") << int(SIGXCPU);
        QTest::newRow("SIGIO") << int(SIGIO);
        QTest::newRow("SIGRTMIN") << int(SIGRTMIN);
        QTest::newRow("SIGRTMAX") << int(SIGRTMAX);
    }
    void endingSignalsReachTheListener()
    {
        QFETCH(int, sig);
        QList<int> heard;
        platform::EndSignals ends([&](int s) { heard << s; });
        QCOMPARE(::raise(sig), 0);
        QTRY_COMPARE_WITH_TIMEOUT(heard, QList<int>{sig}, 10000);
    }

    // A write to a pipe whose reader has gone (standard error read by a program that ended)
    // fails; the program goes on. So does a write past the file size limit.
    void aFailedWriteDoesNotEndTheProgram()
    {
        QList<int> heard;
        platform::EndSignals ends([&](int s) { heard << s; });
        int p[2];
        QCOMPARE(::pipe(p), 0);
        ::close(p[0]);
        errno = 0;
        QCOMPARE(::write(p[1], "x", 1), ssize_t(-1));
        QCOMPARE(errno, EPIPE);
        ::close(p[1]);
        QCOMPARE(::raise(SIGXFSZ), 0);
        QVERIFY(!ends.pending());
        QVERIFY(heard.isEmpty());
    }

    // An ignore the program was started with (nohup, a background job's SIGINT) stays;
    // SIGTERM, the session's end, is taken all the same. Afterwards all is as before.
    void anInheritedIgnoreStays()
    {
        const int ignored[] = {SIGHUP, SIGINT, SIGUSR1, SIGPIPE, SIGTERM};
        for (int sig : ignored)
            ::signal(sig, SIG_IGN);
        {
            platform::EndSignals ends([](int) {});
            QVERIFY(handlerOf(SIGHUP) == SIG_IGN);
            QVERIFY(handlerOf(SIGINT) == SIG_IGN);
            QVERIFY(handlerOf(SIGUSR1) == SIG_IGN);
            QVERIFY(handlerOf(SIGPIPE) == SIG_IGN);
            QVERIFY(handlerOf(SIGTERM) != SIG_IGN && handlerOf(SIGTERM) != SIG_DFL);
            QVERIFY(handlerOf(SIGUSR2) != SIG_IGN && handlerOf(SIGUSR2) != SIG_DFL);
        }
        for (int sig : ignored) {
            QVERIFY(handlerOf(sig) == SIG_IGN);
            ::signal(sig, SIG_DFL);
        }
        QVERIFY(handlerOf(SIGUSR2) == SIG_DFL);
    }

    // The programs it starts (a port watch's shell, xdg-open) begin with the default actions:
    // nothing ignored that the program's start had not ignored, nothing caught.
    void startedProgramsGetTheDefaults()
    {
        platform::EndSignals ends([](int) {});
        const QHash<QByteArray, quint64> masks = childMasks();
        QVERIFY(masks.contains("SigIgn"));
        const quint64 ign = masks.value("SigIgn");
        for (int sig : {SIGPIPE, SIGXFSZ, SIGTERM, SIGHUP, SIGINT, SIGUSR1, SIGALRM})
            QVERIFY2(!(ign & bit(sig)), strsignal(sig));
        QCOMPARE(masks.value("SigCgt"), quint64(0));
    }
};

QTEST_GUILESS_MAIN(tst_endsignals)
#include "tst_endsignals.moc"
