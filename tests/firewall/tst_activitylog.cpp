#include "firewall/activitylog.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using Records = QList<ActivityLogRecord>;
Q_DECLARE_METATYPE(ActivityLogRecord)

namespace {

Records parse(const QByteArray& bytes)
{
    Records out;
    parseActivityLog(bytes, platform::AnsiCodec("UTF-8"),
                     [&](ActivityLogRecord&& r) { out.append(std::move(r)); });
    return out;
}

ActivityLogRecord rec(const char* a, const char* b, const char* c, const char* d, const char* e)
{
    return {QString::fromUtf8(a), QString::fromUtf8(b), QString::fromUtf8(c), QString::fromUtf8(d),
            QString::fromUtf8(e)};
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestActivityLog : public QObject {
    Q_OBJECT
private slots:
    void reader_data();
    void reader();
    void damagedFixture();
    void hostileInput_data();
    void hostileInput();
    void writeAppendsOneLine();
    void writeFailureAddsNothing();
    void clearEmptiesFileAndDialogListOnly();
    void stamp_data();
    void stamp();
    void localeCharset();
};

void TestActivityLog::reader_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Records>("expected");

    const auto cut = rec("9:05:07-2006-5-1", "203.0.113.9", "4122", "80", "已断开连接");
    QTest::newRow("written line")
        << QByteArray("\"9:05:07-2006-5-1\",\"203.0.113.9\",\"4122\",\"80\",\"已断开连接\"\r\n")
        << Records{cut};
    QTest::newRow("last line without CR LF")
        << QByteArray("\"9:05:07-2006-5-1\",\"203.0.113.9\",\"4122\",\"80\",\"已断开连接\"")
        << Records{cut};
    QTest::newRow("LF only, two lines")
        << QByteArray("\"a\",\"b\",\"c\",\"d\",\"e\"\n\"f\",\"g\",\"h\",\"i\",\"j\"\n")
        << Records{rec("a", "b", "c", "d", "e"), rec("f", "g", "h", "i", "j")};
    QTest::newRow("three fields shift the next record")
        << QByteArray("\"a\",\"b\",\"c\"\r\n\"d\",\"e\",\"f\",\"g\",\"h\"\r\n")
        << Records{rec("a", "b", "c", "d", "e")};
    QTest::newRow("quoted comma is one field")
        << QByteArray("\"t\",\"1,2\",\"3\",\"4\",\"m\"\r\n") << Records{rec("t", "1,2", "3", "4", "m")};
    QTest::newRow("quoted line break is one field")
        << QByteArray("\"t\",\"1\r\n2\",\"3\",\"4\",\"m\"\r\n")
        << Records{rec("t", "1\r\n2", "3", "4", "m")};
    QTest::newRow("unterminated quote at the end drops the incomplete record")
        << QByteArray("\"a\",\"b\",\"c\",\"d\",\"e\"\r\n\"f\",\"g") << Records{rec("a", "b", "c", "d", "e")};
    QTest::newRow("blank lines are passed over")
        << QByteArray("\r\n\r\n\"a\",\"b\",\"c\",\"d\",\"e\"\r\n\r\n\n")
        << Records{rec("a", "b", "c", "d", "e")};
    QTest::newRow("unquoted fields lose surrounding blanks")
        << QByteArray(" a , b ,c,\td\t,e  \r\n") << Records{rec("a", "b", "c", "d", "e")};
    QTest::newRow("text after a closing quote is dropped")
        << QByteArray("\"a\"xx,\"b\" ,\"c\",\"d\",\"e\"yy\r\n") << Records{rec("a", "b", "c", "d", "e")};
    QTest::newRow("empty last field")
        << QByteArray("\"a\",\"b\",\"c\",\"d\",\r\n") << Records{rec("a", "b", "c", "d", "")};
    QTest::newRow("six fields on a line")
        << QByteArray("1,2,3,4,5,6\r\n7,8,9,10\r\n") << Records{rec("1", "2", "3", "4", "5"),
                                                               rec("6", "7", "8", "9", "10")};
    QTest::newRow("empty input") << QByteArray() << Records{};
    QTest::newRow("lone quote") << QByteArray("\"") << Records{};
}

void TestActivityLog::reader()
{
    QFETCH(QByteArray, input);
    QFETCH(Records, expected);
    QCOMPARE(parse(input), expected);
}

void TestActivityLog::damagedFixture()
{
    // A record cut short, a quoted comma, a NUL byte, a blank line and an unfinished last line.
    ActivityLog log(QStringLiteral(SORVANTA_FIXTURES "/vzlog_damaged.log"), platform::AnsiCodec("UTF-8"));
    QCOMPARE(log.load(), 6);
    QCOMPARE(log.at(0), rec("9:05:07-2006-5-1", "203.0.113.9", "4122", "80", "已断开连接"));
    // The three-field line takes its last two fields from the next line.
    QCOMPARE(log.at(1), rec("9:05:08-2006-5-1", "203.0.113.9", "4122", "9:05:09-2006-5-1", "198.51.100.7"));
    QCOMPARE(log.at(3).stamp, QStringLiteral("1,2"));
    QCOMPARE(log.at(3).message, QString::fromUtf8("198.51.\0" "100.9", 13));
    QCOMPARE(log.at(5).message, QStringLiteral("203.0.113.11"));
}

void TestActivityLog::hostileInput_data()
{
    QTest::addColumn<QByteArray>("input");
    QByteArray binary(1 << 20, Qt::Uninitialized);
    QRandomGenerator rng(42);
    rng.fillRange(reinterpret_cast<quint32*>(binary.data()), binary.size() / 4);
    QTest::newRow("random binary") << binary;
    QTest::newRow("NUL bytes") << QByteArray(100000, '\0');
    QTest::newRow("quotes only") << QByteArray(100001, '"');
    QTest::newRow("commas only") << QByteArray(100000, ',');
    // 50 MB: a valid record then binary noise, over and over.
    QByteArray big;
    big.reserve(50 << 20);
    const QByteArray line("\"9:05:07-2006-5-1\",\"203.0.113.9\",\"4122\",\"80\",\"m\"\r\n");
    while (big.size() < (50 << 20)) {
        big += line;
        big += binary.mid(big.size() % 1000, 200);
    }
    QTest::newRow("50 MB") << big;
}

void TestActivityLog::hostileInput()
{
    QFETCH(QByteArray, input);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("VZlog.log"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(input);
    f.close();

    ActivityLog log(path, platform::AnsiCodec("UTF-8"));
    QElapsedTimer t;
    t.start();
    const qsizetype n = log.load();
    QVERIFY2(t.elapsed() < 20000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(log.size(), n);
    // Whatever was loaded, the program goes on writing.
    QVERIFY(log.append(rec("s", "203.0.113.9", "1", "2", "m")));
    QCOMPARE(log.size(), n + 1);
}

void TestActivityLog::writeAppendsOneLine()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("VZlog.log"));
    ActivityLog log(path, platform::AnsiCodec("UTF-8"));
    ActivityLogModel all(log, false), fileOnly(log, true);

    const auto r = rec("9:05:07-2006-5-1", "203.0.113.9", "4122", "80", "已断开连接");
    QVERIFY(log.append(r));
    QCOMPARE(readAll(path), QByteArray("\"9:05:07-2006-5-1\",\"203.0.113.9\",\"4122\",\"80\",\"已断开连接\"\r\n"));
    QCOMPARE(all.rowCount(), 1);
    QCOMPARE(fileOnly.rowCount(), 1);
    QCOMPARE(all.data(all.index(0, ActivityLogModel::Message)).toString(), QStringLiteral("已断开连接"));
    QCOMPARE(all.data(all.index(0, ActivityLogModel::Stamp)).toString(), r.stamp);

    QVERIFY(log.append(rec("s2", "198.51.100.7", "443", "51000", "允许连接")));
    // Written records come back unchanged, one per line, in file order.
    ActivityLog reread(path, platform::AnsiCodec("UTF-8"));
    QCOMPARE(reread.load(), 2);
    QCOMPARE(reread.at(0), r);
    QCOMPARE(reread.at(1).message, QStringLiteral("允许连接"));
}

void TestActivityLog::writeFailureAddsNothing()
{
    QTemporaryDir dir;
    // The log's path is a folder: it can be neither opened nor written.
    ActivityLog log(dir.path(), platform::AnsiCodec("UTF-8"));
    ActivityLogModel all(log, false);
    QVERIFY(!log.append(rec("s", "203.0.113.9", "1", "2", "m")));
    QCOMPARE(log.size(), 0);
    QCOMPARE(all.rowCount(), 0);
    QCOMPARE(log.load(), 0);
    // A failed clear keeps the rows on show.
    QVERIFY(!log.clearFile());
}

void TestActivityLog::clearEmptiesFileAndDialogListOnly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("VZlog.log"));
    ActivityLog log(path, platform::AnsiCodec("UTF-8"));
    ActivityLogModel mainList(log, false), dialogList(log, true);
    QVERIFY(log.append(rec("s1", "a", "1", "2", "m")));
    QVERIFY(log.append(rec("s2", "a", "1", "2", "m")));

    QVERIFY(log.clearFile());
    QCOMPARE(QFileInfo(path).size(), 0);
    QCOMPARE(dialogList.rowCount(), 0);
    QCOMPARE(mainList.rowCount(), 2);

    QVERIFY(log.append(rec("s3", "b", "3", "4", "n")));
    QCOMPARE(dialogList.rowCount(), 1);
    QCOMPARE(dialogList.record(0).stamp, QStringLiteral("s3"));
    QCOMPARE(mainList.rowCount(), 3);
    // A list made after the clear shows what the file holds.
    ActivityLogModel later(log, true);
    QCOMPARE(later.rowCount(), 1);

    // Clearing a missing file creates it empty.
    QFile::remove(path);
    QVERIFY(log.clearFile());
    QVERIFY(QFileInfo::exists(path));
}

