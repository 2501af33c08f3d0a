/*
 * Tests TrojanPortList, which maps a port's text to a description read from a file of lines. Each
 * line holds a port, a 0x01 separator and a description, and ends in CR LF or LF. Lookups compare
 * the port text exactly, the first line for a port wins, and a line without a separator is passed
 * over. Missing, empty or binary files list nothing. Descriptions are cut to kMaxDescriptionBytes,
 * and only the file's first part is read. reads() counts file reads: one for any number of
 * lookups, and another only after the file changes.
 */
#include "firewall/trojanports.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

class TestTrojanPorts : public QObject {
    Q_OBJECT
private slots:
    void lookup_data();
    void lookup();
    void unreadableFiles_data();
    void unreadableFiles();
    void shippedList();
    void readOnlyItsFirstMegabyte_data();
    void readOnlyItsFirstMegabyte();
    void readOnceAndAgainWhenChanged();
};

// Rows against the fixture ombrix_odd.dll, whose lines cover the case each row names. The
// description is the text after the first separator, up to the next separator or the line end.
void TestTrojanPorts::lookup_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<QString>("description");
    QTest::newRow("listed") << "80" << true << "HTTP 端口";
    QTest::newRow("extra fields ignored") << "6267" << true << "广外女生";
    QTest::newRow("line without separator passed over; first line wins") << "7626" << true << "冰河";
    QTest::newRow("trailing separator") << "12345" << true << "NetBus";
    QTest::newRow("LF line end") << "31337" << true << "Back Orifice";
    // Ports are texts, not numbers: 080 and " 80" are not 80, and the empty text finds nothing.
    QTest::newRow("leading zero is another text") << "080" << false << "";
    QTest::newRow("blank is another text") << " 80" << false << "";
    QTest::newRow("not listed") << "22" << false << "";
    // The words of a line without a separator never become a port of their own.
    QTest::newRow("words of a line without separator") << "no separator line" << false << "";
    QTest::newRow("empty port") << "" << false << "";
}

void TestTrojanPorts::lookup()
{
    QFETCH(QString, port);
    QFETCH(bool, listed);
    QFETCH(QString, description);
    // The codec reads the fixture's descriptions as UTF-8, so the non-ASCII descriptions compare
    // equal to the literals in the table.
    const TrojanPortList list(QStringLiteral(SORVANTA_FIXTURES "/ombrix_odd.dll"), platform::AnsiCodec("UTF-8"));
    QCOMPARE(list.IsTrojan(port), listed);
    QCOMPARE(list.GetTrojan(port), description);
}

void TestTrojanPorts::unreadableFiles_data()
{
    QTest::addColumn<QByteArray>("content");  // "<missing>" for no file
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<QString>("description");
    QTest::newRow("missing") << QByteArray("<missing>") << "80" << false << "";
    QTest::newRow("empty") << QByteArray() << "80" << false << "";
    // With a single separator the description is the whole rest of the line, up to the line end.
    QTest::newRow("one separator only: rest of the line")
        << QByteArray("1234\x01Ultors\r\n") << "1234" << true << "Ultors";
    // A separator as the file's last byte still lists the port, with an empty description.
    QTest::newRow("separator at the end") << QByteArray("1234\x01") << "1234" << true << "";
    // A 100 KB line before the match, well within the read bound, does not hide the line after it.
    QTest::newRow("100 KB line before the match")
        << (QByteArray(100 * 1024, 'x') + "\r\n5400\x01" + "Blade Runner\r\n") << "5400" << true
        << "Blade Runner";
    // A longer description comes back as its first kMaxDescriptionBytes bytes, so the expected
    // text is that many y's.
    QTest::newRow("100 KB description: cut to fit a box")
        << ("5400\x01" + QByteArray(100 * 1024, 'y')) << "5400" << true
        << QString(TrojanPortList::kMaxDescriptionBytes, QLatin1Char('y'));
    // Ten bytes of binary data, given with an explicit length so the leading NUL counts, list
    // nothing for 80.
    QTest::newRow("binary") << QByteArray("\x00\x01\x02\xff\xfe\r\r\n\x01\x01", 10) << "80" << false << "";
}

void TestTrojanPorts::unreadableFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, port);
    QFETCH(bool, listed);
    QFETCH(QString, description);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ombrix.dll"));
    // The row's marker means no file is written, so the list is built from a path that does not
    // exist.
    if (content != "<missing>") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    const TrojanPortList list(path, platform::AnsiCodec("UTF-8"));
    QCOMPARE(list.IsTrojan(port), listed);
    QCOMPARE(list.GetTrojan(port), description);
}

