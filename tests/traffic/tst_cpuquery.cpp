/*
 * Tests the Linux CPU counter query and the file reader beneath it. Counter paths are mapped to
 * `/proc/stat` line names, and queries are opened on fixture files copied into a temporary
 * directory. A query's busy share comes from the difference between its last two `collect` calls.
 * The fixture is swapped under an open query to check each case: no earlier sample, a missing cpu
 * line, and a missing file. `ProcFile` is checked to return fresh content on every read.
 */
#include "platform/linux/linuxperfquery.h"
#include "platform/linux/linuxprocesstable.h"
#include "platform/linux/procfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

class TestCpuQuery : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Every fixture is copied to this one path, so a query already opened on it reads whichever
    // fixture is there at its next `collect`.
    QString statPath() const { return m_dir.filePath(QStringLiteral("stat")); }
    void useFixture(const char* name)
    {
        // `QFile::copy` refuses to overwrite an existing file, so the old fixture must be removed
        // first.
        QFile::remove(statPath());
        QVERIFY(QFile::copy(QStringLiteral(SORVANTA_FIXTURES "/") + QLatin1String(name), statPath()));
    }

private slots:
    void counterPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("cpu0") << "\\Processor(0)\\% Processor Time" << QByteArray("cpu0");
        QTest::newRow("cpu12") << "\\Processor(12)\\% Processor Time" << QByteArray("cpu12");
        // `_Total` maps to the aggregate `cpu` line; other counters and non-numeric indices map to
        // an empty line.
        QTest::newRow("total") << "\\Processor(_Total)\\% Processor Time" << QByteArray("cpu");
        QTest::newRow("other") << "\\Memory\\Available Bytes" << QByteArray();
        QTest::newRow("bad index") << "\\Processor(x)\\% Processor Time" << QByteArray();
    }
    void counterPaths()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, line);
        QCOMPARE(cpuLineForCounterPath(path), line);
    }

    void openFailsOnlyWithoutFile()
    {
        QVERIFY(LinuxPerfData(QByteArrayLiteral("/nonexistent/stat")).openQuery() == nullptr);
        QVERIFY(LinuxPerfData().openQuery() != nullptr);
    }

    // The first sample has no rate yet; the second gives the busy share between the two.
    void loadBetweenTwoSamples()
    {
        useFixture("proc_stat_1.txt");
        LinuxPerfData data(statPath().toLocal8Bit());
        auto q = data.openQuery();
        QVERIFY(q);
        const quint32 c0 = q->addCounter(QStringLiteral("\\Processor(0)\\% Processor Time"));
        const quint32 c1 = q->addCounter(QStringLiteral("\\Processor(1)\\% Processor Time"));
        QVERIFY(c0 && c1 && c0 != c1);
        // An unknown path yields 0, which is why ids are checked to be non-zero above.
        QCOMPARE(q->addCounter(QStringLiteral("\\Nope")), 0u);

        quint32 status = 0;
        QVERIFY(q->collect());
        // One sample alone has nothing to take a difference from, so the value is marked invalid.
        q->value(c0, &status);
        QCOMPARE(status, quint32(PDH_CSTATUS_INVALID_DATA));

        useFixture("proc_stat_2.txt");
        QVERIFY(q->collect());
        // cpu0: busy 100+0+50 -> 150+5+70 (+75), idle+iowait 850 -> 950 (+100): 75 / 175.
        QCOMPARE(q->value(c0, &status), 100.0 * 75 / 175);
        QCOMPARE(status, quint32(PDH_CSTATUS_VALID_DATA));
        // cpu1: busy +80, idle+iowait +200.
        QCOMPARE(q->value(c1, &status), 100.0 * 80 / 280);

        // This fixture has no `cpu0` line, so `c0` turns invalid while the query itself still
        // collects.
        useFixture("proc_stat_nocpu0.txt");
        q->collect();
        q->value(c0, &status);
        QCOMPARE(status, quint32(PDH_CSTATUS_INVALID_DATA));

        QFile::remove(statPath());
        // With the file gone, `collect` fails and even `c1`, present before, reports invalid data.
        QVERIFY(!q->collect());
        q->value(c1, &status);
        QCOMPARE(status, quint32(PDH_CSTATUS_INVALID_DATA));
    }

    // A counter file read again and again: a /proc file kept open still tells what is new, a
    // replaced file is read anew, and a long one comes whole.
    void aFileReadAgainIsFresh()
    {
        ProcFile loadavg(QByteArrayLiteral("/proc/loadavg"));
        QByteArray buf;
        const qsizetype n1 = loadavg.readAll(buf);
        QVERIFY(n1 > 0);
        quint64 tasks = 0, last1 = 0, last2 = 0;
        QVERIFY(parseLoadavgTasks(buf.constData(), size_t(n1), tasks, last1));
        // Forking hands out a new process id, so the last field of `/proc/loadavg` must change
        // between the two reads of the same open `ProcFile`.
        const pid_t child = ::fork();  // a new process id given out
        QVERIFY(child >= 0);
        if (child == 0)
            ::_exit(0);
        QCOMPARE(::waitpid(child, nullptr, 0), child);
        const qsizetype n2 = loadavg.readAll(buf);
        QVERIFY(n2 > 0);
        QVERIFY(parseLoadavgTasks(buf.constData(), size_t(n2), tasks, last2));
        QVERIFY(last2 != last1);

        const QString path = m_dir.filePath(QStringLiteral("counters"));
        // The long file comes first, so the short read that follows must not keep its tail; the
        // count `readAll` returns, not the buffer's size, marks the content.
        const QByteArray first(10000, 'a'), second("replaced\n");
        auto write = [&](const QByteArray& text) {
            QFile::remove(path);
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        };
        write(first);
        ProcFile file(path.toLocal8Bit());
        QByteArray small;
        QCOMPARE(file.readAll(small), qsizetype(first.size()));
        QCOMPARE(small.left(first.size()), first);
        write(second);
        QCOMPARE(file.readAll(small), qsizetype(second.size()));
        QCOMPARE(small.left(second.size()), second);
        QFile::remove(path);
        // Once the file is removed, `readAll` reports -1.
        QCOMPARE(file.readAll(small), qsizetype(-1));
    }

    void realProcStat()
    {
        LinuxPerfData data;
        auto q = data.openQuery();
        const quint32 c = q->addCounter(QStringLiteral("\\Processor(0)\\% Processor Time"));
        q->collect();
        // The pause lets the real counters advance between samples; only the 0–100 range is
        // checked, since an idle CPU may show 0.
        QTest::qWait(30);
        q->collect();
        quint32 status = 99;
        const double v = q->value(c, &status);
        QVERIFY(v >= 0 && v <= 100);
    }
};

QTEST_GUILESS_MAIN(TestCpuQuery)
#include "tst_cpuquery.moc"