void TestActivityLog::stamp_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");
    QTest::newRow("C") << "C" << "09:05:07-1 May 2006";
    QTest::newRow("zh_CN") << "zh_CN" << "09:05:07-2006/5/1";
    QTest::newRow("en_US") << "en_US" << "9:05:07 AM-5/1/06";
    QTest::newRow("de_DE") << "de_DE" << "09:05:07-01.05.06";
}

void TestActivityLog::stamp()
{
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    const QDateTime when(QDate(2006, 5, 1), QTime(9, 5, 7));
    QCOMPARE(logTimeStamp(when, QLocale(locale)), expected);
}

void TestActivityLog::localeCharset()
{
    // The C locale's ASCII is taken as UTF-8.
    QVERIFY(platform::AnsiCodec("ANSI_X3.4-1968").isUtf8());
    QVERIFY(platform::AnsiCodec("").isUtf8());
    const platform::AnsiCodec gbk("GB18030");
    if (gbk.isUtf8())
        QSKIP("this Qt converts no GB18030");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("VZlog.log"));
    ActivityLog log(path, gbk);
    const auto r = rec("s", "203.0.113.9", "4122", "80", "已断开连接");
    QVERIFY(log.append(r));
    // "已断开连接" is ten bytes in GB18030.
    QCOMPARE(readAll(path).size(), qsizetype(strlen("\"s\",\"203.0.113.9\",\"4122\",\"80\",\"\"\r\n") + 10));
    ActivityLog back(path, gbk);
    QCOMPARE(back.load(), 1);
    QCOMPARE(back.at(0), r);
}

QTEST_GUILESS_MAIN(TestActivityLog)
#include "tst_activitylog.moc"
