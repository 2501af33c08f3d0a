/*
 * Tests reading the Linux interface table into MibIfRow records, and the CIpHelper object model
 * built over it. LinuxIfTable is pointed at fixture or temporary sysfs-style folders and a
 * /proc/net/dev-style counters file. It can also take a FakeNetChanges counter that stands for
 * kernel link notifications, and a callback that supplies a netlink link dump; the tests check
 * which source gives names, attributes and counters, and when each is read again. The parsers for
 * the counters text, the link dump and hardware addresses are tested on their own, damaged input
 * included. CIpHelper and CInterfaces are checked over a FakeIfTable. The two namespace tests call
 * unshare and come last, because QtTest runs slots in declaration order and the process stays in
 * the new namespace.
 */
#include "platform/linux/linuxiftable.h"
#include "platform/linux/netlinkwatch.h"
#include "platform/platform.h"
#include "platform/sysinfo.h"
#include "support/faketraffic.h"
#include "traffic/ipHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <net/if.h>
#include <sched.h>

#include <cstdlib>
#include <cstring>

using namespace platform;

class TestIfReader : public QObject {
    Q_OBJECT

private slots:
    void sysfsTable()
    {
        // The folder gives one subfolder per interface and the text file gives the counters; with
        // both present, a row needs its folder files and a counters line, as the comment below
        // explains.
        LinuxIfTable table(QByteArrayLiteral(SORVANTA_FIXTURES "/sysnet_basic"),
                           QByteArrayLiteral(SORVANTA_FIXTURES "/sysnet_basic_dev.txt"));
        std::vector<MibIfRow> rows;
        QVERIFY(table.read(rows));
        // veth9 lost its files between the listing and the reading, and ifb0 is not in the
        // counters file (another namespace's): both left out.
        QCOMPARE(rows.size(), size_t(5));
        QStringList names;
        for (const MibIfRow& r : rows)
            names << r.wszName;
        // The order is compared exactly. The counters file lists enx0123456789ab before the
        // non-ASCII name (see procNetDev), so the row order does not follow that file.
        QCOMPARE(names, QStringList({"lo", "eth0", "以太网卡二", "enx0123456789ab", "tun0"}));

        const MibIfRow& lo = rows[0];
        QCOMPARE(lo.dwType, quint32(IF_TYPE_SOFTWARE_LOOPBACK));
        QCOMPARE(lo.dwSpeed, quint64(0));  // its speed file answers with an error
        QCOMPARE(lo.dwOperStatus, quint32(MIB_IF_OPER_STATUS_OPERATIONAL));

        const MibIfRow& eth = rows[1];
        QCOMPARE(eth.dwIndex, 2u);
        QCOMPARE(eth.dwType, quint32(IF_TYPE_ETHERNET_CSMACD));
        QCOMPARE(eth.dwMtu, 1500u);
        QCOMPARE(eth.dwSpeed, quint64(1000000000));
        // A colon-separated six-byte address; bPhysAddr[1] is its second byte, 0x0c.
        QCOMPARE(eth.dwPhysAddrLen, 6u);
        QCOMPARE(eth.bPhysAddr[1], quint8(0x0c));
        QCOMPARE(eth.dwAdminStatus, quint32(MIB_IF_ADMIN_STATUS_UP));
        // From the counters file, not the stale statistics folder; past 2^31 it stays positive.
        QCOMPARE(eth.dwInOctets, quint64(3000000000));
        QCOMPARE(eth.dwInUcastPkts, quint64(70));
        // dwInNUcastPkts takes the counters file's multicast column: eth0's rxMulticast is also 30
        // in procNetDev.
        QCOMPARE(eth.dwInNUcastPkts, quint64(30));
        QCOMPARE(eth.dwInDiscards, quint64(1));
        QCOMPARE(eth.dwInErrors, quint64(2));
        QCOMPARE(eth.dwOutOctets, quint64(5000));
        QCOMPARE(eth.dwOutUcastPkts, quint64(50));
        QCOMPARE(eth.dwOutDiscards, quint64(4));
        QCOMPARE(eth.dwOutErrors, quint64(5));
        QCOMPARE(eth.bDescr, QByteArray("eth0"));

        const MibIfRow& cn = rows[2];
        QCOMPARE(QString::fromUtf8(cn.bDescr), QStringLiteral("以太网卡二"));
        // dwDescrLen counts UTF-8 bytes, not characters: five CJK characters at three bytes each
        // give 15.
        QCOMPARE(cn.dwDescrLen, 15u);
        QCOMPARE(cn.dwSpeed, quint64(0));  // "-1": unknown
        QCOMPARE(cn.dwAdminStatus, quint32(MIB_IF_ADMIN_STATUS_DOWN));
        QCOMPARE(cn.dwOperStatus, quint32(MIB_IF_OPER_STATUS_NON_OPERATIONAL));

        const MibIfRow& wl = rows[3];
        QCOMPARE(wl.dwType, quint32(IF_TYPE_IEEE80211));
        // This description comes from the interface's alias, not its folder name.
        QCOMPARE(QString::fromUtf8(wl.bDescr), QStringLiteral("上行链路"));  // its alias
        QCOMPARE(wl.dwOperStatus, quint32(MIB_IF_OPER_STATUS_CONNECTING));

        const MibIfRow& tun = rows[4];
        QCOMPARE(tun.dwType, quint32(IF_TYPE_TUNNEL));
        // With no hardware address, the length is 0 and no bytes count.
        QCOMPARE(tun.dwPhysAddrLen, 0u);
        QCOMPARE(tun.dwInOctets, quint64(20));
        QCOMPARE(tun.dwOutOctets, quint64(30));
    }

