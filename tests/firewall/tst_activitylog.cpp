#include "firewall/activitylog.h"
#include "firewall/logview.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Record `i` of a generated log, each a little different.
ActivityLogRecord generatedRecord(int i)
{
    const char* const messages[] = {"已断开连接", "允许连接", "全部禁止连接"};
    return {QStringLiteral("%1:%2:%3-2026/12/14").arg(i / 3600 % 24).arg(i / 60 % 60, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0')),
            QStringLiteral("10.%1.%2.%3").arg(i >> 16 & 255).arg(i >> 8 & 255).arg(i & 255),
            QString::number(1024 + i % 60000), QString::number(80 + i % 3), QString::fromUtf8(messages[i % 3])};
}

// `count` records as the program writes them.
QByteArray generatedLog(int count)
{
    QByteArray out;
    out.reserve(qsizetype(count) * 70);
    for (int i = 0; i < count; ++i)
        out += formatLogLine(generatedRecord(i), platform::AnsiCodec("UTF-8"));
    return out;
}

// A log file of `count` generated records in a folder of its own, wholly indexed.
struct GeneratedLog {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("VZlog.log"));
    ActivityLog log{path, platform::AnsiCodec("UTF-8")};
    explicit GeneratedLog(int count)
    {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(generatedLog(count));
        f.close();
        log.load();
        log.finishLoading();
    }
};

// Every record the log holds, read back through its index.
Records indexed(const ActivityLog& log, qsizetype from = 0)
{
    Records out;
    for (qsizetype i = from; i < log.size(); ++i)
        out.append(log.at(i));
    return out;
}

Records modelRows(const ActivityLogModel& m)
{
    Records out;
    for (int i = 0; i < m.rowCount(); ++i)
        out.append(m.record(i));
    return out;
}

// Counts the texts a view asks for.
class CountingProxy final : public QIdentityProxyModel {
public:
    mutable int reads = 0;
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::DisplayRole)
            ++reads;
        return QIdentityProxyModel::data(index, role);
    }
};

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
    void shortWriteIsCutBack_data();
    void shortWriteIsCutBack();
    void clearEmptiesFileAndDialogListOnly_data();
    void clearEmptiesFileAndDialogListOnly();
    void fileReplacedFromOutside();
    void largeLogLoadsInSteps();
    void memoryPerRecord();
    void farOffsets();
    void viewAsksOnlyForRowsOnShow();
    void longFieldsShowTheirStart();
    void whatIsNoRegularFileIsNeverOpened_data();
    void whatIsNoRegularFileIsNeverOpened();
    void aLinkIsNeverWrittenThrough();
    void stamp_data();
    void stamp();
    void stampNeverHoldsEmptyZoneMarks();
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

    // The index finds the same records, wherever the reads happen to split the file.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("VZlog.log"));
    QVERIFY(writeFile(path, input));
    for (qsizetype step : {1, 2, 3, 7, 64}) {
        ActivityLog log(path, platform::AnsiCodec("UTF-8"));
        log.setLoadStep(step, 0);
        log.load();
        log.finishLoading();
        QCOMPARE(indexed(log), expected);
    }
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
    log.load();
    log.finishLoading();
    // Catches work that grows with the square of the input (hours here), not the machine's speed.
    QVERIFY2(t.elapsed() < 120000, qPrintable(QString::number(t.elapsed())));
    // The index and the reader of the whole text agree on every record (on a sample of a big
    // file).
    const Records whole = parse(input);
    QCOMPARE(log.size(), whole.size());
    const qsizetype stride = whole.size() > 20000 ? 97 : 1;
    for (qsizetype i = 0; i < whole.size(); i += stride)
        QCOMPARE(log.at(i), whole[i]);
    // Whatever was loaded, the program goes on writing, and the record reads back as written.
    const qsizetype n = log.size();
    const auto r = rec("s", "203.0.113.9", "1", "2", "m");
    QVERIFY(log.append(r));
    QCOMPARE(log.size(), n + 1);
    ActivityLog fresh(path, platform::AnsiCodec("UTF-8"));
    fresh.load();
    fresh.finishLoading();
    // A damaged tail can swallow the new line on the next start, but never the other way round.
    QVERIFY(fresh.size() >= n);
    QCOMPARE(log.at(n), r);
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

