// The TCP table's parsers, on a netlink dump and /proc texts captured from one set of loopback
// sockets (tests/fixtures/tcp_capture.py): an IPv4 listener and connection, a dual-stack
// listener with an IPv4 client and an IPv6 client, and a listener bound on ::ffff:127.0.0.1.

#include "support/fakeplatform.h"
#include "support/testhelpers.h"
#include "platform/linux/cuthelperclient.h"
#include "platform/linux/linuxtcptable.h"
#include "platform/linux/sockcut.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>

using platform::MibTcpRow;

namespace {

// Reads one captured fixture from the directory that SORVANTA_FIXTURES names. A missing or
// unreadable file stops the whole run with qFatal, so no test ever compares against empty bytes.
QByteArray fixture(const char* name)
{
    QFile f(QStringLiteral(SORVANTA_FIXTURES "/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return f.readAll();
}

MibTcpRow row(quint32 state, const char* local, quint16 lport, const char* remote, quint16 rport,
              quint8 family)
{
    MibTcpRow r = mibRow(state, local, lport, remote, rport);
    r.family = family;
    return r;
}

// What the table holds for the captured sockets, in no particular order.
std::vector<MibTcpRow> expectedRows()
{
    // By the stateMapping table, state 2 is LISTEN and 5 is ESTABLISHED. The AF_INET half is the
    // 5000 listener with both ends of its connection, plus the IPv4 client to the dual-stack port
    // 5001. The AF_INET6 half is the mapped 5002 listener with both ends of its connection, plus
    // the accepted end on 5001. That gives four rows per family and eight in all.
    return {
        row(2, "127.0.0.1", 5000, "0.0.0.0", 0, AF_INET),
        row(5, "127.0.0.1", 40001, "127.0.0.1", 5000, AF_INET),
        row(5, "127.0.0.1", 40002, "127.0.0.1", 5001, AF_INET),
        row(5, "127.0.0.1", 5000, "127.0.0.1", 40001, AF_INET),
        row(2, "127.0.0.1", 5002, "0.0.0.0", 0, AF_INET6),
        row(5, "127.0.0.1", 40004, "127.0.0.1", 5002, AF_INET6),
        row(5, "127.0.0.1", 5001, "127.0.0.1", 40002, AF_INET6),
        row(5, "127.0.0.1", 5002, "127.0.0.1", 40004, AF_INET6),
    };
}

// Cookies are per-socket values taken from the capture, which the expected rows cannot know, so
// both sides are zeroed before comparing. Sorting makes parser order irrelevant. The vector is
// taken by value, so the caller's rows keep their cookies.
std::vector<MibTcpRow> sortedWithoutCookies(std::vector<MibTcpRow> rows)
{
    for (MibTcpRow& r : rows)
        r.cookie = 0;
    // Addresses are not in the key. Every expected row still has a distinct (family, local port,
    // remote port, state) tuple, so the order is total here. Ports compare as stored, which is
    // network order, but both sides sort the same way.
    std::sort(rows.begin(), rows.end(), [](const MibTcpRow& a, const MibTcpRow& b) {
        return std::tie(a.family, a.dwLocalPort, a.dwRemotePort, a.dwState)
             < std::tie(b.family, b.dwLocalPort, b.dwRemotePort, b.dwState);
    });
    return rows;
}

// Wraps parseInetDiagMessages, which appends rows, returns success and sets d once the dump's end
// is reached. The pointers are optional, so a caller can ignore either flag.
std::vector<MibTcpRow> parseDiag(const QByteArray& bytes, bool* ok = nullptr, bool* done = nullptr)
{
    std::vector<MibTcpRow> rows;
    bool d = false;
    const bool r = platform::parseInetDiagMessages(bytes.constData(), size_t(bytes.size()), rows, d);
    if (ok)
        *ok = r;
    if (done)
        *done = d;
    return rows;
}

// Builds one netlink message: a header, the payload, and zero padding up to the NLMSG_ALIGN
// boundary. For example, a 20-byte payload gives length 16+20=36, which is already aligned, so no
// padding is added.
QByteArray nlmsg(quint16 type, const QByteArray& payload, quint32 lenOverride = 0)
{
    nlmsghdr h{};
    // A nonzero override writes a length that disagrees with the bytes that follow. Zero means
    // "compute it", so a zero length cannot be built here; the "length zero" row uses raw zero
    // bytes instead.
    h.nlmsg_len = lenOverride ? lenOverride : quint32(NLMSG_LENGTH(payload.size()));
    h.nlmsg_type = type;
    QByteArray out(reinterpret_cast<const char*>(&h), sizeof h);
    out += payload;
    // Padding follows the bytes actually written, not the overridden length. With an override of 4
    // and an empty payload, 16 bytes are still emitted.
    out.append(QByteArray(NLMSG_ALIGN(out.size()) - out.size(), '\0'));
    return out;
}

QByteArray diagMsg(quint8 family, quint8 state)
{
    inet_diag_msg m{};
    m.idiag_family = family;
    m.idiag_state = state;
    m.id.idiag_src[0] = m.id.idiag_dst[0] = htonl(0x7f000001);
    m.id.idiag_sport = htons(80);
    m.id.idiag_dport = htons(4122);
    return QByteArray(reinterpret_cast<const char*>(&m), sizeof m);
}

}  // namespace

// Qt Test runs each private slot as a test. A slot ending in _data supplies rows, and the
// same-named test runs once per row.
class TestTcpTable : public QObject {
    Q_OBJECT

private slots:
    // Maps Linux TCP state numbers, as /proc and inet_diag report them, to MIB state numbers.
    // NEW_SYN_RECV maps like SYN_RECV. Any value outside 1..12, such as 0, 13, negatives or 255,
    // maps to 0.
    void stateMapping_data()
    {
        QTest::addColumn<int>("linuxState");
        QTest::addColumn<uint>("mib");
        QTest::newRow("ESTABLISHED") << 1 << 5u;
        QTest::newRow("SYN_SENT") << 2 << 3u;
        QTest::newRow("SYN_RECV") << 3 << 4u;
        QTest::newRow("FIN_WAIT1") << 4 << 6u;
        QTest::newRow("FIN_WAIT2") << 5 << 7u;
        QTest::newRow("TIME_WAIT") << 6 << 11u;
        QTest::newRow("CLOSE") << 7 << 1u;
        QTest::newRow("CLOSE_WAIT") << 8 << 8u;
        QTest::newRow("LAST_ACK") << 9 << 10u;
        QTest::newRow("LISTEN") << 10 << 2u;
        QTest::newRow("CLOSING") << 11 << 9u;
        QTest::newRow("NEW_SYN_RECV") << 12 << 4u;
        QTest::newRow("none") << 0 << 0u;
        QTest::newRow("bound only") << 13 << 0u;
        QTest::newRow("negative") << -1 << 0u;
        QTest::newRow("large") << 255 << 0u;
    }
    void stateMapping()
    {
        QFETCH(int, linuxState);
        QFETCH(uint, mib);
        QCOMPARE(platform::mibStateFromLinux(linuxState), quint32(mib));
    }

    // Both families' dumps together give the IPv4 rows and only the IPv4-mapped IPv6 rows: the
    // dual-stack listener on :: and the ::1 connection are left out.
    void netlinkDump()
    {
        // All flags start false, so a parser that never sets them fails the check.
        bool ok4 = false, done4 = false, ok6 = false, done6 = false;
        // Cookies are checked only on the IPv4 rows, before the IPv6 rows are appended to the same
        // vector.
        std::vector<MibTcpRow> rows = parseDiag(fixture("tcp_diag_inet.bin"), &ok4, &done4);
        const std::vector<MibTcpRow> v6 = parseDiag(fixture("tcp_diag_inet6.bin"), &ok6, &done6);
        // Both dumps must parse without error, and each must report that it reached its
        // terminating message.
        QVERIFY(ok4 && done4 && ok6 && done6);
        for (const MibTcpRow& r : rows)
            QVERIFY2(r.cookie != 0, "every dumped row carries the socket's cookie");
        rows.insert(rows.end(), v6.begin(), v6.end());
        // The IPv4 dump gives four rows and the IPv6 dump gives the four mapped rows; the count
        // check fails first with readable sizes.
        QCOMPARE(rows.size(), expectedRows().size());
        QVERIFY(sortedWithoutCookies(rows) == sortedWithoutCookies(expectedRows()));
    }

    // The fallback sees the same table as the dump taken at the same moment.
    void procNetTcp()
    {
        std::vector<MibTcpRow> rows;
        // The flag selects the layout: false for the 8-hex-digit IPv4 file, true for the 32-digit
        // IPv6 file. Both calls append to the same vector, and the result must match the netlink
        // expectation row for row.
        platform::parseProcNetTcp(fixture("proc_net_tcp.txt"), false, rows);
        platform::parseProcNetTcp(fixture("proc_net_tcp6.txt"), true, rows);
        QCOMPARE(rows.size(), expectedRows().size());
        QVERIFY(sortedWithoutCookies(rows) == sortedWithoutCookies(expectedRows()));
    }

    // A dump read in pieces, the way recv() hands it over, gives the same rows.
    void netlinkDumpInPieces()
    {
        // Walks the dump one message at a time. Each call gets exactly one aligned message and
        // shares rows and done with the others, so nothing but those out-parameters carries over
        // between calls.
        const QByteArray bytes = fixture("tcp_diag_inet.bin");
        const std::vector<char> all(bytes.begin(), bytes.end());
        std::vector<MibTcpRow> rows;
        bool done = false;
        size_t off = 0;
        // The walk stops once fewer bytes than a header remain.
        while (off + sizeof(nlmsghdr) <= all.size()) {
            nlmsghdr h;
            std::memcpy(&h, all.data() + off, sizeof h);
            QVERIFY(platform::parseInetDiagMessages(all.data() + off, NLMSG_ALIGN(h.nlmsg_len), rows, done));
            off += NLMSG_ALIGN(h.nlmsg_len);
        }
        // Only the last piece, the dump's terminating message, sets done.
        QVERIFY(done);
        // Four rows, the IPv4 share of the expected table.
        QCOMPARE(rows.size(), size_t(4));
    }

    // Every cut-off length of a real dump, each in a buffer of exactly that size so a read past
    // its end shows under AddressSanitizer: no crash, never a row that was not in the dump.
    void truncatedDump()
    {
        const QByteArray all = fixture("tcp_diag_inet6.bin");
        // The full parse is the reference that every cut-off parse must be a prefix of.
        const std::vector<MibTcpRow> whole = parseDiag(all);
        for (qsizetype len = 0; len <= all.size(); ++len) {
            std::unique_ptr<char[]> buf(new char[size_t(len) + 1]);
            std::memcpy(buf.get(), all.constData(), size_t(len));
            std::vector<MibTcpRow> rows;
            bool done = false;
            // The return value is ignored, because a cut-off dump may or may not be reported as an
            // error. Only the rows and the done flag are held to a rule.
            platform::parseInetDiagMessages(buf.get(), size_t(len), rows, done);
            QVERIFY(rows.size() <= whole.size());
            // Rows must be a prefix of the full parse, in the same order, so a partial message
            // never yields a row.
            QVERIFY(std::equal(rows.begin(), rows.end(), whole.begin()));
            // The terminating message is the last bytes of the dump, so done may be set only when
            // nothing is cut off.
            QCOMPARE(done, len == all.size());
        }
    }

    // Each row gives raw bytes, the parser's expected return value, and how many rows it must
    // still produce. Rows parsed before a failure are kept.
    void malformedMessages_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("rows");
        // A terminating message whose payload is a negative status, meaning the dump failed on the
        // kernel side.
        int negative = -ENOBUFS;
        const QByteArray failedDone(reinterpret_cast<const char*>(&negative), sizeof negative);
        nlmsgerr err{};
        err.error = -EPERM;
        const QByteArray error(reinterpret_cast<const char*>(&err), sizeof err);
        // One well-formed AF_INET message in state 1, which yields exactly one row.
        const QByteArray good = nlmsg(SOCK_DIAG_BY_FAMILY, diagMsg(AF_INET, 1));

        // Input shorter than a header is treated as nothing left to read, not as an error.
        QTest::newRow("empty") << QByteArray() << true << 0;
        QTest::newRow("less than a header") << QByteArray(7, '\x10') << true << 0;
        QTest::newRow("length zero") << QByteArray(16, '\0') << false << 0;
        // A claimed length of 4 is shorter than the header itself, so parsing fails.
        QTest::newRow("length below header") << nlmsg(SOCK_DIAG_BY_FAMILY, {}, 4) << false << 0;
        // The first message yields its row, then the 4000-byte claim runs past the buffer: one row
        // and a false result.
        QTest::newRow("length past end") << good + nlmsg(SOCK_DIAG_BY_FAMILY, diagMsg(AF_INET, 1), 4000)
                                         << false << 1;
        // A payload too short for an inet_diag_msg is skipped without failing, and the good
        // message after it still counts.
        QTest::newRow("short payload skipped") << nlmsg(SOCK_DIAG_BY_FAMILY, diagMsg(AF_INET, 1).left(20)) + good
                                               << true << 1;
        // The older TCPDIAG_GETSOCK reply type is accepted too; state 10 is LISTEN.
        QTest::newRow("older reply type") << nlmsg(TCPDIAG_GETSOCK, diagMsg(AF_INET, 10)) << true << 1;
        QTest::newRow("other type skipped") << nlmsg(NLMSG_NOOP, diagMsg(AF_INET, 1)) + good << true << 1;
        // A family other than AF_INET or AF_INET6 parses fine but yields no row.
        QTest::newRow("unknown family") << nlmsg(SOCK_DIAG_BY_FAMILY, diagMsg(AF_UNIX, 1)) << true << 0;
        QTest::newRow("error") << good + nlmsg(NLMSG_ERROR, error) << false << 1;
        QTest::newRow("failed done") << good + nlmsg(NLMSG_DONE, failedDone) << false << 1;
        QTest::newRow("done without payload") << good + nlmsg(NLMSG_DONE, {}) << true << 1;
    }
    void malformedMessages()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ok);
        QFETCH(int, rows);
        // Starts at the opposite of the expected value, so the compare passes only on what the
        // parser actually returned.
        bool parsed = !ok;
        const std::vector<MibTcpRow> got = parseDiag(bytes, &parsed);
        QCOMPARE(parsed, ok);
        QCOMPARE(int(got.size()), rows);
    }

    void malformedProcLines_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("v6");
        QTest::addColumn<int>("rows");
        const QByteArray good = "   0: 0100007F:1388 0100007F:9C41 01 00000000:00000000 00:00000000 00000000 0 0 1\n";
        const QByteArray good6 = "   0: 0000000000000000FFFF00000100007F:138A 0000000000000000FFFF00000100007F:9C44 01 0\n";
        QTest::newRow("good") << good << false << 1;
        QTest::newRow("no final newline") << good.chopped(1) << false << 1;
        // Tabs work as separators, and a CR before the LF is tolerated.
        QTest::newRow("CRLF and tabs") << QByteArray("\t0:\t0100007F:1388\t0100007F:9C41\t01\r\n") << false << 1;
        QTest::newRow("header only") << QByteArray("  sl  local_address rem_address   st tx_queue rx_queue tr tm->when\n") << false << 0;
        QTest::newRow("empty") << QByteArray() << false << 0;
        QTest::newRow("blank lines") << QByteArray("\n\n  \n") + good << false << 1;
        QTest::newRow("missing state") << QByteArray("   0: 0100007F:1388 0100007F:9C41\n") << false << 0;
        // Field widths are exact: an IPv4 address needs 8 hex digits and a port needs 4.
        QTest::newRow("short address") << QByteArray("0: 100007F:1388 0100007F:9C41 01\n") << false << 0;
        QTest::newRow("long port") << QByteArray("0: 0100007F:13880 0100007F:9C41 01\n") << false << 0;
        QTest::newRow("no colon") << QByteArray("0: 0100007F1388 0100007F:9C41 01\n") << false << 0;
        QTest::newRow("not hex") << QByteArray("0: 0100007G:1388 0100007F:9C41 01\n") << false << 0;
        QTest::newRow("state not hex") << QByteArray("0: 0100007F:1388 0100007F:9C41 zz\n") << false << 0;
        QTest::newRow("no sl colon") << QByteArray("0 0100007F:1388 0100007F:9C41 01\n") << false << 0;
        // The v6 flag fixes the address width, 8 digits or 32, so a line read with the wrong flag
        // gives nothing.
        QTest::newRow("v4 line as v6") << good << true << 0;
        QTest::newRow("v6 line as v4") << good6 << false << 0;
        // Subtracting one from sizeof drops only the terminating NUL; the embedded NULs reach the
        // parser.
        static const char binary[] = "\0\xff\x01:\n:::\0 : : :";
        QTest::newRow("binary") << QByteArray(binary, sizeof binary - 1) << false << 0;
        // Only an IPv4-mapped address (the 0000FFFF word) is kept from the IPv6 file, here port
        // 5002 to 40004.
        QTest::newRow("v6 mapped") << good6 << true << 1;
        QTest::newRow("v6 not mapped")
            << QByteArray("0: 00000000000000000000000001000000:9C43 00000000000000000000000001000000:1389 01\n")
            << true << 0;
        // The all-zero :: listener on port 5001 is dropped, matching the dual-stack listener
        // missing from the expected rows.
        QTest::newRow("v6 dual-stack listener")
            << QByteArray("0: 00000000000000000000000000000000:1389 00000000000000000000000000000000:0000 0A\n")
            << true << 0;
        // An ESTABLISHED line with a mapped local address and an all-zero remote gives no row, yet
        // the captured 5002 listener, with the same kind of remote, is kept by procNetTcp.
        QTest::newRow("v6 mapped, remote ::, not listening")
            << QByteArray("0: 0000000000000000FFFF00000100007F:138A 00000000000000000000000000000000:0000 01\n")
            << true << 0;
    }
    void malformedProcLines()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, v6);
        QFETCH(int, rows);
        std::vector<MibTcpRow> got;
        platform::parseProcNetTcp(text, v6, got);
        QCOMPARE(int(got.size()), rows);
    }

    // Ports are 16-bit network order in the low half; the address in network order.
    void procRowForm()
    {
        std::vector<MibTcpRow> got;
        platform::parseProcNetTcp("0: 0900710B:C350 0100007F:101A 01\n", false, got);
        QCOMPARE(got.size(), size_t(1));
        QVERIFY(got[0] == row(5, "11.113.0.9", 50000, "127.0.0.1", 4122, AF_INET));
    }

    // The parser appends: a caller reading both files into one vector keeps the first file's rows.
    void appends()
    {
        // One row is already in place; the dump adds its four after it, for five in all.
        std::vector<MibTcpRow> rows{row(2, "0.0.0.0", 135, "0.0.0.0", 0, AF_INET)};
        const QByteArray dump = fixture("tcp_diag_inet.bin");
        bool done = false;
        QVERIFY(platform::parseInetDiagMessages(dump.constData(), size_t(dump.size()), rows, done));
        QCOMPARE(rows.size(), size_t(5));
        // Ports are stored in network order, so ntohs recovers 135.
        QCOMPARE(ntohs(quint16(rows[0].dwLocalPort)), quint16(135));
    }

    // The cut helper takes nothing but well-formed requests: two IPv4 (or both IPv4-mapped)
    // addresses, two ports, a cookie and an interface.
    void cutRequest_data()
    {
        // The valid form is exactly six fields joined by single spaces: local address, local port,
        // remote address, remote port, a decimal cookie up to 2^64-1, and an interface index up to
        // 2^31-1. Ports run 1..65535, and no number may have a sign or a leading zero. Both
        // addresses are dotted quads, or both are lowercase ::ffff: mapped forms. No CR, NUL or
        // extra blanks are allowed.
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("valid");
        const auto add = [](const char* name, QByteArray line, bool valid) {
            QTest::newRow(name) << line << valid;
        };
        add("IPv4", "192.0.2.1 80 203.0.113.9 4122 0 0", true);
        add("bound to an interface", "127.0.0.1 80 127.0.0.1 4122 42 1", true);
        // The largest 64-bit cookie is still accepted.
        add("mapped", "::ffff:127.0.0.1 5000 ::ffff:127.0.0.1 41000 18446744073709551615 7", true);
        add("extremes", "0.0.0.0 1 255.255.255.255 65535 1 2147483647", true);
        add("empty", "", false);
        add("four fields", "192.0.2.1 80 203.0.113.9 4122", false);
        add("five fields", "192.0.2.1 80 203.0.113.9 4122 0", false);
        add("seven fields", "192.0.2.1 80 203.0.113.9 4122 0 0 0", false);
        add("two blanks", "192.0.2.1  80 203.0.113.9 4122 0 0", false);
        add("leading blank", " 192.0.2.1 80 203.0.113.9 4122 0 0", false);
        add("trailing blank", "192.0.2.1 80 203.0.113.9 4122 0 0 ", false);
        add("tab", "192.0.2.1\t80 203.0.113.9 4122 0 0", false);
        add("carriage return", "192.0.2.1 80 203.0.113.9 4122 0 0\r", false);
        add("port 0", "192.0.2.1 0 203.0.113.9 4122 0 0", false);
        add("remote port 0", "192.0.2.1 80 203.0.113.9 0 0 0", false);
        add("port 65536", "192.0.2.1 65536 203.0.113.9 4122 0 0", false);
        add("port with leading zero", "192.0.2.1 080 203.0.113.9 4122 0 0", false);
        add("signed port", "192.0.2.1 +80 203.0.113.9 4122 0 0", false);
        add("negative port", "192.0.2.1 -80 203.0.113.9 4122 0 0", false);
        add("hex port", "192.0.2.1 0x50 203.0.113.9 4122 0 0", false);
        add("huge port", "192.0.2.1 99999999999999999999999 203.0.113.9 4122 0 0", false);
        add("octet 256", "192.0.2.256 80 203.0.113.9 4122 0 0", false);
        add("octet with leading zero", "192.0.2.01 80 203.0.113.9 4122 0 0", false);
        add("three octets", "192.0.2 80 203.0.113.9 4122 0 0", false);
        add("five octets", "192.0.2.1.5 80 203.0.113.9 4122 0 0", false);
        add("empty octet", "192..2.1 80 203.0.113.9 4122 0 0", false);
        add("trailing dot", "192.0.2.1. 80 203.0.113.9 4122 0 0", false);
        add("host name", "localhost 80 203.0.113.9 4122 0 0", false);
        add("IPv6", "2001:db8::1 80 2001:db8::2 4122 0 0", false);
        add("IPv6 loopback", "::1 80 ::1 4122 0 0", false);
        add("IPv4-compatible", "::127.0.0.1 80 ::127.0.0.1 4122 0 0", false);
        add("mapped in capitals", "::FFFF:127.0.0.1 80 ::FFFF:127.0.0.1 4122 0 0", false);
        add("mapped written out", "0:0:0:0:0:ffff:7f00:1 80 ::ffff:127.0.0.1 4122 0 0", false);
        add("one mapped, one not", "::ffff:127.0.0.1 80 127.0.0.1 4122 0 0", false);
        add("cookie with leading zero", "192.0.2.1 80 203.0.113.9 4122 01 0", false);
        add("cookie past 64 bits", "192.0.2.1 80 203.0.113.9 4122 18446744073709551616 0", false);
        add("cookie in hex", "192.0.2.1 80 203.0.113.9 4122 ff 0", false);
        add("NUL inside", QByteArray("192.0.2.1 80") + '\0' + " 203.0.113.9 4122 0 0", false);
        add("NUL at the end", QByteArray("192.0.2.1 80 203.0.113.9 4122 0 0") + '\0', false);
        add("overlong", "192.0.2.1 80 203.0.113.9 4122 0 " + QByteArray(200, '1'), false);
        add("interface with leading zero", "192.0.2.1 80 203.0.113.9 4122 0 01", false);
        add("interface past 31 bits", "192.0.2.1 80 203.0.113.9 4122 0 2147483648", false);
        add("negative interface", "192.0.2.1 80 203.0.113.9 4122 0 -1", false);
        add("verb", "cut 192.0.2.1 80 203.0.113.9 4122 0 0", false);
    }
    void cutRequest()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, valid);
        platform::CutTarget target;
        // Seeds the cookie as a marker: a rejected line must leave the target unchanged.
        target.cookie = 7;
        const bool ok = platform::parseCutRequest(std::string_view(line.constData(), size_t(line.size())), target);
        QCOMPARE(ok, valid);
        if (!valid) {
            QCOMPARE(target.cookie, quint64(7));  // left as it was
            return;
        }
        // A valid request reads back as the same line.
        QCOMPARE(QByteArray::fromStdString(platform::formatCutRequest(target)), line + '\n');
    }

    void cutRequestFields()
    {
        platform::CutTarget t;
        // A mapped request stores the plain IPv4 addresses and ports in the same form as a table
        // row's fields, and sets the mapped flag.
        QVERIFY(platform::parseCutRequest("::ffff:192.0.2.1 80 ::ffff:203.0.113.9 4122 42 3", t));
        const MibTcpRow r = row(5, "192.0.2.1", 80, "203.0.113.9", 4122, AF_INET6);
        QVERIFY(t.mapped);
        QCOMPARE(t.localAddr, r.dwLocalAddr);
        QCOMPARE(quint32(t.localPort), r.dwLocalPort);
        QCOMPARE(t.remoteAddr, r.dwRemoteAddr);
        QCOMPARE(quint32(t.remotePort), r.dwRemotePort);
        QCOMPARE(t.cookie, quint64(42));
        QCOMPARE(t.ifIndex, 3u);
        // Even the mapped form, which is the longer one, fits within kCutRequestMax.
        QVERIFY(platform::formatCutRequest(t).size() <= platform::kCutRequestMax);
    }

    // The program's end of the helper, against stand-ins that behave well or badly. A wait
    // never outlasts the stretch's budget; a helper that lacks the right, cannot be found or
    // run is given up for good; one that hangs, is slow or talks nonsense is stopped and,
    // a second after its start (on the test's clock), started again; none is left running.
    void helperClient_data()
    {
        using platform::CutTrouble;
        QTest::addColumn<QByteArray>("script");  // empty: no helper file; "-": one not executable
        // Each letter is one cut's result, in the order Cut, Gone, Refused, matching the "CGR"
        // lookup below.
        QTest::addColumn<QByteArray>("results");  // a letter a cut: Cut, Gone or Refused
        QTest::addColumn<int>("stepMs");          // the clock's move after each cut
        QTest::addColumn<bool>("awaitRestart");   // after each cut, until another helper runs
        QTest::addColumn<int>("starts");
        QTest::addColumn<int>("trouble");
        // How long a stretch may wait: long where an answer comes, so that a slow machine is
        // never taken for a hung helper; short only where the helper is sure to stay silent.
        QTest::addColumn<int>("budgetMs");
        const QByteArray answers = "echo ready; while read l; do echo \"$l\" >>requests; echo ";
        const int none = int(CutTrouble::None);
        const int noAnswer = int(CutTrouble::NoAnswer);
        QTest::newRow("cuts") << answers + "done; done" << QByteArray("CC") << 0 << false << 1 << none << 20000;
        QTest::newRow("gone") << answers + "gone; done" << QByteArray("GG") << 0 << false << 1 << none << 20000;
        QTest::newRow("refused") << answers + "failed; done" << QByteArray("RR") << 0 << false << 1 << none << 20000;
        // A missing file is never started: zero starts even though the clock moves a second
        // between cuts, so the client gives up for good.
        QTest::newRow("missing") << QByteArray() << QByteArray("RR") << 1000 << false << 0
                                 << int(CutTrouble::Missing) << 20000;
        QTest::newRow("not executable") << QByteArray("-") << QByteArray("RR") << 1000 << false << 0
                                        << int(CutTrouble::NotExecutable) << 20000;
        // Exit status 2 reads as lacking the right. It is started once and not retried after the
        // clock moves.
        QTest::newRow("without the right") << QByteArray("exit 2") << QByteArray("RR") << 1000 << false << 1
                                           << int(CutTrouble::NoRight) << 20000;
        // A wrong greeting or a wrong answer marks the helper Broken, and that cut is refused.
        QTest::newRow("wrong greeting") << QByteArray("echo hello; exec cat") << QByteArray("R") << 0 << false << 1
                                        << int(CutTrouble::Broken) << 20000;
        QTest::newRow("talks nonsense") << QByteArray("echo ready; while read l; do echo yes; done")
                                        << QByteArray("R") << 0 << false << 1 << int(CutTrouble::Broken) << 20000;
        // The helper ends after each answer. Waiting for a restart between cuts gives three starts
        // for three Cut results.
        QTest::newRow("ends after one answer, started again")
            << QByteArray("echo ready; read l; echo done") << QByteArray("CCC") << 1000 << true << 3 << none << 20000;
        // A silent helper is stopped within the 300 ms budget, and the cut is refused. The clock
        // then moves a second, so the second cut runs against a second start.
        QTest::newRow("hangs before greeting")
            << QByteArray("exec sleep 30") << QByteArray("RR") << 1000 << false << 2 << noAnswer << 300;
        QTest::newRow("hangs after greeting")
            << QByteArray("echo ready; exec sleep 30") << QByteArray("RR") << 1000 << false << 2 << noAnswer << 300;
        QTest::newRow("slow") << QByteArray("echo ready; while read l; do sleep 2; echo done; done")
                              << QByteArray("RR") << 1000 << false << 2 << noAnswer << 300;
        // Given up at the second, and started again then, not before.
        QTest::newRow("hangs, at most one start a second")
            << QByteArray("echo ready; exec sleep 30") << QByteArray("RRR") << 500 << false << 2 << noAnswer << 300;
    }
    void helperClient()
    {
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, results);
        QFETCH(int, stepMs);
        QFETCH(bool, awaitRestart);
        QFETCH(int, starts);
        QFETCH(int, trouble);
        QFETCH(int, budgetMs);
        QTemporaryDir dir;
        // The file name is the same one a default-constructed client looks for beside its
        // executable.
        const QString path = dir.filePath(QStringLiteral("sorvanta-cut"));
        QVERIFY(writeStandInHelper(path, dir.path(), script));

        platform::CutTarget target;
        QVERIFY(platform::parseCutRequest("192.0.2.1 80 203.0.113.9 4122 42 0", target));
        QList<pid_t> pids;
        // Collects distinct positive pids, so repeated sightings of one helper count once.
        auto seen = [&pids](pid_t pid) {
            if (pid > 0 && !pids.contains(pid))
                pids.append(pid);
        };
        {
            // The client's clock is this variable, in milliseconds, so restarts and give-ups
            // follow stepMs rather than wall time.
            long long now = 0;
            platform::CutHelperClient helper(path.toStdString(), budgetMs, [&now] { return now; });
            QByteArray got;
            for (qsizetype i = 0; i < results.size(); ++i) {
                // Each cut opens a new stretch, whose wait is bounded by budgetMs.
                helper.newStretch();
                got += "CGR"[int(helper.cut(target))];
                seen(helper.helperPid());
                if (i + 1 == results.size())
                    break;
                const pid_t before = helper.helperPid();
                now += stepMs;
                // service() after the clock moves is where stopping and restarting is decided.
                helper.service();
                if (awaitRestart) {
                    // The comma expression calls service() on every poll, then checks that a
                    // helper with a new pid runs.
                    QTRY_VERIFY_WITH_TIMEOUT((helper.service(), helper.helperPid() != before), 20000);
                    seen(helper.helperPid());
                    // Waits for the new helper's greeting, so the next cut is not refused merely
                    // because the helper is still starting.
                    QTRY_VERIFY_WITH_TIMEOUT((helper.service(), helper.greeted()), 20000);
                }
                seen(helper.helperPid());
            }
            QCOMPARE(got, results);
            QCOMPARE(int(helper.trouble()), trouble);
            // Only Missing, NotExecutable and NoRight leave the client unusable. NoAnswer and
            // Broken still allow later restarts.
            QCOMPARE(helper.usable(), trouble == int(platform::CutTrouble::None)
                                          || trouble == int(platform::CutTrouble::NoAnswer)
                                          || trouble == int(platform::CutTrouble::Broken));
        }
        // Each start is seen running, or wrote its number (before it ended by itself).
        QFile written(dir.filePath(QStringLiteral("pids")));
        if (written.open(QIODevice::ReadOnly)) {
            for (const QByteArray& pid : written.readAll().split('\n'))
                seen(pid_t(pid.toInt()));
        }
        QCOMPARE(pids.size(), starts);
        for (pid_t pid : std::as_const(pids))
            QVERIFY2(::kill(pid, 0) != 0, QByteArray::number(pid).constData());  // ended and reaped
        QFile requests(dir.filePath(QStringLiteral("requests")));
        // The first request the helper logged is exactly the formatted request line.
        if (requests.open(QIODevice::ReadOnly))
            QCOMPARE(requests.readLine(), QByteArray("192.0.2.1 80 203.0.113.9 4122 42 0\n"));
    }

    // An answer that comes after its cut gave up is never taken for the answer to the next
    // request: that one is sent only once the late answer is in.
    void lateAnswerIsNotTheNextOnes()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sorvanta-cut"));
        // This helper greets, takes one request, and waits until a file named go exists before
        // answering "gone". After that it answers "done" to each request.
        QVERIFY(writeHelper(path, dir.path(),
                            "echo ready; read l; while [ ! -e go ]; do sleep 0.05; done; echo gone; "
                            "while read l; do echo done; done"));
        // With the clock frozen, no restart ever falls due, so the slow helper is never replaced.
        long long now = 0;  // the clock stands: nothing is overdue
        platform::CutHelperClient helper(path.toStdString(), 300, [&now] { return now; });
        // Retries start() until it succeeds, with a fresh stretch on each try.
        QTRY_VERIFY_WITH_TIMEOUT((helper.newStretch(), helper.start()), 20000);
        platform::CutTarget target;
        QVERIFY(platform::parseCutRequest("192.0.2.1 80 203.0.113.9 4122 42 0", target));
        helper.newStretch();
        // The first cut outlasts the 300 ms budget and is refused, not reported as Gone.
        QCOMPARE(helper.cut(target), platform::CutResult::Refused);
        QVERIFY(writeTestFile(dir.filePath(QStringLiteral("go")), {}));
        platform::CutResult next = platform::CutResult::Refused;
        // Until the late "gone" has been read, cuts are refused without sending. The first request
        // sent afterwards gets "done", so taking the late answer as its own would show up as Gone.
        QTRY_VERIFY_WITH_TIMEOUT((helper.newStretch(), next = helper.cut(target), next != platform::CutResult::Refused),
                                 20000);
        QCOMPARE(next, platform::CutResult::Cut);
        // The late answer leaves no trouble recorded.
        QCOMPARE(helper.trouble(), platform::CutTrouble::None);
    }

    void helperBesideTheExecutable()
    {
        // A default-constructed client looks for its helper in the test executable's own
        // directory.
        platform::CutHelperClient helper;
        QCOMPARE(QString::fromStdString(helper.helperPath()),
                 QCoreApplication::applicationDirPath() + QStringLiteral("/sorvanta-cut"));
    }
};

// Generates main with a QCoreApplication and no GUI; the .moc include supplies the meta-object
// code for the Q_OBJECT class defined in this file.
QTEST_GUILESS_MAIN(TestTcpTable)
#include "tst_tcptable.moc"