    // Without the counters file every listed interface counts, from its statistics folder.
    void statisticsFolders()
    {
        // "/nonexistent" as the counters path makes each folder's statistics subfolder the source.
        // ifb0 then becomes a sixth row, and eth0 reads 1 there instead of 3000000000.
        LinuxIfTable table(QByteArrayLiteral(SORVANTA_FIXTURES "/sysnet_basic"), QByteArrayLiteral("/nonexistent"));
        std::vector<MibIfRow> rows;
        QVERIFY(table.read(rows));
        QCOMPARE(rows.size(), size_t(6));
        QCOMPARE(rows[1].dwInOctets, quint64(1));
        QCOMPARE(rows[4].dwInOctets, quint64(20));
        QCOMPARE(rows[4].dwInUnknownProtos, quint64(3));
        QCOMPARE(rows[5].wszName, QStringLiteral("ifb0"));
        QCOMPARE(rows[5].dwAdminStatus, quint32(MIB_IF_ADMIN_STATUS_DOWN));
    }

    // Counters are read anew every time; attributes follow within a few readings; an
    // interface that goes away leaves the next reading.
    void changesBetweenReadings()
    {
        // The three interfaces are copied into a temporary tree so their files can be rewritten
        // between readings.
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("net"));
        QVERIFY(QDir().mkpath(root));
        for (const QString& name : {QStringLiteral("lo"), QStringLiteral("eth0"), QStringLiteral("tun0")}) {
            const QString from = QStringLiteral(SORVANTA_FIXTURES "/sysnet_basic/") + name;
            QVERIFY(QDir().mkpath(root + '/' + name + "/statistics"));
            for (const QString& f : QDir(from).entryList(QDir::Files))
                QVERIFY(QFile::copy(from + '/' + f, root + '/' + name + '/' + f));
            for (const QString& f : QDir(from + "/statistics").entryList(QDir::Files))
                QVERIFY(QFile::copy(from + "/statistics/" + f, root + '/' + name + "/statistics/" + f));
        }
        // On a failed open, QVERIFY returns only from this lambda; the test is marked failed but
        // the caller goes on.
        const auto write = [&](const QString& rel, const QByteArray& text) {
            QFile f(root + '/' + rel);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(text);
        };
        // No counters file and no change source, so every reading goes to the statistics folders.
        LinuxIfTable table(root.toLocal8Bit(), QByteArrayLiteral("/nonexistent"), 0);
        std::vector<MibIfRow> rows;
        QVERIFY(table.read(rows));
        QCOMPARE(rows.size(), size_t(3));
        QCOMPARE(rows[1].dwInOctets, quint64(1));
        QCOMPARE(rows[1].dwOperStatus, quint32(MIB_IF_OPER_STATUS_OPERATIONAL));

        write("eth0/statistics/rx_bytes", "77\n");
        write("eth0/operstate", "down\n");
        QVERIFY(table.read(rows));
        // The counter change shows at the very next reading.
        QCOMPARE(rows[1].dwInOctets, quint64(77));
        bool followed = false;
        // operstate can lag behind, so up to three more readings are allowed before the change
        // must show.
        for (int i = 0; i < 3 && !followed; ++i) {
            QVERIFY(table.read(rows));
            followed = rows[1].dwOperStatus == MIB_IF_OPER_STATUS_DISCONNECTED;
        }
        QVERIFY(followed);

