/*
 * Unit tests for the traffic module's number formatting, text-to-number parsing, interface
 * selection, stored user settings, per-interface byte counting, and the bar and graph step
 * functions. Most tests are Qt data-driven pairs: each _data slot builds a table of rows, and its
 * twin slot fetches one row and compares a single call's result with it. The meter tests feed
 * TrafficMeter::step with readings built by the Readings helper. That helper refills a fake
 * interface table and reads it back through CIpHelper, so every step sees a complete fresh table.
 * The settings test writes strings into a fake registry and reads them back through UserSettings.
 */
#include "support/fakeplatform.h"
#include "traffic/ipHelper.h"
#include "traffic/trafficmeter.h"
#include "traffic/usersettings.h"
#include "traffic/vbformat.h"

#include <QRegularExpression>
#include <QTest>

#include <cmath>

namespace {

// Readings of a fake interface table through the interface reader.
struct Readings {
    // One interface's counters; index also names the interface "if<index>" in the generated table.
    struct Row {
        quint32 index;
        quint64 received;
        quint64 sent;
    };
    FakeIfTable table;
    // Declared after table because it is built holding the table's address; each read() refills
    // that same table and asks this reader again.
    CIpHelper reader{&table};
    const CInterfaces& read(const std::vector<Row>& rows)
    {
        // Each read replaces the whole table, so an interface left out of rows has vanished from
        // that reading, and empty rows make a reading that found nothing.
        table.rows.clear();
        for (const Row& row : rows)
            table.rows.push_back(ifRow(QStringLiteral("if%1").arg(row.index), row.received, row.sent, row.index));
        return *reader.Interfaces();
    }
};

}  // namespace