// The shipped list must keep the strict format: every line ends in CR LF and has exactly one
// separator, a port from 1 to 65535 and a non-empty description. It must also hold at least 100
// ports.
void TestTrojanPorts::shippedList()
{
    const QString path = QStringLiteral(SORVANTA_DATA "/ombrix.dll");
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    int ports = 0;
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        QVERIFY2(line.endsWith('\r'), line.constData());
        const QList<QByteArray> fields = line.chopped(1).split('\x01');
        QCOMPARE(fields.size(), 2);
        bool ok = false;
        const int port = fields[0].toInt(&ok);
        // Comparing with QByteArray::number rejects texts such as 080 or +80 that toInt reads as a
        // valid port.
        QVERIFY(ok && port > 0 && port < 65536 && QByteArray::number(port) == fields[0]);
        QVERIFY(!fields[1].isEmpty());
        ++ports;
    }
    QVERIFY(ports >= 100);
    // Built with the default codec, then checked against known lines of the shipped file and a
    // port it does not list.
    const TrojanPortList list(path);
    QVERIFY(list.IsTrojan(QStringLiteral("31337")));
    QVERIFY(list.GetTrojan(QStringLiteral("7626")).contains(QStringLiteral("冰河")));
    QVERIFY(!list.IsTrojan(QStringLiteral("443")));
}

// A list of many megabytes on one line, or a sparse file of gigabytes, is read only as far as
// the bound: what lies past it lists nothing, and the lookup ends in its own time.
void TestTrojanPorts::readOnlyItsFirstMegabyte_data()
{
    QTest::addColumn<qint64>("gap");  // bytes of NULs, on one line, between the two ports
    QTest::addColumn<bool>("secondListed");
    QTest::newRow("within the bound") << qint64(1000) << true;
    // Both large gaps lie past the bound, so the port after them is unlisted and its description
    // empty.
    QTest::newRow("100 MB on one line") << qint64(100) * 1024 * 1024 << false;
    QTest::newRow("2 GB sparse") << qint64(2) * 1024 * 1024 * 1024 << false;
}

void TestTrojanPorts::readOnlyItsFirstMegabyte()
{
    QFETCH(qint64, gap);
    QFETCH(bool, secondListed);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ombrix.dll"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    const QByteArray first("80\x01HTTP\r\n");
    f.write(first);
    // A hole: no disk, no time to write it.
    QVERIFY(f.resize(first.size() + gap));
    QVERIFY(f.seek(first.size() + gap));
    // This CR LF ends the run of NULs, so the second port's line starts just past the gap.
    f.write("\r\n5400\x01" "Blade Runner\r\n");
    f.close();
    const TrojanPortList list(path, platform::AnsiCodec("UTF-8"));
    QCOMPARE(list.GetTrojan(QStringLiteral("80")), QStringLiteral("HTTP"));
    QCOMPARE(list.IsTrojan(QStringLiteral("5400")), secondListed);
    QCOMPARE(list.GetTrojan(QStringLiteral("5400")), secondListed ? QStringLiteral("Blade Runner") : QString());
    // However far the file reaches, all the lookups above share a single read.
    QCOMPARE(list.reads(), 1);
}

// The file is read once for any number of lookups, and again when it has changed (its size,
// times or identity): a new list, or a list removed, acts at the next lookup.
void TestTrojanPorts::readOnceAndAgainWhenChanged()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ombrix.dll"));
    // Truncates and rewrites the same file in place, so its identity stays and only its size or
    // times show the change.
    auto write = [&](const QByteArray& content) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
    };
    QVERIFY(write("80\x01HTTP\r\n"));
    const TrojanPortList list(path, platform::AnsiCodec("UTF-8"));
    // Three hundred lookups in this loop, and still a single read.
    for (int i = 0; i < 100; ++i) {
        QVERIFY(list.IsTrojan(QStringLiteral("80")));
        QCOMPARE(list.GetTrojan(QStringLiteral("80")), QStringLiteral("HTTP"));
        QVERIFY(!list.IsTrojan(QStringLiteral("21")));
    }
    QCOMPARE(list.reads(), 1);

    // The new content changes the size, so the next lookup rereads and sees both the new port and
    // 80's new description.
    QVERIFY(write("21\x01" "FTP\r\n80\x01Web\r\n"));
    QVERIFY(list.IsTrojan(QStringLiteral("21")));
    QCOMPARE(list.GetTrojan(QStringLiteral("80")), QStringLiteral("Web"));
    QCOMPARE(list.reads(), 2);

    // Another file in its place, of the same size.
    const QString other = dir.filePath(QStringLiteral("other"));
    QFile o(other);
    QVERIFY(o.open(QIODevice::WriteOnly));
    o.write("22\x01SSH\r\n80\x01Www\r\n");
    o.close();
    // The same size as the current list, so after the rename replaces it only its identity or
    // times tell the files apart.
    QCOMPARE(QFileInfo(other).size(), QFileInfo(path).size());
    QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
    QVERIFY(list.IsTrojan(QStringLiteral("22")));
    QVERIFY(!list.IsTrojan(QStringLiteral("21")));

    // Once the file is gone lookups find nothing: the list read earlier is not kept.
    QVERIFY(QFile::remove(path));
    QVERIFY(!list.IsTrojan(QStringLiteral("22")));
    QCOMPARE(list.GetTrojan(QStringLiteral("80")), QString());
}

QTEST_GUILESS_MAIN(TestTrojanPorts)
#include "tst_trojanports.moc"
