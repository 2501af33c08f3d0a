// The online lookups against a local HTTP server on 127.0.0.1 that the test starts: the
// address line, the external address, the version check, the help page, the vendor page; and
// the port-watch buttons and the port-log viewer with a recording watch starter.

#include "firewall/OpenLog.h"
#include "firewall/frmOptions.h"
#include "firewall/portwatch.h"
#include "platform/ansicodec.h"
#include "platform/boundedhtml.h"
#include "platform/httpget.h"
#include "platform/webview.h"
#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "shell/modReg.h"
#include "shell/msgbox.h"
#include "shell/onlinelookups.h"
#include "support/fakeplatform.h"
#include "support/localhttpserver.h"

#include <QBuffer>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>
#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QScopeGuard>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

// Drives the main window's online lookups and its port-watch controls through their handlers and
// real mouse clicks, then checks what reached the local server, the recorded message boxes, the
// text widgets and the recorded xdg-open calls. initTestCase puts a recording xdg-open first on
// PATH once; init builds a fresh TestPlatform, AppContext and server for each test, points the
// registry's VendorHost at that server and makes every message box record itself and return
// `answer`. loadMain must run after that setup, because loading the window sends its first
// requests at once. The helpers build PNG data, seeded random bytes, an inotify watch and a FIFO
// sentinel for the vendor-page and log tests.
const QString kOutOfReach = QStringLiteral("连接不到防火墙服务器.请确认连接后重试.若有疑问请到 %1 咨询释疑.");
// In each prompt the %1 takes the vendor host as stored, which the tests fill with
// server->hostAndPort() or the registry value read back.
const QString kUpToDate = QStringLiteral("此版本为最新版本无须升级.若有疑问请到 %1 咨询释疑.");
const QString kDownload = QStringLiteral("自动下载最新版本防火墙.若有疑问请到 %1 咨询释疑.");
// The tests expect this text in Text4 after an address request was refused, timed out or had no
// usable host.
const QString kRetry = QStringLiteral("重新尝试获取IP");

// Encodes a solid-filled picture as PNG in memory. A Mono picture is filled with colour index 1
// and any other format with opaque red 0xffff0000. The default 4x3 is the size
// vendorPageShowsHtmlAndSameServerPictures expects for its logo.
QByteArray pngBytes(QSize size = QSize(4, 3), QImage::Format format = QImage::Format_RGB32)
{
    QImage img(size, format);
    img.fill(format == QImage::Format_Mono ? 1 : 0xffff0000);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

// A PNG file whose header claims `size`, with the pixel data of a much smaller picture.
QByteArray pngClaiming(QSize size)
{
    // Starts from a real 8x8 mono PNG, so the data stays small and its pixel data valid. Only the
    // header's size and CRC are rewritten.
    QByteArray png = pngBytes(QSize(8, 8), QImage::Format_Mono);
    // The header chunk follows the 8-byte signature: length, "IHDR", width, height, ..., CRC.
    const auto be32 = [](quint32 v) {
        QByteArray b(4, 0);
        qToBigEndian(v, b.data());
        return b;
    };
    // Offsets: 8 signature bytes, then the 4-byte length and 4-byte "IHDR", so the width sits at
    // 16 and the height at 20. Both are written big-endian, as PNG stores them.
    png.replace(16, 8, be32(quint32(size.width())) + be32(quint32(size.height())));
    // The IHDR CRC-32 runs over the chunk type and data, bytes 12 to 28 (4 + 13 = 17 bytes). It
    // starts at all ones and is complemented at the end. Without a matching CRC a reader could
    // reject the header instead of reporting the claimed size.
    quint32 crc = 0xffffffff;
    for (const char c : png.mid(12, 17)) {
        crc ^= quint8(c);
        // Bitwise reflected CRC step. 0u - (crc & 1) is all ones when the low bit is set and zero
        // otherwise, so the polynomial is XORed in only for a set bit.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320 & (0u - (crc & 1)));
    }
    // The CRC follows the 17 checked bytes, at 12 + 17 = 29.
    png.replace(29, 4, be32(~crc));
    return png;
}

// A fixed seed gives the same bytes on every run, so a failing data row can be repeated. fillRange
// fills only size / 4 whole 32-bit words, and every call here passes 1 MB.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    rng.fillRange(reinterpret_cast<quint32*>(out.data()), size / 4);
    return out;
}

// The names of the files in a folder that anyone opened or read since the watch began
// ("." for the folder itself).
class OpenWatch {
public:
    // The inotify descriptor is non-blocking, so names() ends once the queue is empty. IN_OPEN |
    // IN_ACCESS reports any open or read of the folder itself or of a file directly inside it.
    explicit OpenWatch(const QString& dir)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        ::inotify_add_watch(m_fd, QFile::encodeName(dir).constData(), IN_OPEN | IN_ACCESS);
    }
    // Closing the descriptor removes the watch along with it.
    ~OpenWatch() { ::close(m_fd); }
    // Only the inotify_init1 result is checked here.
    bool valid() const { return m_fd >= 0; }

    // Drains every queued event and keeps each name once, in the order first seen. An event with
    // len 0 concerns the watched folder itself and is listed as ".".
    QStringList names() const
    {
        QStringList out;
        // Aligned for inotify_event, so casting a position in the buffer to the event type is
        // aligned. 8192 bytes hold many events per read.
        alignas(inotify_event) char buf[8192];
        ssize_t n;
        // With IN_NONBLOCK, read returns -1 once no events remain, which ends the loop instead of
        // blocking.
        while ((n = ::read(m_fd, buf, sizeof buf)) > 0) {
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                const QString name = e->len ? QFile::decodeName(e->name) : QStringLiteral(".");
                if (!out.contains(name))
                    out << name;
                // Each record is the fixed header plus len bytes of padded name, so this step
                // lands on the next header.
                p += sizeof(inotify_event) + e->len;
            }
        }
        return out;
    }

private:
    int m_fd;
};

// A FIFO that tells whether anyone opened it for reading. Such an open would wait for a
// writer for good: the sentinel lets it go at once, with nothing to read.
class FifoSentinel {
public:
    // The FIFO is made with mode 0600. If mkfifo fails, no thread starts and valid() is false, so
    // the destructor has nothing to stop.
    explicit FifoSentinel(const QString& path) : m_path(QFile::encodeName(path))
    {
        m_ok = ::mkfifo(m_path.constData(), 0600) == 0;
        if (!m_ok)
            return;
        // The writer's open blocks until some reader opens the FIFO. Closing it at once gives that
        // reader end of file instead of an endless wait. The loop then waits again, so later opens
        // are released too.
        m_thread = std::thread([this] {
            for (;;) {
                const int fd = ::open(m_path.constData(), O_WRONLY | O_CLOEXEC);  // waits for a reader
                if (fd >= 0)
                    ::close(fd);
                // m_stop is checked before m_opened is set, so the destructor's own wake-up open
                // is never counted as an open by someone else.
                if (m_stop || fd < 0)
                    return;
                m_opened = true;
            }
        });
    }
    // Sets m_stop first, then opens the FIFO for reading. A non-blocking read open returns at once
    // and completes the thread's pending write open. Without it, join would wait for good.
    ~FifoSentinel()
    {
        if (!m_ok)
            return;
        m_stop = true;
        const int fd = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        m_thread.join();
        ::close(fd);
    }
    bool valid() const { return m_ok; }
    bool opened() const { return m_opened; }

private:
    QByteArray m_path;
    bool m_ok = false;
    // Both flags are shared between the sentinel thread and the test thread, hence atomic.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_opened{false};
    std::thread m_thread;
};

}  // namespace

// Each test gets a fresh platform, context and server from init() and drops them in cleanup().
// binDir and openedLog live for the whole run.
class tst_lookups : public QObject {
    Q_OBJECT
    QTemporaryDir binDir;  // the recording xdg-open
    // The file the recording xdg-open appends to. init() removes it, so opened() sees only the
    // current test's opens.
    QString openedLog;
    // Rebuilt in init(). ctx is made from tp->make() and tp->appPath(), so the log folder paths in
    // the tests lie under that app path.
    std::unique_ptr<TestPlatform> tp;
    std::unique_ptr<AppContext> ctx;
    std::unique_ptr<LocalHttpServer> server;
    // Every message box request, in the order shown. The answerer appends here before returning
    // `answer`.
    QList<MsgBoxRequest> boxes;
    // The reply the answerer gives to each box. It is reset to vbOK in init(), and tests set it
    // before the click that asks.
    int answer = vbOK;
    // Not owned here. loadMain takes them from ctx, and externalAddressFailures sets them to a
    // window it owns itself.
    frmMain* m = nullptr;
    OnlineLookups* lk = nullptr;