void TestActivityLog::shortWriteIsCutBack_data()
{
    QTest::addColumn<int>("room");  // bytes the file may still grow by
    QTest::newRow("disk full") << 0;
    QTest::newRow("part of a line fits") << 20;
    QTest::newRow("all but the line end fits") << 1;
}

void TestActivityLog::shortWriteIsCutBack()
{
    QFETCH(int, room);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("VZlog.log"));
    ActivityLog log(path, platform::AnsiCodec("UTF-8"));
    ActivityLogModel all(log, false);
    const auto first = rec("19:18:40-14 Dec 2026", "203.0.113.9", "4122", "80", "已断开连接");
    QVERIFY(log.append(first));
    const QByteArray before = readAll(path);

    // A file size limit stands in for a full disk: the write stops short of the line's end.
    const auto second = rec("19:18:41-14 Dec 2026", "203.0.113.10", "4123", "80", "已断开连接");
    if (room == 1)
        room = int(formatLogLine(second, platform::AnsiCodec("UTF-8")).size()) - 1;
    rlimit old{};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &old) == 0);
    auto* const oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old;
    lim.rlim_cur = rlim_t(before.size() + room);
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &lim) == 0);
    const bool written = log.append(second);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!written);
    QCOMPARE(readAll(path), before);
    QCOMPARE(log.size(), 1);
    QCOMPARE(all.rowCount(), 1);

    // With room again the next record starts on a line of its own.
    QVERIFY(log.append(second));
    QCOMPARE(readAll(path), before + formatLogLine(second, platform::AnsiCodec("UTF-8")));
    ActivityLog reread(path, platform::AnsiCodec("UTF-8"));
    reread.load();
    QCOMPARE(indexed(reread), (Records{first, second}));
}

void TestActivityLog::clearEmptiesFileAndDialogListOnly_data()
{
    QTest::addColumn<bool>("hardLink");
    QTest::newRow("the file's only name") << false;
    // A second name keeps the file from being replaced: it is emptied in place.
    QTest::newRow("a file with a second name") << true;
}

void TestActivityLog::clearEmptiesFileAndDialogListOnly()
{
    QFETCH(bool, hardLink);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("VZlog.log"));
    const QString link = dir.filePath(QStringLiteral("other-name.log"));
    QVERIFY(writeFile(path, "\"s0\",\"a\",\"1\",\"2\",\"m\"\r\n"));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    if (hardLink)
        QVERIFY(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()) == 0);
    ActivityLog log(path, platform::AnsiCodec("UTF-8"));
    ActivityLogModel mainList(log, false), dialogList(log, true);
    QCOMPARE(log.load(), 1);
    QVERIFY(log.append(rec("s1", "a", "1", "2", "m")));
    QVERIFY(log.append(rec("s2", "a", "1", "2", "m")));

    QVERIFY(log.clearFile());
    QCOMPARE(QFileInfo(path).size(), 0);
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 0777, 0600u);  // the emptied file keeps its mode
    if (hardLink)
        QCOMPARE(QFileInfo(link).size(), 0);
    QCOMPARE(dialogList.rowCount(), 0);
    QCOMPARE(mainList.rowCount(), 3);
    // The main window's list still reads the records the file no longer holds.
    QCOMPARE(mainList.record(0), rec("s0", "a", "1", "2", "m"));
    QCOMPARE(mainList.record(2), rec("s2", "a", "1", "2", "m"));

    QVERIFY(log.append(rec("s3", "b", "3", "4", "n")));
    QCOMPARE(dialogList.rowCount(), 1);
    QCOMPARE(dialogList.record(0).stamp, QStringLiteral("s3"));
    QCOMPARE(mainList.rowCount(), 4);
    QCOMPARE(mainList.record(1).stamp, QStringLiteral("s1"));
    QCOMPARE(mainList.record(3).stamp, QStringLiteral("s3"));
    QCOMPARE(readAll(path), formatLogLine(rec("s3", "b", "3", "4", "n"), platform::AnsiCodec("UTF-8")));
    // A list made after the clear shows what the file holds.
    ActivityLogModel later(log, true);
    QCOMPARE(later.rowCount(), 1);

    // Clearing a missing file creates it empty.
    QFile::remove(path);
    QVERIFY(log.clearFile());
    QVERIFY(QFileInfo::exists(path));
}