        // Once the tun0 folder is removed, its row is gone from the next reading.
        QVERIFY(QDir(root + "/tun0").removeRecursively());
        QVERIFY(table.read(rows));
        QCOMPARE(rows.size(), size_t(2));
    }

    // With the kernel's link notifications, the interfaces are listed and their attributes read
    // once, and again only after a change; the counters are read at every reading.
    void listedAgainOnlyAfterLinkChange()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("net"));
        // Only the top-level files are copied, with no statistics folders, so the counters can
        // come only from the dev file.
        for (const QString& name : {QStringLiteral("lo"), QStringLiteral("eth0"), QStringLiteral("tun0")}) {
            const QString from = QStringLiteral(SORVANTA_FIXTURES "/sysnet_basic/") + name;
            QVERIFY(QDir().mkpath(root + '/' + name));
            for (const QString& f : QDir(from).entryList(QDir::Files))
                QVERIFY(QFile::copy(from + '/' + f, root + '/' + name + '/' + f));
        }
        const QString dev = dir.filePath(QStringLiteral("dev"));
        const auto write = [&](const QString& path, const QByteArray& text) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(text);
        };
        // The two header lines that the parser skips. devLine puts rx bytes in the first field and
        // 9 in the ninth, the tx bytes.
        const QByteArray head = "Inter-|   Receive\n face |bytes\n";
        const auto devLine = [](const char* name, int rx) {
            return QByteArray(name) + ": " + QByteArray::number(rx) + " 1 0 0 0 0 0 0 9 1 0 0 0 0 0 0\n";
        };
        write(dev, head + devLine("lo", 1) + devLine("eth0", 2) + devLine("tun0", 3));
        FakeNetChanges changes;
        // Attributes are reread only after changes.value moves; incrementing it stands for a
        // kernel link notification.
        LinuxIfTable table(root.toLocal8Bit(), dev.toLocal8Bit(), 0, &changes);
        std::vector<MibIfRow> rows;
        QVERIFY(table.read(rows));
        QCOMPARE(rows.size(), size_t(3));
        QCOMPARE(rows[1].dwMtu, 1500u);

        // No change reported: no interface file is read again, the counters are.
        write(root + "/eth0/mtu", "9000\n");
        write(root + "/eth0/operstate", "down\n");
        write(dev, head + devLine("lo", 1) + devLine("eth0", 77) + devLine("tun0", 3));
        // After the mtu and operstate files change, three readings still show the first values,
        // while rx bytes shows 77 from the dev file.
        for (int i = 0; i < 3; ++i) {
            QVERIFY(table.read(rows));
            QCOMPARE(rows.size(), size_t(3));
            QCOMPARE(rows[1].dwMtu, 1500u);
            QCOMPARE(rows[1].dwOperStatus, quint32(MIB_IF_OPER_STATUS_OPERATIONAL));
            QCOMPARE(rows[1].dwInOctets, quint64(77));
        }

        // A change: the whole table is read afresh.
        ++changes.value;
        QVERIFY(table.read(rows));
        QCOMPARE(rows[1].dwMtu, 9000u);
        QCOMPARE(rows[1].dwOperStatus, quint32(MIB_IF_OPER_STATUS_DISCONNECTED));

        QVERIFY(QDir(root + "/tun0").removeRecursively());
        // tun0 leaves both the folders and the counters file before the change is signalled, so
        // the next reading has two rows.
        write(dev, head + devLine("lo", 1) + devLine("eth0", 78));
        ++changes.value;
        QVERIFY(table.read(rows));
        QCOMPARE(rows.size(), size_t(2));
        QCOMPARE(rows[1].dwInOctets, quint64(78));
    }

    void procNetDev()
    {
        QFile f(QStringLiteral(SORVANTA_FIXTURES "/sysnet_basic_dev.txt"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray text = f.readAll();
        // Three fields are too few for a counters line, so the count stays at the fixture's five.
        text += "  bad: 1 2 3\n";  // too few fields: ignored
        std::vector<NetDevCounters> dev;
        parseProcNetDev(text.constData(), text.size(), dev);
        // Entries keep the file's order: the enx interface at index 2, the non-ASCII name at 3.
        QCOMPARE(dev.size(), size_t(5));
        QCOMPARE(QString::fromUtf8(dev[3].name), QStringLiteral("以太网卡二"));
        QCOMPARE(dev[1].name, QByteArray("eth0"));
        // 3000000000 is above 2^31; it is read as 64 bits.
        QCOMPARE(dev[1].rxBytes, quint64(3000000000));
        QCOMPARE(dev[1].rxMulticast, quint64(30));
        QCOMPARE(dev[1].txBytes, quint64(5000));
        QCOMPARE(dev[1].txDrop, quint64(4));
        QCOMPARE(dev[2].name, QByteArray("enx0123456789ab"));
    }

    // The messages of a link table dump from a namespace with loopback and a veth pair.
    static QByteArray linkDumpFixture()
    {
        QFile f(QStringLiteral(SORVANTA_FIXTURES "/rtnl_getlink.bin"));
        // A missing fixture gives an empty array, which linkDump's first check catches.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    void linkDump()
    {
        const QByteArray dump = linkDumpFixture();
        QVERIFY(!dump.isEmpty());
        std::vector<KernelLink> links;
        parseLinkDump(dump.constData(), dump.size(), links);
        // Three links: lo and the two ends of the veth pair.
        QCOMPARE(links.size(), size_t(3));
        const KernelLink& lo = links[0];
        QCOMPARE(lo.name, QByteArray("lo"));
        QCOMPARE(lo.index, 1u);
        // 772 is ARPHRD_LOOPBACK.
        QCOMPARE(lo.arphrd, quint16(772));
        QCOMPARE(lo.mtu, 65536u);
        QCOMPARE(lo.operstate, 0);  // unknown, as loopback says while it works
        QVERIFY(lo.flags & IFF_UP);
        QCOMPARE(lo.address, QByteArray(6, '\0'));
        // haveStats marks that the dump carried counters; the table uses them when the counters
        // file lacks the interface.
        QVERIFY(lo.haveStats);
        QCOMPARE(lo.counters.rxBytes, quint64(284));
        QCOMPARE(lo.counters.rxPackets, quint64(2));
        QCOMPARE(lo.counters.txBytes, quint64(284));
        const KernelLink& v2 = links[1];
        QCOMPARE(v2.name, QByteArray("sorv2"));
        QCOMPARE(v2.index, 2u);
        QCOMPARE(v2.mtu, 9000u);
        QCOMPARE(v2.operstate, 6);  // up
        QCOMPARE(v2.address, QByteArray("\x02\0\0\0\x0a\x02", 6));
        // With no alias attribute the field stays empty; the third link, sorv1, does have one.
        QCOMPARE(v2.alias, QByteArray());
        QCOMPARE(QString::fromUtf8(links[2].alias), QStringLiteral("上行链路"));
    }

    // Whatever the buffer holds, what is whole is read and nothing beyond it.
    void damagedLinkDump_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("names");
        const QByteArray dump = linkDumpFixture();
        // A bare 16-byte netlink header. Its first byte is the length, 16 (on a little-endian
        // host), and byte 4 is the type, 1 (NLMSG_NOOP). The parser must step over it to reach the
        // three links.
        QByteArray noop(16, '\0');  // an NLMSG_NOOP message
        noop[0] = 16;
        noop[4] = 1;
        QByteArray zeroLength = dump;
        // With the second message's length zeroed, parsing stops there: only lo, the message
        // before it, is kept.
        std::memset(zeroLength.data() + 1468, 0, 4);  // the second message's length
        QTest::newRow("empty") << QByteArray() << QStringList();
        // Ten bytes are fewer than one header, so nothing is read.
        QTest::newRow("half a header") << dump.left(10) << QStringList();
        // Cutting 8 bytes leaves the last message incomplete; sorv1 is dropped, not read in part.
        QTest::newRow("last message cut") << dump.chopped(8) << QStringList{"lo", "sorv2"};
        QTest::newRow("another message first") << noop + dump << QStringList{"lo", "sorv2", "sorv1"};
        // Seven trailing bytes cannot hold a header and are ignored.
        QTest::newRow("garbage after") << dump + QByteArray(7, '\xff') << QStringList{"lo", "sorv2", "sorv1"};
        QTest::newRow("a message of length 0") << zeroLength << QStringList{"lo"};
    }
    void damagedLinkDump()
    {
        QFETCH(QByteArray, data);
        QFETCH(QStringList, names);
        std::vector<KernelLink> links;
        parseLinkDump(data.constData(), data.size(), links);
        QStringList got;
        for (const KernelLink& l : links)
            got << QString::fromLatin1(l.name);
        QCOMPARE(got, names);
    }

    // The interfaces are the link table's, not the sysfs folders'; sysfs gives the speed and
    // the radio of an interface only when it shows that same interface.
    void interfacesFromTheLinkTable()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("net"));
        const auto write = [&](const QString& path, const QByteArray& text) {
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(text);
        };
        // sorv2's folder matches the dump's index 2 and address 02:00:00:00:0a:02, so its speed
        // and wireless folder are used.
        write(root + "/sorv2/ifindex", "2\n");
        write(root + "/sorv2/address", "02:00:00:00:0a:02\n");
        write(root + "/sorv2/speed", "10000\n");
        QVERIFY(QDir().mkpath(root + "/sorv2/wireless"));
        write(root + "/sorv1/ifindex", "3\n");  // the same index, another interface
        // This address differs from the one the dump gives for sorv1, so the folder's speed of
        // 1000 is not used (dwSpeed 0 below).
        write(root + "/sorv1/address", "02:00:00:00:00:99\n");
        write(root + "/sorv1/speed", "1000\n");
        write(root + "/eth0/ifindex", "4\n");  // not in this namespace
        const QString dev = dir.filePath(QStringLiteral("dev"));
        const QByteArray head = "Inter-|   Receive\n face |bytes\n";
        // The counters file lacks lo; the tenth field of sorv2's line, 700, is tx bytes, and its
        // eighth, 1, is multicast.
        write(dev, head + "sorv2: 500 5 0 0 0 0 0 1 700 7 0 0 0 0 0 0\n"
                          "sorv1: 10 1 0 0 0 0 0 0 20 2 0 0 0 0 0 0\n");
        const QByteArray dump = linkDumpFixture();
        int dumps = 0;
        FakeNetChanges changes;
        // The callback stands for the netlink query: it counts calls and returns the fixture dump;
        // true means the query worked.
        LinuxIfTable table(root.toLocal8Bit(), dev.toLocal8Bit(), 0, &changes, [&](QByteArray& buf) {
            ++dumps;
            buf = dump;
            return true;
        });
        std::vector<MibIfRow> rows;
        QVERIFY(table.read(rows));
        QStringList names;
        for (const MibIfRow& r : rows)
            names << r.wszName;
        // Names follow the dump; eth0's folder has no link there and is left out.
        QCOMPARE(names, QStringList({"lo", "sorv2", "sorv1"}));
        QCOMPARE(rows[0].dwType, quint32(IF_TYPE_SOFTWARE_LOOPBACK));
        QCOMPARE(rows[0].dwOperStatus, quint32(MIB_IF_OPER_STATUS_OPERATIONAL));
        // Its counters are the dump's statistics, 284 bytes.
        QCOMPARE(rows[0].dwInOctets, quint64(284));  // the counters file lacks it
        QCOMPARE(rows[1].dwType, quint32(IF_TYPE_IEEE80211));
        // Speed files are in Mb/s: 10000 × 1,000,000 gives 10000000000 bits per second.
        QCOMPARE(rows[1].dwSpeed, quint64(10000000000));
        QCOMPARE(rows[1].dwMtu, 9000u);
        QCOMPARE(rows[1].dwPhysAddrLen, 6u);
        QCOMPARE(rows[1].bPhysAddr[4], quint8(0x0a));
        QCOMPARE(rows[1].dwInOctets, quint64(500));
        QCOMPARE(rows[1].dwInNUcastPkts, quint64(1));
        QCOMPARE(rows[1].dwOutOctets, quint64(700));
        QCOMPARE(rows[1].bDescr, QByteArray("sorv2"));
        QCOMPARE(rows[2].dwType, quint32(IF_TYPE_ETHERNET_CSMACD));
        QCOMPARE(rows[2].dwSpeed, quint64(0));
        QCOMPARE(QString::fromUtf8(rows[2].bDescr), QStringLiteral("上行链路"));
        QCOMPARE(rows[2].dwAdminStatus, quint32(MIB_IF_ADMIN_STATUS_UP));
        // One dump for the first reading.
        QCOMPARE(dumps, 1);

        // The table is asked again only after a change; the counters at every reading.
        write(dev, head + "sorv2: 501 5 0 0 0 0 0 1 700 7 0 0 0 0 0 0\n");
        QVERIFY(table.read(rows));
        QCOMPARE(dumps, 1);
        QCOMPARE(rows[1].dwInOctets, quint64(501));
        ++changes.value;
        QVERIFY(table.read(rows));
        // The signalled change costs exactly one more dump.
        QCOMPARE(dumps, 2);
        // Without the counters file, every reading asks the table for its counters.
        QVERIFY(QFile::remove(dev));
        QVERIFY(table.read(rows));
        QVERIFY(table.read(rows));
        QCOMPARE(dumps, 4);
        // sorv2's in-octets now come from the dump's statistics, which read 0.
        QCOMPARE(rows[1].dwInOctets, quint64(0));
    }

    // Where the link table cannot be asked, the sysfs folders are the interfaces.
    void sysfsWhenTheLinkTableFails()
    {
        // The callback always fails, so the reader falls back to the sysfs folders and gives the
        // same five rows as sysfsTable.
        LinuxIfTable table(QByteArrayLiteral(SORVANTA_FIXTURES "/sysnet_basic"),
                           QByteArrayLiteral(SORVANTA_FIXTURES "/sysnet_basic_dev.txt"), 1000, nullptr,
                           [](QByteArray&) { return false; });
        std::vector<MibIfRow> rows;
        QVERIFY(table.read(rows));
        QStringList names;
        for (const MibIfRow& r : rows)
            names << r.wszName;
        QCOMPARE(names, QStringList({"lo", "eth0", "以太网卡二", "enx0123456789ab", "tun0"}));
    }

    void missingRootFails()
    {
        LinuxIfTable table(QByteArrayLiteral(SORVANTA_FIXTURES "/no_such_folder"));
        // The vector starts with one row so the test can see that a failed read() leaves it empty.
        std::vector<MibIfRow> rows{MibIfRow{}};
        QVERIFY(!table.read(rows));
        QVERIFY(rows.empty());
    }

    void realTableReads()
    {
        // Default arguments read the running system.
        LinuxIfTable table;
        std::vector<MibIfRow> rows;
        QVERIFY(table.read(rows));
        QVERIFY(!rows.empty());
    }

    void hardwareAddress_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<quint32>("length");
        QTest::addColumn<QString>("asText");
        // Each row gives the text, the length parseHardwareAddress must return and the text
        // AdapterAddressText must make from that length.
        QTest::newRow("six") << QByteArray("00:0c:29:3a:0b:01") << 6u << "00-C-29-3A-B-1";
        QTest::newRow("empty") << QByteArray() << 0u << "";
        QTest::newRow("eight") << QByteArray("01:02:03:04:05:06:07:ff") << 8u << "1-2-3-4-5-6-7-FF";
        // Infiniband's 20 bytes: the length is kept, the text shows the first 8.
        QTest::newRow("twenty") << QByteArray("80:00:00:48:fe:80:00:00:00:00:00:00:00:00:00:00:00:00:00:01")
                                << 20u << "80-00-00-48-FE-80-00-00";
        // A malformed address, whether bad hex or a trailing colon, gives length 0 and empty text.
        QTest::newRow("garbage") << QByteArray("zz:00") << 0u << "";
        QTest::newRow("trailing colon") << QByteArray("00:11:") << 0u << "";
    }
    void hardwareAddress()
    {
        QFETCH(QByteArray, text);
        QFETCH(quint32, length);
        QFETCH(QString, asText);
        // Only eight bytes are stored, so a longer address keeps its reported length but only its
        // first 8 bytes.
        std::array<quint8, 8> bytes{};
        QCOMPARE(parseHardwareAddress(text, bytes), length);
        QCOMPARE(AdapterAddressText(bytes.data(), length), asText);
    }

    void helperOverSysfs()
    {
        LinuxIfTable table(QByteArrayLiteral(SORVANTA_FIXTURES "/sysnet_basic"),
                           QByteArrayLiteral(SORVANTA_FIXTURES "/sysnet_basic_dev.txt"));
        CIpHelper helper(&table);
        // The totals come from the last listing; before any Interfaces() call they are zero.
        QCOMPARE(helper.BytesReceived(), 0.0);
        const auto list = helper.Interfaces();
        QCOMPARE(list->Count(), 5);
        // Items are 1-based: 2 is eth0, 3 the non-ASCII name, 5 tun0, whose missing address gives
        // an empty string.
        QCOMPARE(list->Item(2)->AdapterAddress(), QStringLiteral("00-C-29-3A-B-1"));
        QCOMPARE(list->Item(2)->OctetsReceived(), qint64(3000000000));
        QCOMPARE(list->Item(3)->InterfaceDescription(), QStringLiteral("以太网卡二"));
        QCOMPARE(list->Item(5)->AdapterAddress(), QString());
        // The totals add each row's 64-bit counters as doubles.
        QCOMPARE(helper.BytesReceived(), 1000.0 + 3000000000.0 + 7 + 20);
        QCOMPARE(helper.BytesSent(), 1000.0 + 5000 + 9 + 30);
    }

    void loopbackOnly()
    {
        // A loopback-only fixture read from its statistics folder, where lo's rx bytes are 4242.
        LinuxIfTable table(QByteArrayLiteral(SORVANTA_FIXTURES "/sysnet_loonly"), QByteArrayLiteral("/nonexistent"));
        CIpHelper helper(&table);
        const auto list = helper.Interfaces();
        QCOMPARE(list->Count(), 1);
        QCOMPARE(list->Item(1)->InterfaceDescription(), QStringLiteral("lo"));
        QCOMPARE(helper.BytesReceived(), 4242.0);
    }

    void allPropertiesFilled()
    {
        FakeIfTable fake;
        // The later checks show ifRow's arguments as name, in-octets 11, out-octets 12 and index
        // 7.
        MibIfRow r = ifRow(QStringLiteral("eth7"), 11, 12, 7);
        r.dwType = IF_TYPE_ETHERNET_CSMACD;
        r.dwMtu = 9000;
        r.dwSpeed = 10000000000ull;
        r.dwPhysAddrLen = 6;
        r.bPhysAddr = {0, 0x0c, 0x29, 0x3a, 0x0b, 0x01, 0, 0};
        r.dwAdminStatus = 1;
        r.dwOperStatus = 5;
        r.dwLastChange = 1;
        r.dwInUcastPkts = 13;
        r.dwInNUcastPkts = 14;
        r.dwInDiscards = 15;
        r.dwInErrors = 16;
        r.dwInUnknownProtos = 17;
        r.dwOutUcastPkts = 18;
        r.dwOutNUcastPkts = 19;
        r.dwOutDiscards = 20;
        r.dwOutErrors = 21;
        r.dwOutQLen = 22;
        // A 300-byte description must come back cut to 256 characters.
        r.bDescr = QByteArray(300, 'd');
        r.dwDescrLen = 300;
        fake.rows = {r};
        CIpHelper helper(&fake);
        const auto i = helper.Interfaces()->Item(1);
        QVERIFY(i);
        QCOMPARE(i->InterfaceName(), QStringLiteral("eth7"));
        QCOMPARE(i->InterfaceIndex(), 7);
        // 6 is the value of IF_TYPE_ETHERNET_CSMACD.
        QCOMPARE(i->InterfaceType(), 6);
        QCOMPARE(i->MaximumTransmissionUnit(), 9000);
        QCOMPARE(i->Speed(), qint64(10000000000));
        QCOMPARE(i->AdapterAddress(), QStringLiteral("00-C-29-3A-B-1"));
        QCOMPARE(i->AdminStatus(), 1);
        QCOMPARE(i->OperationalStatus(), 5);
        QCOMPARE(i->LastChange(), 1.0);  // 31 December 1899
        QCOMPARE(i->OctetsReceived(), qint64(11));
        QCOMPARE(i->OctetsSent(), qint64(12));
        QCOMPARE(i->UnicastPacketsReceived(), qint64(13));
        QCOMPARE(i->NonunicastPacketsReceived(), qint64(14));
        QCOMPARE(i->DiscardedIncomingPackets(), qint64(15));
        QCOMPARE(i->IncomingErrors(), qint64(16));
        QCOMPARE(i->UnknownProtocolPackets(), qint64(17));
        QCOMPARE(i->UnicastPacketsSent(), qint64(18));
        QCOMPARE(i->NonunicastPacketsSent(), qint64(19));
        QCOMPARE(i->DiscardedOutgoingPackets(), qint64(20));
        QCOMPARE(i->OutgoingErrors(), qint64(21));
        QCOMPARE(i->OutputQueueLength(), qint64(22));
        QCOMPARE(i->InterfaceDescription(), QString(256, QLatin1Char('d')));  // at most 256
    }

    void lastChange_data()
    {
        // Days pass through unchanged from -657434 to 2958465; one day beyond either end gives
        // 0.0.
        QTest::addColumn<qint32>("days");
        QTest::addColumn<double>("date");
        QTest::newRow("zero") << 0 << 0.0;
        QTest::newRow("one") << 1 << 1.0;
        QTest::newRow("31 Dec 9999") << 2958465 << 2958465.0;
        QTest::newRow("past 9999") << 2958466 << 0.0;
        QTest::newRow("1 Jan 100") << -657434 << -657434.0;
        QTest::newRow("before 100") << -657435 << 0.0;
    }
    void lastChange()
    {
        QFETCH(qint32, days);
        QFETCH(double, date);
        QCOMPARE(AutomationDateFromDays(days), date);
    }

    void fortyFiveRows()
    {
        FakeIfTable fake;
        qint64 in = 0, out = 0;
        // Indexes run 1 to 45. The totals are in = 45×1000 + (0+…+44) = 45990 and out = 45×2000 +
        // 2×990 = 91980.
        for (int i = 0; i < 45; ++i) {
            fake.rows.push_back(ifRow(QStringLiteral("if%1").arg(i), 1000 + i, 2000 + 2 * i, quint32(i + 1)));
            in += 1000 + i;
            out += 2000 + 2 * i;
        }
        CIpHelper helper(&fake);
        const auto list = helper.Interfaces();
        QCOMPARE(list->Count(), 45);
        for (int i = 1; i <= 45; ++i)
            QCOMPARE(list->Item(i)->InterfaceIndex(), i);
        QCOMPARE(helper.BytesReceived(), double(in));
        QCOMPARE(helper.BytesSent(), double(out));
    }

    void notSupportedReadsEmpty()
    {
        FakeIfTable fake;
        fake.rows = {ifRow(QStringLiteral("eth0"), 5, 5)};
        CIpHelper helper(&fake);
        helper.Interfaces();
        QCOMPARE(helper.BytesReceived(), 5.0);
        // From here a failed read gives an empty list and resets both totals to zero.
        fake.readFails = true;
        QCOMPARE(helper.Interfaces()->Count(), 0);
        QCOMPARE(helper.BytesReceived(), 0.0);
        QCOMPARE(helper.BytesSent(), 0.0);

        // A null table still yields an empty list rather than failing.
        CIpHelper none(nullptr);
        QCOMPARE(none.Interfaces()->Count(), 0);
    }

    void everyReadIsFresh()
    {
        FakeIfTable fake;
        fake.rows = {ifRow(QStringLiteral("eth0"), 100, 1)};
        CIpHelper helper(&fake);
        const auto first = helper.Interfaces();
        const auto kept = first->Item(1);
        fake.rows[0].dwInOctets = 999;
        fake.rows.push_back(ifRow(QStringLiteral("wlan0"), 1, 1));
        const auto second = helper.Interfaces();
        // Each Interfaces() call reads the table again and builds a new list; items already handed
        // out keep their old values.
        QVERIFY(first != second);
        QCOMPARE(fake.reads, 2);
        QCOMPARE(first->Count(), 1);
        QCOMPARE(kept->OctetsReceived(), qint64(100));
        QCOMPARE(second->Item(1)->OctetsReceived(), qint64(999));
        // 999 + 1 = 1000 from the second reading.
        QCOMPARE(helper.BytesReceived(), 1000.0);
    }

    // Totals are 64-bit: counters past 2^31 add up instead of reading negative or being
    // dropped from the sum.
    void totalsPast32Bits()
    {
        FakeIfTable fake;
        // 2147483648 is 2^31; added to 1500000000 it gives 3647483648, which 32-bit signed
        // arithmetic could not hold.
        fake.rows = {ifRow(QStringLiteral("a"), 2147483648ull, 0), ifRow(QStringLiteral("b"), 1500000000, 0)};
        CIpHelper helper(&fake);
        helper.Interfaces();
        QCOMPARE(helper.BytesReceived(), 3647483648.0);
    }

    void addEmptiesCallersReference()
    {
        CInterfaces list;
        auto obj = std::make_shared<CInterface>();
        obj->setInterfaceName(QStringLiteral("x"));
        CInterface* raw = obj.get();
        // Add empties the caller's shared_ptr and returns the same object.
        const auto returned = list.Add(obj);
        QVERIFY(!obj);
        QCOMPARE(returned.get(), raw);
        QCOMPARE(list.Item(1).get(), raw);
        QCOMPARE(list.Count(), 1);
    }

    void itemOutOfRange()
    {
        CInterfaces list;
        auto a = std::make_shared<CInterface>();
        list.Add(a);
        // Positions are 1-based, so 0, -1 and 2 are out of range for a one-item list; Remove
        // follows the same rule.
        QVERIFY(list.Item(0) == nullptr);
        QVERIFY(list.Item(2) == nullptr);
        QVERIFY(list.Item(-1) == nullptr);
        QVERIFY(list.Item(1) != nullptr);
        QVERIFY(!list.Remove(2));
        QVERIFY(list.Remove(1));
        QCOMPARE(list.Count(), 0);
    }

    void newObjectIsEmpty()
    {
        CInterface i;
        QCOMPARE(i.InterfaceDescription(), QString());
        QCOMPARE(i.OctetsReceived(), qint64(0));
        QCOMPARE(i.LastChange(), 0.0);
    }

    // The local address is listed again only after the kernel reports a change of a link or an
    // address. Last: the test moves into a network namespace of its own (as root) and makes
    // its own pair of virtual interfaces there.
    void localAddressFollowsKernel()
    {
        // unshare needs CAP_SYS_ADMIN; without it the test is skipped.
        if (::unshare(CLONE_NEWNET) != 0)
            QSKIP("needs root for a private network namespace");
        // A new namespace's lo starts down.
        QCOMPARE(std::system("ip link set lo up"), 0);
        NetlinkWatch watch;
        QVERIFY(watch.following());
        FakeNetChanges changes;
        // The first call reads the address, and only lo has one.
        QCOMPARE(cachedLocalAddress(changes), QStringLiteral("127.0.0.1"));

        // generation() advances when the watch receives a kernel link or address event.
        quint64 seen = watch.generation();
        QCOMPARE(std::system("ip link add sv0 type veth peer name sv1 && ip link set sv0 up "
                             "&& ip addr add 10.77.0.1/24 dev sv0"), 0);
        QTRY_VERIFY_WITH_TIMEOUT(watch.generation() != seen, 10000);
        // Not reported: the address stays as it was read.
        QCOMPARE(cachedLocalAddress(changes), QStringLiteral("127.0.0.1"));
        // Signalling a change makes the next call read again and find the new address.
        ++changes.value;
        QCOMPARE(cachedLocalAddress(changes), QStringLiteral("10.77.0.1"));

        // The kernel's report of the address's removal reaches the watch of the whole run.
        QCOMPARE(localAddress(), QStringLiteral("10.77.0.1"));
        QCOMPARE(std::system("ip addr del 10.77.0.1/24 dev sv0"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(localAddress(), QStringLiteral("127.0.0.1"), 10000);
        seen = watch.generation();
        // An mtu change is a link event too, so the generation moves again.
        QCOMPARE(std::system("ip link set sv0 mtu 1400"), 0);
        QTRY_VERIFY_WITH_TIMEOUT(watch.generation() != seen, 10000);
    }

    // Last too: a namespace of its own again, whose sysfs still shows the interfaces of the
    // namespace it was mounted in. The program's reader lists this namespace's own.
    void interfacesOfTheProgramsNamespace()
    {
        if (::unshare(CLONE_NEWNET) != 0)
            QSKIP("needs root for a private network namespace");
        // The new namespace has lo and a veth pair; its sysfs still shows the old namespace's
        // interfaces.
        QCOMPARE(std::system("ip link set lo up && ip link add sorv1 type veth peer name sorv2"), 0);
        QTemporaryDir dir;
        // The platform's ifTable is the reader the program uses; the registry file lives in the
        // temporary folder.
        Platform p = makeLinuxPlatform(dir.filePath(QStringLiteral("registry.db")));
        CIpHelper helper(p.ifTable.get());
        const auto list = helper.Interfaces();
        QStringList names;
        for (int i = 1; i <= list->Count(); ++i)
            names << list->Item(i)->InterfaceDescription();
        // Sorted, because only the set of names is checked.
        names.sort();
        QCOMPARE(names, QStringList({"lo", "sorv1", "sorv2"}));
    }
};

QTEST_GUILESS_MAIN(TestIfReader)
#include "tst_ifreader.moc"