    // What xdg-open was asked to open, one argument a line.
    QStringList opened() const
    {
        // No log file means nothing was opened, so an empty list is returned. Each line of the
        // file is one argument, and blank lines are skipped.
        QFile f(openedLog);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Writes VendorHost under OptionsKey in HKEY_LOCAL_MACHINE of the context's registry. Every
    // lookup in these tests follows this value, so the server or a refused port is chosen here
    // before the window is loaded.
    void setVendorHost(const QString& host)
    {
        SaveRegString(ctx->registry(), HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("VendorHost"), host);
    }

    // The main window, loaded, with the lookups' outside sources replaced.
    void loadMain()
    {
        // Takes the context's main window, whose load starts the first address and vendor-page
        // requests. The fixed user name and local address are set only afterwards, so ticks before
        // Timer10 may still show other values.
        m = ctx->mainForm();
        lk = m->lookups;
        lk->userName = [] { return QStringLiteral("tester"); };
        lk->localAddress = [] { return QStringLiteral("192.0.2.44"); };
        // Ticks come from the test only.
        m->Timer1->stop();
        // With the timers stopped, every Timer1, Timer6 or Timer10 tick in a test comes from a
        // direct handler call, so the order of ticks is known.
        m->Timer10->stop();
        m->Timer6->stop();
    }

    QString line(const QString& local, const QString& external) const
    {
        return QStringLiteral("当前用户:tester 内网IP:") + local + QStringLiteral(" 外网IP:") + external;
    }

private slots:
    // Writes a shell script named xdg-open that appends each argument, one per line, to openedLog.
    // printf '%s\n' writes each argument unchanged, so a URL stays whole on one line. Prepending
    // binDir to PATH makes this script win the lookup. Unsetting BROWSER and DEFAULT_BROWSER keeps
    // a browser named in the environment from being used in its place.
    void initTestCase()
    {
        QVERIFY(binDir.isValid());
        openedLog = binDir.filePath(QStringLiteral("opened.txt"));
        const QString script = binDir.filePath(QStringLiteral("xdg-open"));
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + openedLog.toUtf8()
                + "\"; done\n");
        f.close();
        // The owner's execute bit is needed for the script to run when found through PATH.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", binDir.path().toUtf8() + ':' + qgetenv("PATH"));
        qunsetenv("BROWSER");
        qunsetenv("DEFAULT_BROWSER");
    }

    // The server listens before the window exists, and its host:port goes into the registry first,
    // because the window's load asks for the address and the vendor page straight away. endProcess
    // is replaced so nothing the window does ends the test process.
    void init()
    {
        QFile::remove(openedLog);
        tp = std::make_unique<TestPlatform>();
        ctx = std::make_unique<AppContext>(tp->make(), tp->appPath());
        boxes.clear();
        answer = vbOK;
        // Records each request and answers with the current `answer`, so tests can check a box's
        // prompt, title and style and steer the branch that follows it.
        ctx->msgBoxAnswerer = [this](const MsgBoxRequest& r) {
            boxes << r;
            return answer;
        };
        ctx->endProcess = [](int) {};
        server = std::make_unique<LocalHttpServer>();
        QVERIFY(server->listen());
        setVendorHost(server->hostAndPort());
    }

    // Clears m and lk after their context is gone, so no later test can reach the old window
    // through them.
    void cleanup()
    {
        ctx.reset();
        tp.reset();
        server.reset();
        m = nullptr;
        lk = nullptr;
    }

    // ---- address line and external address ------------------------------------------

    void lineBeforeAndAfterTheFirstAnswer()
    {
        // The address request never gets an answer, so the line keeps its placeholder while the
        // ticks run.
        LocalHttpServer::Answer slow;
        slow.hang = true;
        server->setAnswer("/ip.asp", slow);
        loadMain();
        // Plain text format keeps markup in a server answer from being rendered in the label.
        QCOMPARE(m->Label15->textFormat(), Qt::PlainText);
        QVERIFY(m->Label15->font().bold());
        // The load asked for the address and for the vendor page.
        QTRY_COMPARE(server->requestsFor("/ip.asp"), 1);
        QTRY_COMPARE(server->requestsFor("/VRT/VRT.asp"), 1);
        // requests[0] is the first request to arrive. Its Host header must be exactly the vendor
        // host:port from the registry.
        QCOMPARE(server->requests[0].method, QByteArray("GET"));
        QCOMPARE(QString::fromLatin1(server->requests[0].host), server->hostAndPort());

        lk->Timer1_Timer();
        QCOMPARE(m->Label15->text(), line(QStringLiteral("127.0.0.1"), QStringLiteral("获取外网IP中...\r\n")));
        lk->Timer10_Timer();
        lk->Timer1_Timer();
        QCOMPARE(m->Label15->text(), line(QStringLiteral("192.0.2.44"), QStringLiteral("获取外网IP中...\r\n")));

        // The next request after the hanging one ends is answered.
        lk->Inet1->cancel();
        // The hanging request was cancelled just before this. While one was still busy, Timer6
        // would not start another, as oneRequestAtATime shows.
        server->setAnswer("/ip.asp", 200, "198.51.100.7");
        lk->Timer6_Timer();
        // The answer arrives asynchronously, so the test waits for Text4 to change.
        QTRY_COMPARE(m->Text4->text(), QStringLiteral("198.51.100.7"));
        lk->Timer1_Timer();
        QCOMPARE(m->Label15->text(), line(QStringLiteral("192.0.2.44"), QStringLiteral("198.51.100.7")));
    }