void TestActivityLog::fileReplacedFromOutside()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("VZlog.log"));
    QVERIFY(writeFile(path, generatedLog(3)));
    ActivityLog log(path, platform::AnsiCodec("UTF-8"));
    ActivityLogModel mainList(log, false), dialogList(log, true);
    log.load();
    const Records old = indexed(log);
    QCOMPARE(old.size(), 3);

    // Deleted while the program runs: the next record makes a new file of one line, and the
    // old records still show in the main window's list.
    QVERIFY(QFile::remove(path));
    const auto r = rec("s", "203.0.113.9", "1", "2", "m");
    QVERIFY(log.append(r));
    QCOMPARE(readAll(path), formatLogLine(r, platform::AnsiCodec("UTF-8")));
    QCOMPARE(modelRows(mainList), old + Records{r});
    QCOMPARE(modelRows(dialogList), Records{r});

    // Emptied from outside: the same again.
    QVERIFY(writeFile(path, QByteArray()));
    QVERIFY(log.append(r));
    QCOMPARE(modelRows(mainList), old + (Records{r, r}));
    QCOMPARE(modelRows(dialogList), Records{r});
}

void TestActivityLog::largeLogLoadsInSteps()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("VZlog.log"));
    const QByteArray bytes = generatedLog(60000);  // about 4 MB
    QVERIFY(writeFile(path, bytes));
    ActivityLog log(path, platform::AnsiCodec("UTF-8"));
    ActivityLogModel mainList(log, false), dialogList(log, true);
    QSignalSpy inserted(&mainList, &QAbstractItemModel::rowsInserted);
    log.setLoadStep(64 << 10, 256 << 10);

    // The load returns after its first step and goes on from the event loop.
    const qsizetype first = log.load();
    QVERIFY(log.loading());
    QVERIFY(first > 0 && first < 60000);
    QCOMPARE(mainList.rowCount(), int(first));

    // A record written meanwhile shows at once, after the records found so far.
    const auto r = rec("s", "203.0.113.9", "1", "2", "m");
    QVERIFY(log.append(r));
    QCOMPARE(mainList.rowCount(), int(first + 1));
    QCOMPARE(dialogList.rowCount(), int(first + 1));
    QCOMPARE(mainList.record(int(first)), r);

    QTRY_VERIFY_WITH_TIMEOUT(!log.loading(), 20000);
    QVERIFY(inserted.size() > 2);
    QCOMPARE(mainList.rowCount(), 60001);
    QCOMPARE(dialogList.rowCount(), 60001);
    // The file's records first, in file order, then the one written during the load.
    const Records whole = parse(bytes + formatLogLine(r, platform::AnsiCodec("UTF-8")));
    QCOMPARE(modelRows(mainList), whole);
    QCOMPARE(modelRows(dialogList), whole);
}

void TestActivityLog::memoryPerRecord()
{
    GeneratedLog g(200000);
    ActivityLog& log = g.log;
    QCOMPARE(log.size(), 200000);
    const double perRecord = double(log.indexBytes()) / double(log.size());
    QVERIFY2(perRecord < 5.0, qPrintable(QString::number(perRecord)));

    // Records written later cost the same.
    const qsizetype before = log.indexBytes();
    for (int i = 0; i < 20000; ++i)
        QVERIFY(log.append(rec("s", "203.0.113.9", "1", "2", "m")));
    const double perWritten = double(log.indexBytes() - before) / 20000.0;
    QVERIFY2(perWritten < 5.0, qPrintable(QString::number(perWritten)));
    QCOMPARE(log.at(123456), generatedRecord(123456));
    QCOMPARE(log.at(199999), generatedRecord(199999));
}

void TestActivityLog::farOffsets()
{
    // Offsets more than 2 GB apart within one block of the index (a huge damaged field).
    RecordOffsets o;
    const quint64 far = (quint64(1) << 33) + 5;
    o.push(0, false);
    o.push(100, true);
    o.push(far, false);
    o.push(far + 70, true);
    QCOMPARE(o.size(), 4);
    QCOMPARE(o.offset(1), quint64(100));
    QVERIFY(o.afterComma(1));
    QCOMPARE(o.offset(2), far);
    QVERIFY(!o.afterComma(2));
    QCOMPARE(o.offset(3), far + 70);
    QVERIFY(o.afterComma(3));
}