class TestTrafficMath : public QObject {
    Q_OBJECT

private slots:
    void formatNumber_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("c");       // C locale: "," and "."
        QTest::addColumn<QString>("german");  // "." and ","
        // Patterns mark group and decimal places with ',' and '.', and each locale supplies its
        // own symbols, so C and German swap them; '#0.#0' still prints two decimals (0.5 → 0.50).
        QTest::newRow("total") << 1206.4 << "###,###,###,###,##0 KB" << "1,206 KB" << "1.206 KB";
        // 3000000000 / 1024 = 2929687.5, which rounds up to 2,929,688.
        QTest::newRow("total big") << 3000000000.0 / 1024 << "###,###,###,###,##0 KB"
                                   << "2,929,688 KB" << "2.929.688 KB";
        QTest::newRow("total zero") << 0.0 << "###,###,###,###,##0 KB" << "0 KB" << "0 KB";
        QTest::newRow("peak") << 1205.625 << "###,###,###,###,#0.#0 KB" << "1,205.63 KB" << "1.205,63 KB";
        QTest::newRow("peak small") << 0.5 << "###,###,###,###,#0.#0 Kb/S" << "0.50 Kb/S" << "0,50 Kb/S";
        QTest::newRow("rate") << 12.345 << "0.#0 KB" << "12.35 KB" << "12,35 KB";
        QTest::newRow("rate 1") << 1.0 << "0.#0 KB" << "1.00 KB" << "1,00 KB";
        // With no ',' in the pattern, 12345 is printed without grouping.
        QTest::newRow("rate ungrouped") << 12345.0 << "0.#0 KB" << "12345.00 KB" << "12345,00 KB";
        QTest::newRow("bytes") << 512.0 << "0 B" << "512 B" << "512 B";
        // Halves round away from zero: 2.5 → 3 and -2.5 → -3.
        QTest::newRow("negative bytes") << -5.0 << "0 B" << "-5 B" << "-5 B";
        QTest::newRow("half up") << 2.5 << "0" << "3" << "3";
        QTest::newRow("half away") << -2.5 << "0" << "-3" << "-3";
        // 1.005 is expected as 1.01, and 9.999 carries into 10.00.
        QTest::newRow("decimal half") << 1.005 << "0.00" << "1.01" << "1,01";
        QTest::newRow("carry") << 9.999 << "0.00" << "10.00" << "10,00";
        QTest::newRow("cpu") << 12.5 << "0.00" << "12.50" << "12,50";
        // A negative that rounds to zero is shown with no minus sign.
        QTest::newRow("tiny negative") << -0.001 << "0.00" << "0.00" << "0,00";
        QTest::newRow("graph") << 99.5 << "###,###,###,###,#0.#0" << "99.50" << "99,50";
    }
    void formatNumber()
    {
        QFETCH(double, value);
        QFETCH(QString, pattern);
        QFETCH(QString, c);
        QFETCH(QString, german);
        QCOMPARE(FormatNumber(value, pattern, QLocale::c()), c);
        QCOMPARE(FormatNumber(value, pattern, QLocale(QLocale::German, QLocale::Germany)), german);
    }

    void rateText_data()
    {
        QTest::addColumn<qint64>("delta");
        QTest::addColumn<QString>("text");
        // Below 1024 the delta is plain bytes; from 1024 on it is KB with two decimals: 1536 /
        // 1024 = 1.50 KB.
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1024") << qint64(1024) << "1.00 KB";
        QTest::newRow("1536") << qint64(1536) << "1.50 KB";
        QTest::newRow("0") << qint64(0) << "0 B";
        // A negative delta stays in bytes: -2048 is not turned into KB.
        QTest::newRow("negative") << qint64(-2048) << "-2048 B";
        // 5 × 1024³ = 5368709120 bytes = 5242880 KB, printed without grouping.
        QTest::newRow("5 GB") << qint64(5) * 1024 * 1024 * 1024 << "5242880.00 KB";
    }
    void rateText()
    {
        // RateText takes no locale, so the default is pinned to C to match the '.' decimal in the
        // expected texts.
        QLocale::setDefault(QLocale::c());
        QFETCH(qint64, delta);
        QFETCH(QString, text);
        QCOMPARE(RateText(delta), text);
    }

    void vbVal_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");
        QTest::newRow("empty") << "" << 0.0;
        QTest::newRow("int") << "2" << 2.0;
        QTest::newRow("minus one") << "-1" << -1.0;
        QTest::newRow("abc") << "abc" << 0.0;
        QTest::newRow("fraction") << "2.5" << 2.5;
        QTest::newRow("exponent") << "1e9" << 1e9;
        // Only the leading number counts: '3 interfaces' gives 3, blanks inside are skipped (' 1
        // 2' gives 12), and a trailing bare 'e' is ignored.
        QTest::newRow("leading part") << "3 interfaces" << 3.0;
        QTest::newRow("blanks inside") << " 1 2" << 12.0;
        QTest::newRow("dangling exponent") << "4e" << 4.0;
        QTest::newRow("chinese") << "三" << 0.0;
        // 1e400 overflows a double, so the expected result is HUGE_VAL.
        QTest::newRow("huge") << "1e400" << HUGE_VAL;
    }
    void vbVal()
    {
        QFETCH(QString, text);
        QFETCH(double, value);
        QCOMPARE(VbVal(text), value);
    }

    void selection_data()
    {
        QTest::addColumn<double>("c");
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("slack");
        QTest::addColumn<int>("index");
        // The expected indices fit one rule. With no entries the result is -1; if c plus slack
        // exceeds entries it is 0; otherwise it is c rounded half to even. So 2 + 1 = 3 keeps
        // index 2 of 3, 3 + 1 = 4 gives 0, and 2.5 of 4 gives 2.
        QTest::newRow("2 of 3") << 2.0 << 3 << 1 << 2;
        QTest::newRow("3 of 3") << 3.0 << 3 << 1 << 0;
        QTest::newRow("5 of 3") << 5.0 << 3 << 1 << 0;
        QTest::newRow("0 of 3") << 0.0 << 3 << 1 << 0;
        QTest::newRow("2 of 2") << 2.0 << 2 << 1 << 0;
        QTest::newRow("none") << 0.0 << 0 << 1 << -1;
        QTest::newRow("-1") << -1.0 << 3 << 1 << -1;
        QTest::newRow("abc") << 0.0 << 3 << 1 << 0;
        QTest::newRow("2.5 of 3") << 2.5 << 3 << 1 << 0;
        QTest::newRow("2.5 of 4") << 2.5 << 4 << 1 << 2;
        QTest::newRow("1.5 of 4") << 1.5 << 4 << 1 << 2;
        QTest::newRow("-0.5") << -0.5 << 3 << 1 << 0;
        QTest::newRow("1e9") << 1e9 << 3 << 1 << 0;
        QTest::newRow("inf") << HUGE_VAL << 3 << 1 << 0;
        // A slack of 50 sends small lists back to the first entry: 1 + 50 > 3 gives 0, while 1 +
        // 50 ≤ 60 keeps index 1.
        QTest::newRow("rebuild 1 of 3") << 1.0 << 3 << 50 << 0;
        QTest::newRow("rebuild 1 of 60") << 1.0 << 60 << 50 << 1;
        QTest::newRow("rebuild -1 of 60") << -1.0 << 60 << 50 << -1;
    }
    void selection()
    {
        QFETCH(double, c);
        QFETCH(int, entries);
        QFETCH(int, slack);
        QFETCH(int, index);
        QCOMPARE(SelectConnectionIndex(c, entries, slack), index);
    }

    void userSettings()
    {
        // A fresh fake platform holds no stored values, so each getter returns its default.
        TestPlatform tp;
        platform::Platform p = tp.make();
        UserSettings s(*p.registry);
        QCOMPARE(s.Connection(), 0.0);
        QCOMPARE(s.Left(123), 123.0);
        QVERIFY(s.SystemTrayIconType());
        QVERIFY(!s.LogToDatabase());

        const auto set = [&](const char* name, const char* text) {
            p.registry->setValue(platform::RegRoot::HKCU, UserSettings::kKeyPath,
                                 QString::fromLatin1(name), platform::REG_SZ, QByteArray(text));
        };
        set("Connection", "1e9");
        set("Left", "abc");
        set("Top", "2.5");
        set("System tray icon type", "False");
        set("Log to database", "maybe");
        QCOMPARE(s.Connection(), 1e9);
        // A text that does not parse makes Left fall back to the passed default 7, while
        // Connection reads 'abc' as 0.
        QCOMPARE(s.Left(7), 7.0);
        QCOMPARE(s.Top(7), 2.5);
        // As booleans, 'False' and 'maybe' read as false and '-1' reads as true.
        QVERIFY(!s.SystemTrayIconType());
        QVERIFY(!s.LogToDatabase());
        set("Log to database", "-1");
        QVERIFY(s.LogToDatabase());
        set("Connection", "abc");
        QCOMPARE(s.Connection(), 0.0);
        // The machine-wide root is not the user's.
        p.registry->setValue(platform::RegRoot::HKLM, UserSettings::kKeyPath, QStringLiteral("Connection"),
                             platform::REG_SZ, QByteArray("2"));
        QCOMPARE(s.Connection(), 0.0);
    }

    void firstReadingSetsBaseline()
    {
        TrafficMeter m;
        Readings r;
        // The first step only records the counters as the base, so the 5000000000 bytes already
        // received move nothing.
        const auto s1 = m.step(r.read({{1, 5000000000, 7000}}));
        QCOMPARE(s1.downloadDelta, qint64(0));
        QCOMPARE(s1.uploadDelta, qint64(0));
        QCOMPARE(m.DownloadSpeedTop(), 0.0);
        QCOMPARE(m.DownloadSpeedAverage(), 0.0);
        const auto s2 = m.step(r.read({{1, 5000004096, 7100}}));
        QCOMPARE(s2.downloadDelta, qint64(4096));
        QCOMPARE(s2.uploadDelta, qint64(100));
        QVERIFY(s2.downloadPeakRaised && s2.uploadPeakRaised);
        // Each expected average is half of the previous average plus the new delta: (0 + 4096) / 2
        // = 2048, then (2048 + 0) / 2 = 1024.
        QCOMPARE(m.DownloadSpeedAverage(), 2048.0);
        const auto s3 = m.step(r.read({{1, 5000004096, 7100}}));
        QCOMPARE(s3.downloadDelta, qint64(0));
        QVERIFY(!s3.downloadPeakRaised);
        QCOMPARE(m.DownloadSpeedAverage(), 1024.0);
        QCOMPARE(m.DownloadSpeedTop(), 4096.0);
        // An equal delta does not count as a new peak.
        m.step(r.read({{1, 5000008192, 7100}}));
        QVERIFY(!m.step(r.read({{1, 5000012288, 7100}})).downloadPeakRaised);
        m.clearPeaks();
        QCOMPARE(m.DownloadSpeedTop(), 0.0);
        QCOMPARE(m.UploadSpeedTop(), 0.0);
    }

    void backwardsAndFailedReadings()
    {
        TrafficMeter m;
        Readings r;
        // Two interfaces, with download sum 10000 and upload sum 10000.
        m.step(r.read({{1, 6000, 10000}, {2, 4000, 0}}));
        // An interface went away: the sum drops. No negative rate, and what is left is the base.
        auto s = m.step(r.read({{2, 4000, 500}}));
        QCOMPARE(s.downloadDelta, qint64(0));
        // Upload rises by 500 because interface 2 went from 0 to 500, and interface 1's vanished
        // 10000 is not subtracted, so deltas follow each interface rather than the sum.
        QCOMPARE(s.uploadDelta, qint64(500));
        QCOMPARE(m.step(r.read({{2, 4100, 500}})).downloadDelta, qint64(100));
        // A reading that found nothing keeps the base: the next one is not all bytes since boot.
        s = m.step(r.read({}));
        QCOMPARE(s.downloadDelta, qint64(0));
        // The base survives the empty reading: 4300 - 4100 = 200.
        QCOMPARE(m.step(r.read({{2, 4300, 600}})).downloadDelta, qint64(200));
        QVERIFY(m.DownloadSpeedTop() >= 0);
    }

    // Bytes moved, interface by interface. Each reading is "index=received/sent ..." and
    // readings are parted by "|"; the expected download and upload of each step likewise.
    void bytesMovedByInterface_data()
    {
        QTest::addColumn<QString>("readings");
        QTest::addColumn<QString>("moved");
        QTest::newRow("first reading") << "1=5000/7000 2=9/9 | 1=9096/7100 2=9/9" << "0/0 | 4096/100";
        QTest::newRow("arrives with counts")
            << "1=1000/1000 | 1=1100/1000 7=211009216/3000000 | 1=1200/1000 7=211009716/3000100"
            << "0/0 | 100/0 | 600/100";
        QTest::newRow("comes back under a new index")
            << "1=0/0 2=1000/1000 | 1=0/0 3=9000/9000 | 1=0/0 3=9010/9020" << "0/0 | 0/0 | 10/20";
        QTest::newRow("gone and back under its index")
            << "1=0/0 2=1000/1000 | 1=0/0 | 1=0/0 2=90000/90000 | 1=0/0 2=90010/90000"
            << "0/0 | 0/0 | 0/0 | 10/0";
        // Interface 1 falls from 5000 to 10 and contributes 0; its new count becomes the base, so
        // 10 → 60 then gives 50.
        QTest::newRow("count falls") << "1=5000/5000 2=100/100 | 1=10/10 2=200/300 | 1=60/10 2=200/300"
                                     << "0/0 | 100/200 | 50/0";
        QTest::newRow("failed reading keeps the bases") << "1=100/100 | | 1=300/100" << "0/0 | 0/0 | 200/0";
        // Interfaces are matched by index, not by row position: 20 → 25 and 10 → 17 give 12.
        QTest::newRow("order of the table") << "2=10/0 1=20/0 | 1=25/0 2=17/0" << "0/0 | 12/0";
        // With the index used twice, the expected 305 equals both the pairwise gains 5 + 300 and
        // the change of their sum, 815 - 510.
        QTest::newRow("index taken twice") << "4=10/0 4=500/0 | 4=15/0 4=800/0" << "0/0 | 305/0";
        // Counts beyond 32 bits: 4294968296 - 4294967000 = 1296.
        QTest::newRow("past 32 bits") << "1=4294967000/0 | 1=4294968296/0" << "0/0 | 1296/0";
        // Two interfaces each rise to the qint64 maximum, and the expected delta is that maximum
        // rather than a wrapped sum.
        QTest::newRow("sum at the top") << "1=0/0 2=0/0 | 1=9223372036854775807/0 2=9223372036854775807/0"
                                        << "0/0 | 9223372036854775807/0";
    }
    void bytesMovedByInterface()
    {
        QFETCH(QString, readings);
        QFETCH(QString, moved);
        const QStringList steps = readings.split(QLatin1Char('|'));
        const QStringList expected = moved.split(QLatin1Char('|'));
        QCOMPARE(steps.size(), expected.size());
        TrafficMeter m;
        Readings r;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            std::vector<Readings::Row> rows;
            // Skipping empty parts turns a blank step between two '|' into an empty reading, that
            // is, a failed one.
            for (const QString& field : steps[i].split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                // '1=5000/7000' splits into index 1, received 5000 and sent 7000.
                const QStringList parts = field.split(QRegularExpression(QStringLiteral("[=/]")));
                rows.push_back({parts[0].toUInt(), parts[1].toULongLong(), parts[2].toULongLong()});
            }
            const TrafficMeter::Step s = m.step(r.read(rows));
            const QString got = QStringLiteral("%1/%2").arg(s.downloadDelta).arg(s.uploadDelta);
            // On a mismatch, the step number and the delta text that was produced are printed.
            QVERIFY2(got == expected[i].trimmed(), qPrintable(QStringLiteral("step %1: %2").arg(i).arg(got)));
        }
    }

    void graphValue_data()
    {
        QTest::addColumn<double>("average");
        QTest::addColumn<double>("value");
        QTest::newRow("quiet") << 0.0 << 1.0;
        // The rows match the average divided by 20, shown to two decimals, whole part plus one:
        // 1990 → 99.50 → 100, 19.8 → 0.99 → 1, and 30000 → 1500 → 1501.
        QTest::newRow("1990") << 1990.0 << 100.0;
        QTest::newRow("1980") << 1980.0 << 100.0;
        QTest::newRow("19.8") << 19.8 << 1.0;
        QTest::newRow("rounded up") << 1999.9 << 101.0;  // 99.995 shows as 100.00
        QTest::newRow("grouped") << 30000.0 << 1501.0;
    }
    void graphValue()
    {
        // GraphValue takes no locale, so the default is pinned to C.
        QLocale::setDefault(QLocale::c());
        QFETCH(double, average);
        QFETCH(double, value);
        QCOMPARE(GraphValue(average), value);
    }

    void totalBar_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("newWidth");
        // The rows match this behaviour: a width of 2950 or more restarts at 50, then the bar
        // grows by 20 when the text compares greater than the stored text as a string. So '1000'
        // after '999' does not grow it, and 2949 + 20 = 2969.
        QTest::newRow("grows") << 100 << "1001" << "1000" << 120;
        QTest::newRow("999 to 1000") << 100 << "1000" << "999" << 100;
        QTest::newRow("first text") << 100 << "5" << "" << 120;
        QTest::newRow("design width") << 2985 << "5" << "5" << 50;
        QTest::newRow("wrap and grow") << 2950 << "6" << "5" << 70;
        QTest::newRow("just below") << 2949 << "6" << "5" << 2969;
    }
    void totalBar()
    {
        QFETCH(int, width);
        QFETCH(QString, text);
        QFETCH(QString, stored);
        QFETCH(int, newWidth);
        QCOMPARE(TotalBarTick(width, text, stored), newWidth);
        // Each tick stores the new text for the next comparison.
        QCOMPARE(stored, text);
    }

    void rateBar_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("resetStore");
        QTest::addColumn<int>("newWidth");
        // The width moves in steps of 300: up when the text compares greater, down when it
        // compares smaller, and not at all when equal. A step that would go below 0 is not taken
        // (200 stays 200), and a zero or non-numeric text sets the width to 0.
        QTest::newRow("grows") << 300 << "600" << "500" << true << 600;
        QTest::newRow("shrinks") << 600 << "400" << "500" << true << 300;
        QTest::newRow("not below 0") << 200 << "400" << "500" << true << 200;
        QTest::newRow("zero rate") << 900 << "0" << "500" << true << 0;
        QTest::newRow("not a number") << 900 << "abc" << "500" << true << 0;
        // Widths of 2700 and 2985 both wrap to 0 before the step.
        QTest::newRow("design width") << 2985 << "7" << "7" << false << 0;
        // After the wrap the receive bar compares with "0", the send bar with its last text.
        QTest::newRow("wrap receive") << 2700 << "5" << "9" << true << 300;
        QTest::newRow("wrap send") << 2700 << "5" << "9" << false << 0;
        QTest::newRow("equal") << 600 << "500" << "500" << true << 600;
    }
    void rateBar()
    {
        QFETCH(int, width);
        QFETCH(QString, text);
        QFETCH(QString, stored);
        QFETCH(bool, resetStore);
        QFETCH(int, newWidth);
        QCOMPARE(RateBarTick(width, text, stored, resetStore), newWidth);
        QCOMPARE(stored, text);
    }
};

// The tests open no window, so a GUI-less application object runs them.
QTEST_GUILESS_MAIN(TestTrafficMath)
#include "tst_trafficmath.moc"