    // The third row puts breaks before, inside and after the body. The painted check below must
    // still find a single line.
    void addressLineShowsOneWholeLine_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("external");
        QTest::addColumn<QString>("shown");
        QTest::newRow("before the first answer")
            << "tester" << "127.0.0.1" << "获取外网IP中...\r\n"
            << "当前用户:tester 内网IP:127.0.0.1 外网IP:获取外网IP中...";
        QTest::newRow("long addresses, body with a line break")
            << "root" << "192.168.100.200" << "203.113.200.201\r\n"
            << "当前用户:root 内网IP:192.168.100.200 外网IP:203.113.200.201";
        QTest::newRow("breaks inside the body")
            << "root" << "10.0.0.1" << "\n198.51.100.7\r\n\r\n198.51.100.8\n"
            << "当前用户:root 内网IP:10.0.0.1 外网IP: 198.51.100.7 198.51.100.8";
    }

    // Timer10 picks up the replaced local address, Text4 is set by hand as if answered, and Timer1
    // then builds the line from both.
    void addressLineShowsOneWholeLine()
    {
        QFETCH(QString, user);
        QFETCH(QString, local);
        QFETCH(QString, external);
        QFETCH(QString, shown);
        loadMain();
        lk->userName = [&] { return user; };
        lk->localAddress = [&] { return local; };
        lk->Timer10_Timer();
        m->Text4->setText(external);
        lk->Timer1_Timer();
        QLabel* label = m->Label15;
        // The text is the line as built, breaks and all.
        QCOMPARE(label->text(), QStringLiteral("当前用户:") + user + QStringLiteral(" 内网IP:") + local
                     + QStringLiteral(" 外网IP:") + external);

        // What is painted: one line inside the label, nothing of it cut at any edge.
        const QImage painted = label->grab().toImage();
        // The label is grabbed once with its text and once empty. Pixels that differ are the
        // text's ink, whatever the style draws as background or frame.
        const QString text = label->text();
        label->setText(QString());
        const QImage blank = label->grab().toImage();
        label->setText(text);
        QCOMPARE(painted.size(), blank.size());
        // Starting top and left past the far edge, and bottom and right at -1, means an image with
        // no differing pixel leaves bottom at -1. The next check then fails.
        int top = painted.height(), bottom = -1, left = painted.width(), right = -1;
        for (int y = 0; y < painted.height(); ++y) {
            for (int x = 0; x < painted.width(); ++x) {
                if (painted.pixel(x, y) != blank.pixel(x, y)) {
                    top = qMin(top, y);
                    bottom = qMax(bottom, y);
                    left = qMin(left, x);
                    right = qMax(right, x);
                }
            }
        }
        QVERIFY(bottom >= 0);
        const QString ink = QStringLiteral("ink rows %1-%2, columns %3-%4 of %5x%6")
                                .arg(top).arg(bottom).arg(left).arg(right)
                                .arg(painted.width()).arg(painted.height());
        // Ink that touches the first or last row or column could have been cut by the label's
        // edge, so it must stay strictly inside on all four sides.
        QVERIFY2(top > 0 && bottom < painted.height() - 1, qPrintable(ink));
        QVERIFY2(left > 0 && right < painted.width() - 1, qPrintable(ink));
        // A second line would add at least one font line height to the ink's span, so a span
        // shorter than that is one line.
        QVERIFY2(bottom - top < QFontMetrics(label->font()).height(), qPrintable(ink));
    }

    void timersRunFromCreation()
    {
        // Made directly instead of through loadMain, so the three timers are still running as
        // created. Text3 and Text4 hold their starting values, and the request limit is 30000 ms.
        frmMain fresh(*ctx);
        QVERIFY(fresh.Timer1->isActive());
        QVERIFY(fresh.Timer10->isActive());
        QVERIFY(fresh.Timer6->isActive());
        QCOMPARE(fresh.Text3->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(fresh.Text4->text(), QStringLiteral("获取外网IP中...\r\n"));
        QVERIFY(fresh.Text3->isReadOnly() && fresh.Text4->isReadOnly());
        QCOMPARE(fresh.lookups->Inet1->timeout(), 30000);
    }

    void externalAddressAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shown");
        QTest::newRow("address") << 200 << QByteArray("203.0.113.5") << "203.0.113.5";
        QTest::newRow("trailing line break kept") << 200 << QByteArray("203.0.113.5\r\n")
                                                  << "203.0.113.5\r\n";
        QTest::newRow("empty body") << 200 << QByteArray() << "";
        QTest::newRow("error page is an answer") << 500 << QByteArray("<h1>oops</h1>") << "<h1>oops</h1>";
        QTest::newRow("markup stays text") << 200 << QByteArray("<img src=x><a href=y>z</a>")
                                           << "<img src=x><a href=y>z</a>";
        QTest::newRow("chinese") << 200 << QByteArray("地址 1.2.3.4") << "地址 1.2.3.4";
    }

    void externalAddressAnswer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, shown);
        loadMain();
        // At load the address request meets a server with no answer set for /ip.asp, which serves
        // a 404 page. Waiting for it to finish keeps the next Timer6 from meeting a busy request.
        QTRY_VERIFY(!lk->Inet1->busy());  // the load's request (a 404 page)
        QTRY_COMPARE(m->Text4->text(), QStringLiteral("<html><body><h1>404 Not Found</h1></body></html>"));
        server->setAnswer("/ip.asp", status, body);
        // A value that no data row uses, so the wait below ends only when the new answer has been
        // written.
        m->Text4->setText(QStringLiteral("before"));
        lk->Timer6_Timer();
        // Timer6 writes the local address at once. Only the external address waits for the server.
        QCOMPARE(m->Text3->text(), QStringLiteral("192.0.2.44"));
        QTRY_VERIFY(m->Text4->text() != QStringLiteral("before"));
        QCOMPARE(m->Text4->text(), shown);
        lk->Timer1_Timer();
        QCOMPARE(m->Label15->text(), line(QStringLiteral("192.0.2.44"), shown));
    }

    void externalAddressFailures_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("refused") << true;
        QTest::newRow("never answers") << false;
    }

    void externalAddressFailures()
    {
        QFETCH(bool, refused);
        // closedLocalPort() gives a port where nothing listens, so the connection is refused. The
        // other row keeps the connection open and never answers.
        if (refused) {
            setVendorHost(QStringLiteral("127.0.0.1:%1").arg(closedLocalPort()));
        } else {
            LocalHttpServer::Answer slow;
            slow.hang = true;
            server->setAnswer("/ip.asp", slow);
        }
        // Built directly and owned by the unique_ptr, so the request limit can be lowered before
        // the request is started by hand.
        m = new frmMain(*ctx);
        std::unique_ptr<frmMain> owner(m);
        lk = m->lookups;
        // 400 ms keeps the never-answering case short. The retry notice must then come from this
        // limit.
        lk->Inet1->setTimeout(400);
        QElapsedTimer t;
        t.start();
        lk->RequestExternalAddress();
        QTRY_COMPARE(m->Text4->text(), kRetry);
        QVERIFY(t.elapsed() < 20000);  // the request's own time limit ended it, not the test's
        QVERIFY(!lk->Inet1->busy());
        // A later answer replaces the notice.
        setVendorHost(server->hostAndPort());
        // The vendor host points back at the working server, so a following tick can replace the
        // retry notice.
        server->setAnswer("/ip.asp", 200, "198.51.100.9");
        lk->Timer6_Timer();
        QTRY_COMPARE(m->Text4->text(), QStringLiteral("198.51.100.9"));
        // Cleared before the owning unique_ptr deletes the window at scope end.
        m = nullptr;
    }

    // What the window keeps of a long or hostile address answer: its first characters and a
    // mark, in the hidden box and in the line alike.
    void longAnswerIsBoundedBeforeShown_data()
    {
        // Each row's body is far longer than the shown bound. The third row reaches its address
        // only after 64 KB of line breaks, so it too is cut before any address.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("type");
        QTest::newRow("10 MB of one letter") << QByteArray(10 * 1024 * 1024, 'a') << QByteArray("text/plain");
        QTest::newRow("1 MB of random bytes") << randomBytes(1024 * 1024, 31) << QByteArray("application/octet-stream");
        QTest::newRow("64 KB of line breaks, then text")
            << QByteArray(64 * 1024, '\n') + "203.0.113.5" << QByteArray("text/plain");
    }

    void longAnswerIsBoundedBeforeShown()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, type);
        LocalHttpServer::Answer a;
        a.body = body;
        a.contentType = type;
        server->setAnswer("/ip.asp", a);
        loadMain();
        const QString initial = m->Text4->text();
        // Reading and cutting several megabytes may take longer than the default wait, hence 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(m->Text4->text() != initial, 10000);
        QVERIFY(!lk->Inet1->busy());
        const QString shown = m->Text4->text();
        // The kept text is exactly kMaxShownText characters followed by the cut mark, whatever the
        // body's length or bytes.
        QCOMPARE(shown.size(), OnlineLookups::kMaxShownText + BoundedHtml::kCutMark.size());
        QVERIFY(shown.endsWith(BoundedHtml::kCutMark));
        // Decodes only the first 8 KB, enough for the prefix. The comparison stops one character
        // short of the bound, so the last kept character is not checked.
        const QString decoded = ansiCodec().toUnicode(body.left(8 * 1024));
        QVERIFY(shown.startsWith(decoded.left(OnlineLookups::kMaxShownText - 1)));
        lk->Timer1_Timer();
        QCOMPARE(m->Label15->text(), line(QStringLiteral("127.0.0.1"), shown));
    }

    // Both rows come from the same seeded megabyte. The first row holds its own copy, so the later
    // replace leaves it without any "3.1".
    void versionAnswerOfRandomBytes_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("upToDate");
        QByteArray random = randomBytes(1024 * 1024, 7);
        // Changes every "3.1" the random bytes happen to contain, so the first row has no version
        // text at all.
        random.replace("3.1", "3,1");
        QTest::newRow("1 MB without the version") << random << false;
        // Puts the version text at byte 60000, which the row's name places within the bound the
        // check reads.
        random.replace(60000, 3, "3.1");
        QTest::newRow("1 MB, the version within the bound") << random << true;
    }

    void versionAnswerOfRandomBytes()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, upToDate);
        LocalHttpServer::Answer a;
        a.body = body;
        a.contentType = "application/octet-stream";
        server->setAnswer("/VRT/UPDAT.asp", a);
        loadMain();
        lk->Image3_Click();
        // The box comes only after a megabyte has been received, so the wait is longer.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, 10000);
        QCOMPARE(boxes[0].prompt, (upToDate ? kUpToDate : kDownload).arg(server->hostAndPort()));
    }

    void redirectIsNotFollowed()
    {
        // Another server on this machine stands for any other host.
        LocalHttpServer elsewhere;
        // A second local server stands for the host in the Location header. It gets no request
        // unless the redirect is followed.
        QVERIFY(elsewhere.listen());
        LocalHttpServer::Answer moved;
        moved.status = 302;
        moved.body = "moved";
        moved.headers = "Location: http://" + elsewhere.hostAndPort().toLatin1() + "/ip.asp\r\n";
        server->setAnswer("/ip.asp", moved);
        elsewhere.setAnswer("/ip.asp", 200, "203.0.113.66");
        loadMain();
        // The 302's own body ends up in Text4, so the redirect response is taken as the answer.
        QTRY_COMPARE(m->Text4->text(), QStringLiteral("moved"));
        // Gives a follow-up request time to arrive, so an empty list means none was sent.
        QTest::qWait(200);
        QVERIFY(elsewhere.requests.isEmpty());
    }

    void oneRequestAtATime()
    {
        LocalHttpServer::Answer slow;
        slow.hang = true;
        server->setAnswer("/ip.asp", slow);
        loadMain();
        // The load's request hangs. Two more ticks while it is busy must not add a second request.
        QTRY_COMPARE(server->requestsFor("/ip.asp"), 1);
        lk->Timer6_Timer();
        lk->Timer6_Timer();
        QTest::qWait(200);
        QCOMPARE(server->requestsFor("/ip.asp"), 1);
    }

    // The "%1" rows get the live server's port in the test, so any of them that was used would
    // reach the server. The empty request list then shows each was refused before any connection.
    void badVendorHost_data()
    {
        QTest::addColumn<QString>("host");
        const QString hp = QStringLiteral("127.0.0.1:%1");
        QTest::newRow("empty (the default)") << QString();
        QTest::newRow("blank") << QStringLiteral(" ");
        QTest::newRow("with a path") << hp + QStringLiteral("/x");
        QTest::newRow("with a scheme") << QStringLiteral("http://") + hp;
        QTest::newRow("with blanks") << QStringLiteral("127.0.0.1 :%1");
        QTest::newRow("user info") << QStringLiteral("evil@") + hp;
        QTest::newRow("header injection") << hp + QStringLiteral("\r\nX-A: b");
        QTest::newRow("query") << hp + QStringLiteral("?a");
        QTest::newRow("port too large") << QStringLiteral("127.0.0.1:70000");
        QTest::newRow("non-ascii") << QStringLiteral("例子.测试");
        QTest::newRow("10000 characters") << QString(10000, QLatin1Char('a'));
        QTest::newRow("reserved name") << QStringLiteral("update.sorvanta.invalid:%1");
    }

    void badVendorHost()
    {
        QFETCH(QString, host);
        // Only rows naming a port get the server's port. The other rows are stored as they stand.
        setVendorHost(host.contains(QLatin1String("%1")) ? host.arg(server->port()) : host);
        server->setAnswer("/ip.asp", 200, "198.51.100.7");
        server->setAnswer("/VRT/UPDAT.asp", 200, "3.0");
        loadMain();
        // With the host refused, all three lookups must fail without a request: the address shows
        // the retry text, the version check the out-of-reach box, and the vendor page its notice.
        QTRY_COMPARE(m->Text4->text(), kRetry);
        lk->Image3_Click();
        QTRY_COMPARE(boxes.size(), 1);
        QVERIFY(boxes[0].prompt.startsWith(QStringLiteral("连接不到防火墙服务器")));
        // The help picture must not open anything for a refused host, so the xdg-open log stays
        // empty.
        lk->Image2_MouseDown();
        QTRY_VERIFY(!lk->WebBrowser->loading());
        QCOMPARE(m->WebBrowser1->toPlainText(), QStringLiteral("无法显示网页"));
        QTest::qWait(300);
        // Waits 300 ms so a late request or open would have time to show up before these checks.
        QVERIFY(server->requests.isEmpty());
        QVERIFY(opened().isEmpty());
    }

    void vendorUrlIsHostAndPath_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("url");
        QTest::newRow("name") << "www.example.com" << "http://www.example.com/ip.asp";
        QTest::newRow("name and port") << "example.com:8080" << "http://example.com:8080/ip.asp";
        QTest::newRow("address") << "192.0.2.1" << "http://192.0.2.1/ip.asp";
        QTest::newRow("ipv6") << "[::1]:81" << "http://[::1]:81/ip.asp";
        QTest::newRow("port 0") << "example.com:0" << "";
        QTest::newRow("leading dash") << "-a.com" << "";
        QTest::newRow("backslash") << "a.com\\b" << "";
    }

    void vendorUrlIsHostAndPath()
    {
        QFETCH(QString, host);
        QFETCH(QString, url);
        QCOMPARE(vendorUrl(host, QStringLiteral("/ip.asp")).toString(), url);
    }

    // ---- version check and help page --------------------------------------------------

    void versionCheck_data()
    {
        // The rows count any body holding the characters 3.1 as current, so 3.12 and V13.1 pass
        // too. A 404 page is an answer without the version, so it leads to the download prompt,
        // not the out-of-reach one.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("upToDate");
        QTest::newRow("3.1") << 200 << QByteArray("3.1") << true;
        QTest::newRow("3.12") << 200 << QByteArray("3.12") << true;
        QTest::newRow("V13.1") << 200 << QByteArray("V13.1") << true;
        QTest::newRow("3.0") << 200 << QByteArray("3.0") << false;
        QTest::newRow("3,1 is not 3.1") << 200 << QByteArray("3,1") << false;
        QTest::newRow("missing page") << 404 << QByteArray("<h1>Not Found</h1>") << false;
    }

    void versionCheck()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, upToDate);
        server->setAnswer("/VRT/UPDAT.asp", status, body);
        loadMain();
        // A real left click on the picture, not the handler, so the widget's own click handling is
        // covered.
        QTest::mouseClick(m->Image3, Qt::LeftButton);
        QTRY_COMPARE(boxes.size(), 1);
        const QString host = server->hostAndPort();
        QCOMPARE(boxes[0].prompt, (upToDate ? kUpToDate : kDownload).arg(host));
        QCOMPARE(boxes[0].title, QStringLiteral("查询结果"));
        QCOMPARE(boxes[0].style, int(vbOKOnly));
        if (upToDate) {
            QTest::qWait(300);
            QVERIFY(opened().isEmpty());
        } else {
            // Only a body without the version leads to an open: the archive under /VRT on the same
            // vendor host, opened once.
            QTRY_COMPARE(opened(), QStringList{QStringLiteral("http://%1/VRT/UPDAT.RAR").arg(host)});
        }
    }

    void versionServerOutOfReach()
    {
        // Nothing listens on that port, so the check cannot connect.
        setVendorHost(QStringLiteral("127.0.0.1:%1").arg(closedLocalPort()));
        loadMain();
        lk->Image3_Click();
        QTRY_COMPARE(boxes.size(), 1);
        // The prompt takes the host as stored in the registry, read back here, and not anything
        // derived from the server.
        QCOMPARE(boxes[0].prompt, kOutOfReach.arg(GetRegString(ctx->registry(), HKEY_LOCAL_MACHINE,
                                                               OptionsKey, QStringLiteral("VendorHost"))));
        QCOMPARE(boxes[0].title, QStringLiteral("查询结果"));
        QTest::qWait(300);
        QVERIFY(opened().isEmpty());
    }

    void doubleClickStartsOneCheck()
    {
        server->setAnswer("/VRT/UPDAT.asp", 200, "3.1");
        loadMain();
        // Both clicks come before the answer, so the second meets a check still running and must
        // start neither a request nor a second box.
        QTest::mouseClick(m->Image3, Qt::LeftButton);
        QTest::mouseClick(m->Image3, Qt::LeftButton);
        QTRY_COMPARE(boxes.size(), 1);
        QTest::qWait(200);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(server->requestsFor("/VRT/UPDAT.asp"), 1);
        // The right button is no click.
        QTest::mouseClick(m->Image3, Qt::RightButton);
        // The right button must start no check, so the count stays at one.
        QTest::qWait(200);
        QCOMPARE(server->requestsFor("/VRT/UPDAT.asp"), 1);
    }

    void helpAndRulesPictures_data()
    {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::newRow("left") << Qt::LeftButton;
        QTest::newRow("right") << Qt::RightButton;
    }

    // Image2 opens the vendor host's root page with either button. Image4 shows the options dialog
    // on its first tab, even when the dialog was last left on the security tab.
    void helpAndRulesPictures()
    {
        QFETCH(Qt::MouseButton, button);
        loadMain();
        QTest::mousePress(m->Image2, button);
        QTRY_COMPARE(opened(), QStringList{QStringLiteral("http://%1").arg(server->hostAndPort())});

        frmOptions* o = ctx->optionsForm();
        o->SSTab1->setCurrentIndex(frmOptions::TabSecurity);
        QVERIFY(!o->isVisible());
        QTest::mousePress(m->Image4, button);
        QVERIFY(o->isVisible());
        QCOMPARE(o->SSTab1->currentIndex(), 0);
        QCOMPARE(o->SSTab1->tabText(0), QStringLiteral("拦截选项"));
        // A closed dialog is made again.
        o->close();
        // Closing the dialog removes it from the context, so the next press must make and show a
        // new one.
        QTRY_VERIFY(!ctx->hasOptionsForm());
        QTest::mousePress(m->Image4, button);
        QVERIFY(ctx->hasOptionsForm());
        QVERIFY(ctx->optionsForm()->isVisible());
    }

    // ---- vendor page ------------------------------------------------------------------

    void vendorPageShowsHtmlAndSameServerPictures()
    {
        // The page holds a script, a relative picture, a picture on another host and one with an
        // absolute path. The tests expect only same-server pictures to be fetched, relative to
        // /VRT/, and the script never run.
        server->setAnswer("/VRT/VRT.asp",
                          {200,
                           "<html><head><meta charset=\"utf-8\"><script>document.write('ran')</script>"
                           "</head><body><b>防火墙服务</b><img src=\"logo.png\">"
                           "<img src=\"http://192.0.2.1/far.png\"><img src=\"/etc/hostname\">"
                           "</body></html>",
                           "text/html; charset=utf-8", false, {}});
        server->setAnswer("/VRT/logo.png", {200, pngBytes(), "image/png", false, {}});
        loadMain();
        QTRY_VERIFY(m->WebBrowser1->toPlainText().contains(QStringLiteral("防火墙服务")));
        QTRY_COMPARE(server->requestsFor("/VRT/logo.png"), 1);
        QTRY_VERIFY(!lk->WebBrowser->loading());
        QVERIFY(!m->WebBrowser1->toPlainText().contains(QStringLiteral("ran")));
        // The absolute path is asked of the vendor server, so the file of that name on disk is
        // never read.
        QCOMPARE(server->requestsFor("/etc/hostname"), 1);  // from the server, not the disk
        const QVariant logo = m->WebBrowser1->document()->resource(
            QTextDocument::ImageResource, QUrl(QStringLiteral("logo.png")));
        // The logo comes from the server as the 4x3 PNG served under /VRT/logo.png.
        QCOMPARE(logo.value<QImage>().size(), QSize(4, 3));
        const QVariant far = m->WebBrowser1->document()->resource(
            QTextDocument::ImageResource, QUrl(QStringLiteral("http://192.0.2.1/far.png")));
        // A 1x1 image is what the tests take as "not loaded" for every name that must not be
        // fetched.
        QCOMPARE(far.value<QImage>().size(), QSize(1, 1));  // never fetched
    }

    // Every kind of reference a page can hold (stylesheet links, @import, base href, backgrounds,
    // list images, images, links, embedded objects, qrc and data URLs) points into a watched
    // temporary folder. Nothing there may be opened.
    void vendorPageReadsNothingFromDisk()
    {
        // Files the page names in every way a page can: none may be opened, the FIFO neither
        // (an open of it would wait for good), whatever the page does.
        QTemporaryDir dir;
        // A file: URL of the folder. "D/" in the page is replaced with it plus "/".
        const QString d = QUrl::fromLocalFile(dir.path()).toString();  // file:///…
        const auto put = [&](const QString& name, const QByteArray& data) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(data);
        };
        put(QStringLiteral("secret.png"), pngBytes(QSize(7, 5)));
        put(QStringLiteral("bg.png"), pngBytes(QSize(9, 9)));
        for (const char* css : {"style.css", "import.css", "relative.css"})
            put(QLatin1String(css), "p { font-size: 40pt } /* SECRET */");
        // Made before the watch starts, so its creation is no event. An open for reading would be
        // released at once and recorded by the sentinel.
        FifoSentinel fifo(dir.filePath(QStringLiteral("fifo")));
        QVERIFY(fifo.valid());
        // The resource exists, so a qrc or ":/" picture left at 1x1 shows refusal and not a
        // missing file.
        QVERIFY(QFile::exists(QStringLiteral(":/icon.png")));
        // A PNG of 6x6, so a data URL that was decoded would show as 6x6 instead of 1x1.
        const QByteArray dataUrl = "data:image/png;base64," + pngBytes(QSize(6, 6)).toBase64();

        QByteArray page = QStringLiteral(
            "<html><head><meta charset=\"utf-8\">"
            "<link rel=\"stylesheet\" type=\"text/css\" href=\"D/style.css\">"
            "<link rel=\"stylesheet\" href=\"D/fifo\">"
            "<style>@import url(\"D/import.css\"); @import \"D/fifo\";"
            " p.x { background-image: url(D/bg.png) } td { background: url(D/fifo) }</style>"
            "<base href=\"D/\"><link rel=\"stylesheet\" href=\"relative.css\"></head>"
            "<body background=\"D/bg.png\" style=\"background-image: url('D/fifo')\">"
            "<p class=\"x\">第一段</p>"
            "<img src=\"D/secret.png\"><img src=\"D/fifo\"><img src=\"secret.png\">"
            "<img src=\"file:secret.png\"><img src=\"file:fifo\"><img src=\"qrc:/icon.png\">"
            "<img src=\":/icon.png\"><img src=\"DATA\">"
            "<table background=\"D/bg.png\" bgcolor=\"#00ff00\"><tr>"
            "<td background=\"D/fifo\" style=\"background: url(D/bg.png)\">格</td>"
            "<th background=\"D/secret.png\">头</th></tr></table>"
            "<div style=\"background-image:url(D/secret.png)\">块</div>"
            "<ul style=\"list-style-image: url(D/secret.png)\"><li>项</li></ul>"
            "<p><a href=\"D/fifo\">链接</a> <a href=\"D/secret.png\"><img src=\"D/secret.png\"></a></p><p>完</p>"
            "<iframe src=\"D/secret.png\"></iframe><object data=\"D/secret.png\"></object>"
            "<embed src=\"D/secret.png\"><script src=\"D/fifo\"></script>"
            "<input type=\"image\" src=\"D/secret.png\"><video src=\"D/fifo\" poster=\"D/secret.png\">"
            "</video><audio src=\"D/fifo\"></audio><link rel=\"icon\" href=\"D/secret.png\">"
            "</body></html>").toUtf8();
        // Done after the page is written, so each name holds the folder's full file: URL.
        page.replace("D/", d.toUtf8() + "/");
        page.replace("DATA", dataUrl);
        server->setAnswer("/VRT/VRT.asp", {200, page, "text/html; charset=utf-8", false, {}});

        // Names without a folder would be taken from the working folder.
        const QString cwd = QDir::currentPath();
        // Bare names such as secret.png or file:fifo would resolve in the working folder, so it is
        // moved into the watched one. The guard restores it on every exit, failing checks
        // included.
        QDir::setCurrent(dir.path());
        const auto back = qScopeGuard([&] { QDir::setCurrent(cwd); });
        // The watch starts after every file is written, so only opens and reads from here on are
        // reported.
        OpenWatch watch(dir.path());
        QVERIFY(watch.valid());

        loadMain();
        QTextBrowser* view = m->WebBrowser1;
        // The last paragraph is in view, so the whole page has been read. 10 s allows for the many
        // references.
        QTRY_VERIFY2_WITH_TIMEOUT(view->toPlainText().contains(QStringLiteral("完")),
                                  qPrintable(view->toPlainText()), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!lk->WebBrowser->loading(), 10000);
        // Shown, laid out and painted; the link clicked.
        m->SSTab1->setCurrentIndex(5);
        // Shown, laid out and grabbed, so any loading a document does only at layout or paint time
        // has had its chance.
        m->show();
        QVERIFY(QTest::qWaitForWindowExposed(m));
        view->document()->documentLayout()->documentSize();
        view->viewport()->grab();
        QTextCursor link = view->document()->find(QStringLiteral("链接"));
        QVERIFY(!link.isNull());
        // Clicks the link that points at the FIFO. An open for reading would be caught by the
        // sentinel.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->cursorRect(link).center());
        QTest::qWait(100);

        // What the document holds for each of those names: nothing of the files.
        QTextDocument* doc = view->document();
        // The real sizes would be 7x5, 9x9 or 6x6, or the icon's own size. Each name must come
        // back as the 1x1 image.
        const QStringList pictures = {d + QStringLiteral("/secret.png"), d + QStringLiteral("/fifo"),
                                      d + QStringLiteral("/bg.png"), QStringLiteral("file:secret.png"),
                                      QStringLiteral("qrc:/icon.png"), QStringLiteral(":/icon.png"),
                                      QString::fromLatin1(dataUrl)};
        for (const QString& name : pictures) {
            const QImage img = doc->resource(QTextDocument::ImageResource, QUrl(name)).value<QImage>();
            QVERIFY2(img.size() == QSize(1, 1), qPrintable(name));
        }
        // None of the stylesheet names may yield the text of the files on disk.
        for (const QString& name : {d + QStringLiteral("/style.css"), d + QStringLiteral("/import.css"),
                                    d + QStringLiteral("/fifo")})
            QVERIFY2(!doc->resource(QTextDocument::StyleSheetResource, QUrl(name)).toString().contains(
                         QStringLiteral("SECRET")),
                     qPrintable(name));

        // No open or read was seen in the folder, not even of the folder itself ("."), and the
        // FIFO was never opened.
        QCOMPARE(watch.names(), QStringList());
        QVERIFY(!fifo.opened());
        // The table cell's text is still shown, so refusing its background dropped nothing else.
        QVERIFY(view->toPlainText().contains(QStringLiteral("格")));
    }

    void vendorPagePicturesAreBounded()
    {
        // Small files that unpack into large pictures: each and all of them together bounded.
        const qint64 side = 2000;  // 4 million pixels
        // 2000 x 2000 = 4 million pixels, within the per-picture bound. Five of them exceed the
        // page's total bound, so in page order big0 to big3 are kept and big4 is refused.
        static_assert(side * side <= WebView::kMaxImagePixels);
        static_assert(5 * side * side > WebView::kMaxPagePixels);
        QByteArray html = "<html><body><img src=\"huge.png\">";
        for (int i = 0; i < 5; ++i)
            html += "<img src=\"big" + QByteArray::number(i) + ".png\">";
        server->setAnswer("/VRT/VRT.asp", {200, html + "</body></html>", "text/html", false, {}});
        // The header claims 30000 x 30000 = 900 million pixels while the data stays small. The
        // check below confirms a reader reports the claimed size, so the bound must act on the
        // header.
        const QByteArray huge = pngClaiming(QSize(30000, 30000));
        QBuffer hugeData;
        hugeData.setData(huge);
        QCOMPARE(QImageReader(&hugeData).size(), QSize(30000, 30000));
        server->setAnswer("/VRT/huge.png", {200, huge, "image/png", false, {}});
        for (int i = 0; i < 5; ++i)
            server->setAnswer("/VRT/big" + QByteArray::number(i) + ".png",
                              {200, pngBytes(QSize(side, side), QImage::Format_Mono), "image/png", false, {}});
        loadMain();
        // big4 is still fetched. It is refused only after its size is known, so the test waits for
        // its request before checking.
        QTRY_COMPARE_WITH_TIMEOUT(server->requestsFor("/VRT/big4.png"), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!lk->WebBrowser->loading(), 10000);
        const auto shown = [&](const char* name) {
            return m->WebBrowser1->document()
                ->resource(QTextDocument::ImageResource, QUrl(QLatin1String(name)))
                .value<QImage>()
                .size();
        };
        // Over the per-picture bound, so it is left at 1x1 whatever its data.
        QCOMPARE(shown("huge.png"), QSize(1, 1));
        for (const char* name : {"big0.png", "big1.png", "big2.png", "big3.png"})
            QCOMPARE(shown(name), QSize(side, side));
        QCOMPARE(shown("big4.png"), QSize(1, 1));
    }

    void vendorPageOfTenThousandNestedTables()
    {
        // Laid out as it stands, such a page holds the window's thread for good, or overflows
        // its stack: the view gets a bounded copy, read on a worker.
        QByteArray page = "<html><body>开始";
        // 10000 nested tables with no closing tags. The tests expect the view to show the start,
        // end with the cut mark and hold exactly kMaxTableDepth tables.
        for (int i = 0; i < 10000; ++i)
            page += "<table><tr><td>";
        page += "最深</body></html>";
        server->setAnswer("/VRT/VRT.asp", {200, page, "text/html", false, {}});
        loadMain();
        // The cutting runs before the view is filled, so the wait allows up to 30 s.
        QTRY_VERIFY_WITH_TIMEOUT(m->WebBrowser1->toPlainText().contains(QStringLiteral("开始")), 30000);
        QVERIFY(m->WebBrowser1->toPlainText().trimmed().endsWith(BoundedHtml::kCutMark));
        QVERIFY(!lk->WebBrowser->loading());
        QCOMPARE(m->WebBrowser1->document()->findChildren<QTextTable*>().size(),
                 qsizetype(BoundedHtml::kMaxTableDepth));
    }

    void vendorPageFailureShowsNotice()
    {
        // Nothing listens on the port, so the vendor page cannot load and its notice is shown.
        setVendorHost(QStringLiteral("127.0.0.1:%1").arg(closedLocalPort()));
        loadMain();
        QTRY_COMPARE(m->WebBrowser1->toPlainText(), QStringLiteral("无法显示网页"));
    }

    // ---- port watches and the viewer --------------------------------------------------

    void startButtons_data()
    {
        // Port 0 marks rows where no watch may start. The bad custom texts cover empty, letters,
        // zero, a leading zero, a value over 65535, trailing or leading text, signs and full-width
        // digits.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("custom");
        QTest::addColumn<int>("port");
        QTest::newRow("80") << "Command4" << "" << 80;
        QTest::newRow("21") << "Command9" << "" << 21;
        QTest::newRow("3389") << "Command12" << "" << 3389;
        QTest::newRow("custom 1") << "Command16" << "1" << 1;
        QTest::newRow("custom 65535") << "Command16" << "65535" << 65535;
        for (const char* bad : {"", "abc", "0", "080", "65536", "21 x", " 21", "-1", "+21", "２１"})
            QTest::newRow(qPrintable(QStringLiteral("custom \"%1\"").arg(QString::fromUtf8(bad))))
                << "Command16" << QString::fromUtf8(bad) << 0;
    }

    void startButtons()
    {
        QFETCH(QString, button);
        QFETCH(QString, custom);
        QFETCH(int, port);
        loadMain();
        PortWatches* pw = m->portWatches;
        QList<QPair<int, QString>> started;
        // Records each start with its port and log path and returns 4242. No real watch is
        // started.
        pw->startWatch = [&](int p, const QString& path) {
            started.append({p, path});
            return qint64(4242);
        };
        pw->Text1->setText(custom);
        auto* b = m->Frame3->findChild<QPushButton*>(button);
        QVERIFY(b);
        QTest::mouseClick(b, Qt::LeftButton);
        // A rejected custom text starts nothing and leaves the button usable for another try.
        if (port == 0) {
            QVERIFY(started.isEmpty());
            QVERIFY(b->isEnabled());
            return;
        }
        QCOMPARE(started.size(), 1);
        QCOMPARE(started[0].first, port);
        // The log path is the app path plus protlog/Port<port>log.log. For example, port 21 gives
        // protlog/Port21log.log, and the protlog folder exists after the click.
        QCOMPARE(started[0].second, tp->appPath() + QStringLiteral("protlog/Port%1log.log").arg(port));
        QVERIFY(QFileInfo(tp->appPath() + QStringLiteral("protlog")).isDir());
        QVERIFY(!b->isEnabled());
        // Once a run; the other start buttons are unaffected.
        QTest::mouseClick(b, Qt::LeftButton);
        // The second click on the now disabled button adds no start.
        QCOMPARE(started.size(), 1);
        for (QPushButton* other : {pw->Command4, pw->Command9, pw->Command12, pw->Command16})
            QCOMPARE(other->isEnabled(), other != b);
    }

    // All eight buttons sit directly in Frame3 with the captions listed, and Text1 starts empty.
    void controlsOfTheWatchGroup()
    {
        loadMain();
        PortWatches* pw = m->portWatches;
        const QList<QPair<QPushButton*, QString>> captions = {
            {pw->Command4, "80端口"}, {pw->Command9, "21端口"}, {pw->Command12, "3389端口"},
            {pw->Command16, "自定义端口"}, {pw->Command11, "80端口日志"}, {pw->Command13, "21端口日志"},
            {pw->Command15, "3389端口日志"}, {pw->Command17, "连接日志"}};
        for (const auto& [b, caption] : captions) {
            QCOMPARE(b->text(), caption);
            QCOMPARE(b->parentWidget(), m->Frame3);
        }
        QCOMPARE(pw->Label1->text(), QStringLiteral("输入自定义端口:"));
        QVERIFY(pw->Text1->text().isEmpty());
        // The label drags the main window.
        int drags = 0;
        // Counts drags and reports success. A press on Label1 must ask for exactly one drag of the
        // main window.
        m->startDrag = [&](QWidget*) {
            ++drags;
            return true;
        };
        QTest::mousePress(pw->Label1, Qt::LeftButton);
        QCOMPARE(drags, 1);
    }

    void protlogThatCannotBeMade()
    {
        // A file where the folder should be.
        QFile blocker(tp->appPath() + QStringLiteral("protlog"));
        // A plain file takes the protlog name, so the folder cannot be made and no log path
        // exists.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        loadMain();
        PortWatches* pw = m->portWatches;
        int starts = 0;
        pw->startWatch = [&](int, const QString&) {
            ++starts;
            return qint64(0);
        };
        QTest::mouseClick(pw->Command4, Qt::LeftButton);
        // startWatch is never called, yet the button is disabled as after a start.
        QCOMPARE(starts, 0);
        QVERIFY(!pw->Command4->isEnabled());
        QTest::mouseClick(pw->Command11, Qt::LeftButton);
        // The 80 log viewer still opens and shows nothing, since no log can exist.
        QVERIFY(ctx->m_OpenLog);
        QCOMPARE(ctx->m_OpenLog->Text1->toPlainText(), QString());
    }

    void viewerShowsTheLogOfItsPort()
    {
        QDir().mkpath(tp->appPath() + QStringLiteral("protlog"));
        const auto write = [&](const QString& port, const QByteArray& data) {
            QFile f(tp->appPath() + QStringLiteral("protlog/Port%1log.log").arg(port));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(data);
        };
        // The first line ends in CRLF and the second in LF. The view shows both with LF. The 21
        // log has no final break and the view adds one, as the later check shows.
        write(QStringLiteral("80"), "ESTAB 0 0 10.0.0.2:80 10.0.0.9:5000\r\n"
                                   "ESTAB 0 0 10.0.0.2:800 10.0.0.9:5001\n");
        write(QStringLiteral("21"), "ESTAB 0 0 10.0.0.2:21 10.0.0.9:6000");
        write(QStringLiteral("1234"), "");
        loadMain();
        PortWatches* pw = m->portWatches;

        QTest::mouseClick(pw->Command11, Qt::LeftButton);
        OpenLog* v = ctx->m_OpenLog;
        QVERIFY(v && v->isVisible());
        // The caption names the port, and the main window's Text2 takes the port number.
        QCOMPARE(v->windowTitle(), QStringLiteral("80端口日志查看"));
        QCOMPARE(m->Text2->text(), QStringLiteral("80"));
        QTRY_COMPARE(v->Text1->toPlainText(),
                 QStringLiteral("ESTAB 0 0 10.0.0.2:80 10.0.0.9:5000\nESTAB 0 0 10.0.0.2:800 10.0.0.9:5001\n"));
        QCOMPARE(v->Text1->palette().color(QPalette::Text), QColor(0, 255, 0));
        QCOMPARE(v->Text1->palette().color(QPalette::Base), QColor(Qt::black));
        // 5880 / 15 by 5430 / 15, that is 392 by 362 pixels.
        QCOMPARE(v->size(), QSize(5880 / 15, 5430 / 15));

        // Switching ports while open: the same window, the other log, the other caption.
        QTest::mouseClick(pw->Command13, Qt::LeftButton);
        // The viewer is reused while open: same object, new caption, new log path and text.
        QCOMPARE(ctx->m_OpenLog.data(), v);
        QCOMPARE(v->windowTitle(), QStringLiteral("21端口日志查看"));
        QTRY_COMPARE(v->Text1->toPlainText(), QStringLiteral("ESTAB 0 0 10.0.0.2:21 10.0.0.9:6000\n"));
        QCOMPARE(v->logPath(), tp->appPath() + QStringLiteral("protlog/Port21log.log"));
        // Both buttons act on that log now.
        QTest::mouseClick(v->Command1, Qt::LeftButton);
        // Command1 opens the current log, the 21 log, through xdg-open as a file: URL.
        QTRY_COMPARE(opened().size(), 1);
        QCOMPARE(QUrl(opened()[0]).toLocalFile(), tp->appPath() + QStringLiteral("protlog/Port21log.log"));

        // The custom view takes Text1 at its own click; empty and missing logs show empty.
        pw->Text1->setText(QStringLiteral("1234"));
        // The custom view reads Text1 at its own click. The 1234 log is empty and the 4321 log
        // does not exist, and both show empty.
        QTest::mouseClick(pw->Command17, Qt::LeftButton);
        QCOMPARE(v->windowTitle(), QStringLiteral("自定义端口日志查看"));
        QTRY_VERIFY(!v->loading());
        QCOMPARE(v->Text1->toPlainText(), QString());
        pw->Text1->setText(QStringLiteral("4321"));
        QTest::mouseClick(pw->Command17, Qt::LeftButton);
        QCOMPARE(m->Text2->text(), QStringLiteral("4321"));
        QTRY_VERIFY(!v->loading());
        QCOMPARE(v->Text1->toPlainText(), QString());
        pw->Text1->setText(QStringLiteral("080"));
        QTest::mouseClick(pw->Command17, Qt::LeftButton);
        // "080" is rejected, so Text2 keeps the last accepted port and nothing changes.
        QCOMPARE(m->Text2->text(), QStringLiteral("4321"));

        // Closed, it is discarded; the next view makes a new one.
        v->close();
        // A closed viewer is dropped from the context, so the next log button makes a new window.
        QTRY_VERIFY(ctx->m_OpenLog.isNull());
        QTest::mouseClick(pw->Command15, Qt::LeftButton);
        QVERIFY(ctx->m_OpenLog);
        QCOMPARE(ctx->m_OpenLog->windowTitle(), QStringLiteral("3389端口日志查看"));
    }

    void clearTheLog_data()
    {
        QTest::addColumn<int>("reply");
        // Both replies lead to two boxes: the warning question, then the cleared notice. Only the
        // file and the text differ.
        QTest::newRow("yes") << int(vbYes);
        QTest::newRow("no") << int(vbNo);
    }

    void clearTheLog()
    {
        QFETCH(int, reply);
        QDir().mkpath(tp->appPath() + QStringLiteral("protlog"));
        const QString path = tp->appPath() + QStringLiteral("protlog/Port80log.log");
        {
            // A one-line log, so emptying shows as size 0 and keeping it as unchanged text.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("ESTAB 0 0 10.0.0.2:80 10.0.0.9:5000\n");
        }
        loadMain();
        QTest::mouseClick(m->portWatches->Command11, Qt::LeftButton);
        OpenLog* v = ctx->m_OpenLog;
        QTRY_VERIFY(!v->loading());
        // Set before the click, so the warning question gets this reply.
        answer = reply;
        QTest::mouseClick(v->Command2, Qt::LeftButton);
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes[0].prompt,
                 QStringLiteral("是否清除日志?在监听的时候是不能清除的!如果你已经打开监听了请重启动再清除日志!"
                                "\r\n\r\n是否真的要清除记录？"));
        QCOMPARE(boxes[0].title, QStringLiteral("警告！"));
        // The warning's style is compared as the number 324, the value the viewer passes.
        QCOMPARE(boxes[0].style, 324);
        QCOMPARE(boxes[1].prompt, QStringLiteral("已经清除..."));
        QCOMPARE(boxes[1].style, int(vbOKOnly));
        QCOMPARE(boxes[1].title, QStringLiteral("SorvantaV3.1"));
        if (reply == vbYes) {
            // On yes the file is emptied and the text area shows the notice text instead of the
            // old log.
            QCOMPARE(QFileInfo(path).size(), 0);
            QCOMPARE(v->Text1->toPlainText(), QStringLiteral("已经清除..."));
        } else {
            QVERIFY(QFileInfo(path).size() > 0);
            QCOMPARE(v->Text1->toPlainText(), QStringLiteral("ESTAB 0 0 10.0.0.2:80 10.0.0.9:5000\n"));
        }
    }

    void clearingThatFailsStillTellsCleared()
    {
        // Without a protlog folder there is no log to empty. The tests still expect the cleared
        // notice, with the text kept and no folder made.
        loadMain();  // no protlog folder
        QTest::mouseClick(m->portWatches->Command13, Qt::LeftButton);
        OpenLog* v = ctx->m_OpenLog;
        QTRY_VERIFY(!v->loading());
        v->Text1->setPlainText(QStringLiteral("kept"));
        answer = vbYes;
        QTest::mouseClick(v->Command2, Qt::LeftButton);
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes[1].prompt, QStringLiteral("已经清除..."));
        QCOMPARE(v->Text1->toPlainText(), QStringLiteral("kept"));
        QVERIFY(!QFileInfo::exists(tp->appPath() + QStringLiteral("protlog")));
    }

    // A log name that holds no regular file is left as it is, and the box says why: emptying a
    // FIFO would wait for a reader for good (here one is there, so an open would return), and
    // a device's open can act on the device.
    void clearLeavesWhatIsNoRegularFile_data()
    {
        // Each row puts at Port80log.log something other than a regular file, or a link to one.
        // Yes is answered, and the second box must explain why nothing was emptied.
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("folder") << "folder";
        QTest::newRow("link to /dev/null") << "device";
        QTest::newRow("link to a regular file") << "link";
    }
    void clearLeavesWhatIsNoRegularFile()
    {
        QFETCH(QString, kind);
        QDir().mkpath(tp->appPath() + QStringLiteral("protlog"));
        const QString path = tp->appPath() + QStringLiteral("protlog/Port80log.log");
        const QByteArray native = QFile::encodeName(path);
        int reader = -1;
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
            // A reader is held open for the click, so an open of the FIFO for writing would return
            // at once instead of hanging the test.
            reader = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            QVERIFY(reader >= 0);
        } else if (kind == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == "link") {
            // Another file of the user's, reached through the log's name: never emptied.
            QFile victim(tp->appPath() + QStringLiteral("victim.txt"));
            QVERIFY(victim.open(QIODevice::WriteOnly));
            victim.write("mine\n");
            victim.close();
            // The log's name is a symbolic link to another of the user's files. The tests require
            // that file's contents to survive the clear.
            QVERIFY(QFile::link(victim.fileName(), path));
        } else {
            QVERIFY(QFile::link(QStringLiteral("/dev/null"), path));
        }
        loadMain();
        QTest::mouseClick(m->portWatches->Command11, Qt::LeftButton);
        OpenLog* v = ctx->m_OpenLog;
        QTRY_VERIFY(!v->loading());
        v->Text1->setPlainText(QStringLiteral("kept"));
        answer = vbYes;
        QTest::mouseClick(v->Command2, Qt::LeftButton);
        // The reader is closed only after the click has returned.
        if (reader >= 0)
            ::close(reader);
        QCOMPARE(boxes.size(), 2);
        // The second box names the path and says it is not a regular file. Its style is OK only
        // plus the exclamation mark.
        QCOMPARE(boxes[1].prompt, QStringLiteral("日志文件 %1 不是普通文件(是文件夹、管道或设备), 没有清除.").arg(path));
        QCOMPARE(boxes[1].style, int(vbOKOnly | vbExclamation));
        QCOMPARE(v->Text1->toPlainText(), QStringLiteral("kept"));
        const QFileInfo after(path);
        // The FIFO is still no regular file, the folder still a folder, and each link still a
        // link.
        QVERIFY(kind != "fifo" || after.isFile() == false);
        QVERIFY(kind != "folder" || after.isDir());
        QVERIFY(kind != "device" || after.isSymLink());
        if (kind == "link") {
            QVERIFY(after.isSymLink());
            QFile victim(tp->appPath() + QStringLiteral("victim.txt"));
            QVERIFY(victim.open(QIODevice::ReadOnly));
            QCOMPARE(victim.readAll(), QByteArray("mine\n"));
        }
    }

    void viewerTakesALargeLogInPieces()
    {
        // 200 MB, of which the viewer shows the last 10 MB: the window's thread reads none of
        // it and puts the text in place a bounded piece at a time, between other events.
        QDir().mkpath(tp->appPath() + QStringLiteral("protlog"));
        // 188 MB sparse plus at least 12 MB of lines, about 200 MB in all. expected is what
        // logViewText gives for kViewBound, more than 9 million characters.
        const QString path = tp->appPath() + QStringLiteral("protlog/Port80log.log");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(qint64(188) * 1024 * 1024));  // sparse: only the end is written
            QVERIFY(f.seek(f.size()));
            QByteArray lines;
            // Lines with rising numbers until the block reaches 12 MB, so the kept tail ends with
            // the last numbers written.
            for (int i = 0; lines.size() < 12 * 1024 * 1024; ++i)
                lines += "ESTAB 0 0 10.0.0.2:80 10.0.0.9:" + QByteArray::number(i) + "\r\n";
            QCOMPARE(f.write(lines), lines.size());
        }
        const QString expected = logViewText(path, OpenLog::kViewBound);
        QVERIFY(expected.size() > 9 * 1024 * 1024);

        loadMain();
        QTest::mouseClick(m->portWatches->Command11, Qt::LeftButton);
        OpenLog* v = ctx->m_OpenLog;
        QVERIFY(v);
        // Right after the click the document holds at most one piece. characterCount counts the
        // closing paragraph separator, hence the + 1.
        QVERIFY(v->Text1->document()->characterCount() <= OpenLog::kPiece + 1);
        int biggest = 0;
        int changes = 0;
        // Every later insertion is watched. No insertion may exceed kPiece characters, and enough
        // insertions must come to cover the whole text.
        connect(v->Text1->document(), &QTextDocument::contentsChange, this,
                [&](int, int, int added) {
                    biggest = qMax(biggest, added);
                    ++changes;
                });
        QTRY_VERIFY_WITH_TIMEOUT(!v->loading(), 60000);
        QVERIFY2(biggest <= OpenLog::kPiece, qPrintable(QString::number(biggest)));
        // For example, with 9.5 million characters and pieces of kPiece, at least 9.5 million /
        // kPiece insertions must have happened.
        QVERIFY(changes >= expected.size() / OpenLog::kPiece);
        QCOMPARE(v->Text1->toPlainText(), expected);

        // Another port while a load runs: only the new log shows.
        QTest::mouseClick(m->portWatches->Command11, Qt::LeftButton);
        // A second click for 80, then one for 21 while that load runs. The 21 log does not exist,
        // so the end result must be empty, with none of the 80 text left over.
        QTest::mouseClick(m->portWatches->Command13, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!v->loading(), 60000);
        QCOMPARE(v->Text1->toPlainText(), QString());
    }

    void viewerNeverWaitsForAWriter()
    {
        // A log that is a FIFO: whoever opens it to read waits for a writer. The writer here
        // comes, and stays silent until the click has returned (or 10 s have passed).
        QDir().mkpath(tp->appPath() + QStringLiteral("protlog"));
        // The 21 log is a FIFO. Opening it for reading blocks until a writer comes, and reading
        // then blocks while the writer is silent.
        const QByteArray fifo = QFile::encodeName(tp->appPath() + QStringLiteral("protlog/Port21log.log"));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        loadMain();
        std::atomic<bool> returned{false};
        std::atomic<bool> held{false};
        std::atomic<bool> stop{false};
        // The writer's open blocks until a reader opens the FIFO. After that it stays silent until
        // the click has returned, the test stops it, or 10 s pass. held is true only in the last
        // case, which means the click itself waited on the FIFO.
        std::thread writer([&] {
            const int fd = ::open(fifo.constData(), O_WRONLY | O_CLOEXEC);  // waits for a reader
            QElapsedTimer t;
            t.start();
            while (!returned && !stop && t.elapsed() < 10000)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            held = !returned && !stop;
            if (fd >= 0)
                ::close(fd);
        });
        QTest::mouseClick(m->portWatches->Command13, Qt::LeftButton);
        returned = true;
        // The view must finish empty without the writer ever writing.
        QTRY_VERIFY_WITH_TIMEOUT(!ctx->m_OpenLog->loading(), 10000);
        QCOMPARE(ctx->m_OpenLog->Text1->toPlainText(), QString());
        stop = true;
        // A non-blocking read open completes the writer's pending open, in case the viewer never
        // opened the FIFO, so join can return.
        const int fd = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // lets it go
        writer.join();
        ::close(fd);
        QVERIFY(!held);
    }

    // 1000 lines of 9 digits plus CRLF, 11 bytes each, 11000 bytes in all. With a 1 MB bound all
    // of it shows, with LF endings.
    void largeLogShowsItsEnd()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.log"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        for (int i = 0; i < 1000; ++i)
            f.write(QByteArray::number(i).rightJustified(9, '0') + "\r\n");  // 11 bytes a line
        f.close();
        const QString all = logViewText(path, 1 << 20);
        QCOMPARE(all.count(QLatin1Char('\n')), 1000);
        QVERIFY(all.startsWith(QStringLiteral("000000000\n")));

        // The last 100 bytes: a cut line and nine whole ones, after a notice.
        const QStringList lines = logViewText(path, 100).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 10);
        QVERIFY(lines[0].contains(QStringLiteral("11000")));
        QCOMPARE(lines[1], QStringLiteral("000000991"));
        QCOMPARE(lines.last(), QStringLiteral("000000999"));
        // A missing file gives empty text, not a notice.
        QCOMPARE(logViewText(dir.filePath(QStringLiteral("missing.log")), 100), QString());
    }

    // Lines far longer, or far more, than a watch writes show bounded: each line is cut with
    // "…", only the last lines show after a notice, and the text area never lays out more.
    void hostileLogShowsBounded_data()
    {
        // A line over the bound shows as kLineBound characters plus "…" (U+2026). For the Chinese
        // row the bound counts characters, not UTF-8 bytes. The last row has kViewLines + 10
        // mostly empty lines, so only the last kViewLines show, after the notice.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("lines");      // lines shown, the notice included
        QTest::addColumn<QString>("last");   // the last line shown
        const QByteArray longLine(3 * 1024 * 1024, 'x');
        QTest::newRow("one line of 3 MB") << longLine << 1 << QString(OpenLog::kLineBound, QLatin1Char('x')) + QChar(0x2026);
        QTest::newRow("long lines among short") << "a\r\n" + longLine + "\r\nb\r\n" << 3 << QStringLiteral("b");
        QTest::newRow("a long Chinese line") << QString(600000, QChar(0x4E2D)).toUtf8() << 1
                                             << QString(OpenLog::kLineBound, QChar(0x4E2D)) + QChar(0x2026);
        QByteArray many;
        for (qsizetype i = 0; i < OpenLog::kViewLines + 10; ++i)
            many += i % 1000 == 0 ? QByteArray::number(i) + "\n" : QByteArray("\n");
        QTest::newRow("more lines than shown") << many << int(OpenLog::kViewLines) + 1 << QString();
    }
    // The bound is checked first in logViewText and then in the viewer's document, which must hold
    // the same number of lines and no longer block.
    void hostileLogShowsBounded()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, lines);
        QFETCH(QString, last);
        QDir().mkpath(tp->appPath() + QStringLiteral("protlog"));
        const QString path = tp->appPath() + QStringLiteral("protlog/Port80log.log");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(content), content.size());
        f.close();
        const QString text = logViewText(path, OpenLog::kViewBound);
        const QStringList shown = text.split(QLatin1Char('\n'));
        // Every shown line ends in a break, so splitting leaves one empty piece at the end. That
        // is why one is subtracted and the last line is read at size - 2.
        QCOMPARE(shown.size() - 1, lines);  // every line ends in a break
        QCOMPARE(shown.at(shown.size() - 2), last);
        // Each line is at most the bound plus the ellipsis. Only the notice, which starts with
        // "(", may be longer.
        for (const QString& line : shown)
            QVERIFY(line.size() <= OpenLog::kLineBound + 1 || line.startsWith(QLatin1Char('(')));

        loadMain();
        QTest::mouseClick(m->portWatches->Command11, Qt::LeftButton);
        OpenLog* v = ctx->m_OpenLog;
        QVERIFY(v);
        QTRY_VERIFY_WITH_TIMEOUT(!v->loading(), 60000);
        // The document has one block per line plus the empty block after the final break.
        QCOMPARE(v->Text1->document()->blockCount(), lines + 1);
        int longest = 0;
        for (QTextBlock b = v->Text1->document()->begin(); b.isValid(); b = b.next())
            longest = qMax(longest, b.length());
        // QTextBlock::length counts the block's separator, so the bound plus the ellipsis plus one
        // is the most allowed.
        QVERIFY2(longest <= OpenLog::kLineBound + 2, qPrintable(QString::number(longest)));
    }

    // Accepted are ASCII decimals from 1 to 65535 without a leading zero. Empty, 0, leading zeros,
    // values over 65535, letters, trailing text and non-ASCII digits are refused.
    void portText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::newRow("1") << "1" << true;
        QTest::newRow("65535") << "65535" << true;
        QTest::newRow("3389") << "3389" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("0") << "0" << false;
        QTest::newRow("080") << "080" << false;
        QTest::newRow("65536") << "65536" << false;
        QTest::newRow("99999") << "99999" << false;
        QTest::newRow("100000") << "100000" << false;
        QTest::newRow("letters") << "ab" << false;
        QTest::newRow("digits and more") << "21 x" << false;
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("٢١") << false;
    }

    void portText()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QCOMPARE(isPortText(text), ok);
    }
};

QTEST_MAIN(tst_lookups)
#include "tst_lookups.moc"