void TestActivityLog::viewAsksOnlyForRowsOnShow()
{
    GeneratedLog g(100000);
    ActivityLog& log = g.log;
    QCOMPARE(log.size(), 100000);
    ActivityLogModel model(log, false);
    CountingProxy proxy;
    proxy.setSourceModel(&model);

    LogListView view;
    view.resize(500, 300);
    view.setModel(&proxy);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    proxy.reads = 0;
    view.grab();
    const int onShow = 300 / view.rowHeight() + 1;
    QVERIFY2(proxy.reads > 0 && proxy.reads <= onShow * 5 * 2, qPrintable(QString::number(proxy.reads)));

    // Rows and pixels agree both ways; the last row can be brought into view.
    const QModelIndex last = proxy.index(99999, 4);
    view.scrollTo(last);
    QVERIFY(view.viewport()->rect().contains(view.visualRect(last)));
    QCOMPARE(view.indexAt(view.visualRect(last).center()), last);
    QCOMPARE(view.verticalScrollBar()->maximum(), 100000 - view.viewport()->height() / view.rowHeight());

    // A click selects the whole row under it.
    const QModelIndex row = proxy.index(99990, 2);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(row).center());
    QVERIFY(view.selectionModel()->isRowSelected(99990, {}));
    QCOMPARE(view.currentIndex().row(), 99990);

    // A new record adds a row to scroll to.
    QVERIFY(log.append(rec("s", "203.0.113.9", "1", "2", "m")));
    QCOMPARE(view.verticalScrollBar()->maximum(), 100001 - view.viewport()->height() / view.rowHeight());
    view.scrollTo(proxy.index(100000, 0));
    proxy.reads = 0;
    view.grab();
    QVERIFY(proxy.reads > 0 && proxy.reads <= onShow * 5 * 2);
}

void TestActivityLog::stamp_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");
    QTest::newRow("C") << "C" << "09:05:07-1 May 2006";
    QTest::newRow("zh_CN") << "zh_CN" << "09:05:07-2006/5/1";
    QTest::newRow("en_US") << "en_US" << "9:05:07 AM-5/1/06";
    QTest::newRow("de_DE") << "de_DE" << "09:05:07-01.05.06";
    // Formats with a pattern Qt leaves as it stands ("B", the day period) fall back.
    QTest::newRow("zh_TW") << "zh_TW" << "09:05:07-2006/5/1";
    // The zone in brackets goes with its brackets.
    QTest::newRow("fa_IR") << "fa_IR" << QString::fromUtf8("۹:۰۵:۰۷-۲۰۰۶/۵/۱");
    QTest::newRow("es_ES") << "es_ES" << "9:05:07-1/5/06";
    QTest::newRow("zh_HK") << "zh_HK" << QString::fromUtf8("上午9:05:07-1/5/2006");
    QTest::newRow("ko_KR") << "ko_KR" << QString::fromUtf8("오전 9시 5분 7초-06. 5. 1.");
    // ... and with the comma before it.
    QTest::newRow("sq_AL") << "sq_AL" << "9:05:07 E PARADITES-1.5.06";
}

void TestActivityLog::stamp()
{
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    const QDateTime when(QDate(2006, 5, 1), QTime(9, 5, 7));
    QCOMPARE(logTimeStamp(when, QLocale(locale)), expected);
}

void TestActivityLog::stampNeverHoldsEmptyZoneMarks()
{
    const QDateTime when(QDate(2006, 5, 1), QTime(9, 5, 7));
    for (const QLocale& l : QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory)) {
        const QString time = logTimeStamp(when, l).section(QLatin1Char('-'), 0, 0);
        QVERIFY2(!time.isEmpty() && !time.contains(QLatin1String("()")) && !time.contains(QLatin1String("[]"))
                     && !time.endsWith(QLatin1Char(',')) && !time.endsWith(QLatin1Char(' '))
                     && !time.startsWith(QLatin1Char(' ')),
                 qPrintable(l.name() + QLatin1String(": ") + time));
    }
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

QTEST_MAIN(TestActivityLog)
#include "tst_activitylog.moc"

// A damaged log's fields of a megabyte: a cell shows the start of each, "…" after it, while the
// record itself reads whole.
void TestActivityLog::longFieldsShowTheirStart()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("VZlog.log"));
    const QString chinese(200000, QChar(0x4E2D));  // with the stamp, below the bound of a record read
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    for (int i = 0; i < 20; ++i)
        f.write("\"" + QByteArray(300000, 'x') + "\",\"203.0.113.9\",\"1\",\"2\",\"" + chinese.toUtf8() + "\"\r\n");
    f.close();
    ActivityLog log(path, platform::AnsiCodec("UTF-8"));
    log.load();
    log.finishLoading();
    QCOMPARE(log.size(), 20);
    ActivityLogModel model(log, false);
    for (int row = 0; row < 20; ++row) {
        const QString stamp = model.index(row, ActivityLogModel::Stamp).data().toString();
        QCOMPARE(stamp, QString(ActivityLogModel::kShownField, QLatin1Char('x')) + QChar(0x2026));
        const QString message = model.index(row, ActivityLogModel::Message).data().toString();
        QCOMPARE(message, chinese.left(ActivityLogModel::kShownField) + QChar(0x2026));
        QCOMPARE(model.index(row, ActivityLogModel::RemoteAddress).data().toString(), QStringLiteral("203.0.113.9"));
    }
    QCOMPARE(log.at(7).message, chinese);
    QCOMPARE(log.at(7).stamp.size(), 300000);
}

// The log is something else than a file (a FIFO, a link to a device, a folder): the start loads
// nothing and waits for nothing, and a record is not written into it.
void TestActivityLog::whatIsNoRegularFileIsNeverOpened_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("fifo") << "fifo";
    QTest::newRow("link to /dev/zero") << "zero";
    QTest::newRow("folder") << "folder";
}
void TestActivityLog::whatIsNoRegularFileIsNeverOpened()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("VZlog.log"));
    const QByteArray native = QFile::encodeName(path);
    if (kind == "fifo")
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    else if (kind == "zero")
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    else
        QVERIFY(QDir().mkdir(path));
    // A writer that would be let in by any open of the FIFO: it must stay out.
    std::atomic<bool> stop{false};
    std::atomic<bool> opened{false};
    std::thread writer;
    if (kind == "fifo")
        writer = std::thread([&] {
            const int fd = ::open(native.constData(), O_WRONLY | O_CLOEXEC);  // waits for a reader
            opened = !stop;
            if (fd >= 0)
                ::close(fd);
        });
    ActivityLog log(path, platform::AnsiCodec("UTF-8"));
    QCOMPARE(log.load(), qsizetype(0));
    log.finishLoading();
    QVERIFY(!log.append(rec("s", "203.0.113.9", "1", "2", "m")));
    QCOMPARE(log.size(), qsizetype(0));
    if (writer.joinable()) {
        stop = true;
        const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // lets it go
        writer.join();
        ::close(fd);
    }
    QVERIFY(!opened);
    const QFileInfo after(path);
    QVERIFY(kind != "zero" || after.symLinkTarget() == QStringLiteral("/dev/zero"));
    QVERIFY(kind != "folder" || QDir(path).isEmpty());
}

// The log's name is a link to another file of the user's: its records are read, but neither a
// new record nor a clear ever reaches that other file.
void TestActivityLog::aLinkIsNeverWrittenThrough()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("VZlog.log"));
    const QString victim = dir.filePath(QStringLiteral("notes.txt"));
    const QByteArray before("\"s\",\"203.0.113.9\",\"1\",\"2\",\"m\"\r\n");
    {
        QFile f(victim);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(before);
    }
    QVERIFY(QFile::link(victim, path));
    ActivityLog log(path, platform::AnsiCodec("UTF-8"));
    QCOMPARE(log.load(), qsizetype(1));
    log.finishLoading();
    QVERIFY(!log.append(rec("t", "203.0.113.10", "3", "4", "n")));
    log.clearFile();
    QFile f(victim);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
}
