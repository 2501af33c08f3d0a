// How long the vendor page holds the window's thread, for pages a broken or hostile server
// might send, beside an ordinary page: the page is served on 127.0.0.1 by a separate server
// process (python3's http.server, so that its memory is not counted here) and goes the
// program's whole way (download, reading on the worker, the view's layout and painting),
// while a 5 ms timer on the window's thread records the longest gap between its ticks.
// Also how far resident memory rises while the page loads, beside the ordinary page's rise.
//
// Then the same for the server's other answers, in the whole main window: the external
// address (shown in the address line, which is painted again each second) and the version
// check, each hostile answer beside an ordinary one.
//
//   build/bench_vendorpage

#include "platform/httpget.h"
#include "platform/linux/sqliteregistry.h"
#include "platform/webview.h"
#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "shell/modReg.h"
#include "shell/msgbox.h"
#include "shell/onlinelookups.h"
#include "support/fakeplatform.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QBuffer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>

#include <malloc.h>

namespace {

QByteArray ordinaryPage()
{
    QByteArray p = "<html><head><meta charset=\"utf-8\"><title>防火墙服务</title>"
                   "<style>td { padding: 2px } .t { color: #036 }</style></head>"
                   "<body bgcolor=\"#ffffff\"><h2 class=\"t\">防火墙服务</h2>"
                   "<table width=\"100%\" border=\"0\"><tr><td valign=\"top\"><table border=\"1\">";
    for (int r = 0; r < 8; ++r) {
        p += "<tr>";
        for (int c = 0; c < 3; ++c)
            p += "<td><table><tr><td><a href=\"/VRT/n" + QByteArray::number(r * 3 + c)
                 + ".asp\">新闻</a></td><td><font color=\"red\">新</font></td></tr></table></td>";
        p += "</tr>";
    }
    p += "</table></td><td><ul>";
    for (int i = 0; i < 10; ++i)
        p += "<li><b>升级</b> 规则库已更新, 请及时升级.</li>";
    p += "</ul></td></tr></table>";
    for (int i = 0; i < 20; ++i)
        p += "<p>本防火墙监视所有TCP连接, 按规则拦截, 记录日志. &copy; Sorvanta</p>";
    return p + "</body></html>";
}

QByteArray nestedTables(int levels)
{
    QByteArray p = "<html><body>";
    for (int i = 0; i < levels; ++i)
        p += "<table border=\"1\"><tr><td>" + QByteArray::number(i) + "</td><td>";
    for (int i = 0; i < levels; ++i)
        p += "</td></tr></table>";
    return p + "</body></html>";
}

QByteArray nestedBlocks(int levels)
{
    QByteArray p = "<html><body>";
    const char* tags[] = {"div", "ul", "li", "blockquote"};
    for (int i = 0; i < levels; ++i)
        p += QByteArray("<") + tags[i % 4] + ">x";
    return p + "</body></html>";
}

QByteArray flatTable(qint64 size)
{
    QByteArray p = "<html><body><table border=\"1\">";
    p.reserve(size + 64);
    for (int r = 0; p.size() < size; ++r)
        p += "<tr><td>" + QByteArray::number(r) + "</td><td>cell</td><td>cell</td></tr>";
    return p + "</table></body></html>";
}

QByteArray paragraphs(qint64 size)
{
    QByteArray p = "<html><body>";
    p.reserve(size + 64);
    while (p.size() < size)
        p += "<p>A paragraph of the vendor page.</p>";
    return p + "</body></html>";
}

// The bounds' own worst case: tables nested as deep as kept, each level with many cells.
QByteArray widestKeptTables()
{
    QByteArray p = "<html><body>";
    for (int level = 0; level < 6; ++level) {
        p += "<table border=\"1\">";
        for (int r = 0; r < 50; ++r) {
            p += "<tr>";
            for (int c = 0; c < 6; ++c)
                p += "<td>cell " + QByteArray::number(c) + "</td>";
            p += "</tr>";
        }
        p += "<tr><td colspan=\"6\">";
    }
    return p + "</body></html>";
}

QByteArray hugePictures()
{
    QByteArray p = "<html><body>";
    for (int i = 0; i < 1500; ++i)
        p += "<img src=\"p" + QByteArray::number(i) + ".png\" width=\"30000\" height=\"30000\">";
    return p + "</body></html>";
}

QByteArray longPre()
{
    QByteArray p = "<html><body><pre>";
    for (int i = 0; i < 100000; ++i)
        p += "line\n";
    return p + "</pre></body></html>";
}

// Rows of one cell spanning `columns` columns.
QByteArray wideRows(int rows, int columns)
{
    QByteArray p = "<html><body><table border=\"1\">";
    for (int r = 0; r < rows; ++r)
        p += "<tr><td colspan=" + QByteArray::number(columns) + ">x</td></tr>";
    return p + "</table></body></html>";
}

// Rows of one cell each spanning `span` rows: each row's cell goes right of all above it.
QByteArray tallCells(int rows, int span)
{
    QByteArray p = "<html><body><table border=\"1\">";
    for (int r = 0; r < rows; ++r)
        p += "<tr><td rowspan=" + QByteArray::number(span) + ">x</td></tr>";
    return p + "</table></body></html>";
}

// One row spanning many columns above many rows of one narrow cell.
QByteArray wideHeader()
{
    QByteArray p = "<html><body><table border=\"1\"><tr><th colspan=\"20000\">头</th></tr>";
    for (int r = 0; r < 1000; ++r)
        p += "<tr><td>x</td></tr>";
    return p + "</table></body></html>";
}

// Text in fonts as large as a style can ask.
QByteArray hugeFonts()
{
    QByteArray p = "<html><body>";
    for (int i = 0; i < 200; ++i)
        p += "<span style=\"font-size: 99999px\">字W</span><span style=\"font-size: 9999pt; "
             "letter-spacing: 99999px; word-spacing: 99999px\">W 字</span><font size=\"+99999\">W</font>";
    return p + "</body></html>";
}

// Lengths of millions of pixels in every place a page may give one: table and rule
// attributes, cells' and paragraphs' styles.
QByteArray hugeLengths()
{
    QByteArray p = "<html><body>";
    for (int i = 0; i < 20; ++i)
        p += "<table border=100000 cellpadding=1000000 cellspacing=1000000 width=99999999><tr>"
             "<td width=99999999 height=99999999 style=\"padding: 999999px; margin: 999999px\">x</td>"
             "</tr></table><hr width=99999999 size=99999999><p style=\"margin-left: 9999999px; "
             "text-indent: 9999999px; line-height: 999999px\">段落</p>";
    return p + "</body></html>";
}

// Base letters under thousands of combining marks each, and right-to-left overrides.
QByteArray stackedMarks()
{
    QString text;
    for (int i = 0; i < 20; ++i) {
        text += QChar(u'a');
        for (int k = 0; k < 1400; ++k)
            text += QChar(char16_t(0x0300 + k % 0x70));
        text += QChar(0x202E) + QStringLiteral("abc ");
    }
    return "<html><head><meta charset=\"utf-8\"></head><body><p>" + text.toUtf8() + "</p></body></html>";
}

// Pictures as large as kept, each its own file on the server.
QByteArray largePictures()
{
    QByteArray p = "<html><body>";
    for (int i = 0; i < platform::WebView::kMaxImages; ++i)
        p += "<img src=\"big" + QByteArray::number(i % 8) + ".png?" + QByteArray::number(i) + "\">";
    return p + "</body></html>";
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator rng(31);
    rng.fillRange(reinterpret_cast<quint32*>(out.data()), size / 4);
    return out;
}

qint64 statusKb(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const qsizetype len = qsizetype(strlen(field));
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(len).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

qint64 peakResidentKb()
{
    return statusKb("VmHWM:");
}

void resetPeakResident()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

qint64 g_ordinaryPeakKb = 0;
QTemporaryDir* g_site = nullptr;
quint16 g_port = 0;

bool serve(const QString& path, const QByteArray& bytes)
{
    QFile f(g_site->filePath(path));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The window thread's longest gap between the ticks of a 5 ms timer, from start() on.
class HoldWatch {
public:
    HoldWatch()
    {
        m_tick.setInterval(5);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        // What earlier loads left to the allocator is not this load's.
        malloc_trim(0);
        resetPeakResident();
        m_startKb = statusKb("VmRSS:");
        m_clock.start();
        m_tick.start();
    }
    double stopMs()
    {
        m_tick.stop();
        m_longest = std::max(m_longest, m_clock.nsecsElapsed() - m_last);
        return m_longest / 1e6;
    }
    // How far resident memory rose above what it was at start(): what earlier loads left in
    // the allocator's arenas is not counted.
    qint64 growthKb() const { return peakResidentKb() - m_startKb; }

private:
    QElapsedTimer m_clock;
    QTimer m_tick;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    qint64 m_startKb = 0;
};

void loadPage(benchmark::State& state, QByteArray page, bool ordinary)
{
    const qint64 pageSize = page.size();
    if (!serve(QStringLiteral("VRT/VRT.asp"), page)) {
        state.SkipWithError("cannot write the page");
        return;
    }
    page.clear();
    page.squeeze();
    double worstMs = 0;
    qint64 peakKb = 0;
    for (auto _ : state) {
        QTextBrowser view;
        view.resize(800, 600);
        view.show();
        platform::WebView web(&view);
        HoldWatch hold;
        QEventLoop loop;
        QObject::connect(&web, &platform::WebView::pageLoaded, &loop, [&] {
            // Laid out and painted, then a moment for whatever the view does later: its
            // pictures, when it has any.
            view.document()->documentLayout()->documentSize();
            view.viewport()->repaint();
            auto* settle = new QTimer(&loop);
            settle->start(300);
            QObject::connect(settle, &QTimer::timeout, &loop, [&] {
                if (!web.loading())
                    loop.quit();
            });
        });
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        hold.start();
        web.navigate(QUrl(QStringLiteral("http://127.0.0.1:%1/VRT/VRT.asp").arg(g_port)));
        loop.exec();
        const double longestMs = hold.stopMs();
        worstMs = std::max(worstMs, longestMs);
        peakKb = std::max(peakKb, hold.growthKb());
        state.counters["chars"] = view.document()->characterCount();
    }
    if (ordinary)
        g_ordinaryPeakKb = peakKb;
    state.counters["page_KB"] = pageSize / 1024.0;
    state.counters["max_hold_ms"] = worstMs;
    state.counters["RSS_growth_MB"] = peakKb / 1024.0;
    state.counters["over_ordinary_MB"] = (peakKb - g_ordinaryPeakKb) / 1024.0;
}

void BM_VendorPage(benchmark::State& state, const std::function<QByteArray()>& make, bool ordinary)
{
    loadPage(state, make(), ordinary);
}

// The whole main window, its vendor host this run's server.
struct Program {
    QTemporaryDir dir;
    std::unique_ptr<AppContext> ctx;
    frmMain* main = nullptr;
    int boxes = 0;

    Program()
    {
        platform::Platform p;
        p.registry = std::make_unique<platform::SqliteRegistry>(dir.filePath(QStringLiteral("registry.db")));
        p.tcpTable = std::make_unique<FakeTcpTable>();
        ctx = std::make_unique<AppContext>(std::move(p), dir.path());
        ctx->msgBoxAnswerer = [this](const MsgBoxRequest&) {
            ++boxes;
            return int(vbOK);
        };
        ctx->endProcess = [](int) {};
        SaveRegString(ctx->registry(), HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("VendorHost"),
                      QStringLiteral("127.0.0.1:%1").arg(g_port));
        main = ctx->mainForm();
        main->show();
    }
};

Program* g_program = nullptr;
qint64 g_ordinaryAnswerPeakKb = 0;

enum class Ask { Address, Version };

// One answer of the server, from the request to the window showing it: for the address,
// until the address line has been painted with it twice; for the version, until its box.
void loadAnswer(benchmark::State& state, Ask ask, const QByteArray& body, bool ordinary)
{
    if (!g_program)
        g_program = new Program;
    Program& p = *g_program;
    OnlineLookups* lookups = p.main->lookups;
    if (!serve(ask == Ask::Address ? QStringLiteral("ip.asp") : QStringLiteral("VRT/UPDAT.asp"), body)) {
        state.SkipWithError("cannot write the answer");
        return;
    }
    double worstMs = 0;
    qint64 peakKb = 0;
    for (auto _ : state) {
        QEventLoop loop;
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        HoldWatch hold;
        QTimer poll;
        poll.start(10);
        const int boxes = p.boxes;
        const QString pending = QStringLiteral("pending");
        p.main->Text4->setText(pending);
        bool seen = false;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            const bool done = ask == Ask::Address ? p.main->Text4->text() != pending : p.boxes > boxes;
            if (done && !seen) {
                seen = true;
                QTimer::singleShot(ask == Ask::Address ? 2200 : 300, &loop, &QEventLoop::quit);
            }
        });
        while (lookups->Inet1->busy() || lookups->Inet2->busy())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        hold.start();
        if (ask == Ask::Address)
            lookups->RequestExternalAddress();
        else
            lookups->Image3_Click();
        loop.exec();
        worstMs = std::max(worstMs, hold.stopMs());
        peakKb = std::max(peakKb, hold.growthKb());
        if (!seen)
            state.SkipWithError("no answer shown");
        state.counters["shown_chars"] = p.main->Label15->text().size();
    }
    if (ordinary)
        g_ordinaryAnswerPeakKb = peakKb;
    state.counters["answer_KB"] = body.size() / 1024.0;
    state.counters["max_hold_ms"] = worstMs;
    state.counters["RSS_growth_MB"] = peakKb / 1024.0;
    state.counters["over_ordinary_MB"] = (peakKb - g_ordinaryAnswerPeakKb) / 1024.0;
}

void BM_Answer(benchmark::State& state, Ask ask, const std::function<QByteArray()>& make, bool ordinary)
{
    loadAnswer(state, ask, make(), ordinary);
}

// The first load also sets up fonts and the view: not counted.
BENCHMARK_CAPTURE(BM_VendorPage, warm_up, ordinaryPage, false)->Iterations(1);
BENCHMARK_CAPTURE(BM_VendorPage, ordinary, ordinaryPage, true)->Iterations(3);
BENCHMARK_CAPTURE(BM_VendorPage, tables_10, [] { return nestedTables(10); }, false)->Iterations(3);
BENCHMARK_CAPTURE(BM_VendorPage, tables_40, [] { return nestedTables(40); }, false)->Iterations(3);
BENCHMARK_CAPTURE(BM_VendorPage, tables_1000, [] { return nestedTables(1000); }, false)->Iterations(3);
BENCHMARK_CAPTURE(BM_VendorPage, tables_10000, [] { return nestedTables(10000); }, false)->Iterations(3);
BENCHMARK_CAPTURE(BM_VendorPage, blocks_10000, [] { return nestedBlocks(10000); }, false)->Iterations(3);
BENCHMARK_CAPTURE(BM_VendorPage, flat_table_5MB, [] { return flatTable(5 << 20); }, false)->Iterations(3);
BENCHMARK_CAPTURE(BM_VendorPage, paragraphs_50MB, [] { return paragraphs(50 << 20); }, false)->Iterations(3);
BENCHMARK_CAPTURE(BM_VendorPage, widest_kept_tables, widestKeptTables, false)->Iterations(3);
BENCHMARK_CAPTURE(BM_VendorPage, huge_pictures, hugePictures, false)->Iterations(3);
BENCHMARK_CAPTURE(BM_VendorPage, pre_100000_lines, longPre, false)->Iterations(3);
BENCHMARK_CAPTURE(BM_VendorPage, colspan_20000_x10, [] { return wideRows(10, 20000); }, false)->Iterations(3);
BENCHMARK_CAPTURE(BM_VendorPage, colspan_20000_x100, [] { return wideRows(100, 20000); }, false)->Iterations(3);
BENCHMARK_CAPTURE(BM_VendorPage, rowspan_20000_x300, [] { return tallCells(300, 20000); }, false)->Iterations(3);
BENCHMARK_CAPTURE(BM_VendorPage, wide_header_1000_rows, wideHeader, false)->Iterations(3);
BENCHMARK_CAPTURE(BM_VendorPage, huge_fonts, hugeFonts, false)->Iterations(3);
BENCHMARK_CAPTURE(BM_VendorPage, stacked_marks, stackedMarks, false)->Iterations(3);
BENCHMARK_CAPTURE(BM_VendorPage, huge_lengths, hugeLengths, false)->Iterations(3);
BENCHMARK_CAPTURE(BM_VendorPage, large_pictures, largePictures, false)->Iterations(3);

BENCHMARK_CAPTURE(BM_Answer, address_warm_up, Ask::Address, [] { return QByteArray("198.51.100.23"); }, false)->Iterations(1);
BENCHMARK_CAPTURE(BM_Answer, address_ordinary, Ask::Address, [] { return QByteArray("198.51.100.23"); }, true)->Iterations(3);
BENCHMARK_CAPTURE(BM_Answer, address_random_1MB, Ask::Address, [] { return randomBytes(1 << 20); }, false)->Iterations(3);
BENCHMARK_CAPTURE(BM_Answer, address_one_line_1MB, Ask::Address, [] { return QByteArray(1 << 20, 'W'); }, false)->Iterations(3);
BENCHMARK_CAPTURE(BM_Answer, address_marks_64KB, Ask::Address, [] {
    QString t = QStringLiteral("a");
    for (int k = 0; k < 30000; ++k)
        t += QChar(char16_t(0x0300 + k % 0x70));
    return t.toUtf8();
}, false)->Iterations(3);
BENCHMARK_CAPTURE(BM_Answer, version_ordinary, Ask::Version, [] { return QByteArray("3.1"); }, false)->Iterations(3);
BENCHMARK_CAPTURE(BM_Answer, version_ordinary_download, Ask::Version, [] { return QByteArray("3.0"); }, false)->Iterations(3);
BENCHMARK_CAPTURE(BM_Answer, version_random_1MB, Ask::Version, [] { return randomBytes(1 << 20); }, false)->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir site;
    QDir(site.path()).mkpath(QStringLiteral("VRT"));
    g_site = &site;
    // Pictures of the largest size kept, each file different (and small: smooth).
    for (int i = 0; i < 8; ++i) {
        QImage img(2048, 2048, QImage::Format_RGB32);
        for (int y = 0; y < img.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x)
                line[x] = qRgb((x / 8 + i * 30) & 255, (y / 8) & 255, ((x + y) / 16) & 255);
        }
        img.save(site.filePath(QStringLiteral("VRT/big%1.png").arg(i)), "PNG");
    }
    // The version check opens a download in the browser: here nothing is opened.
    QTemporaryDir bin;
    {
        QFile open(bin.filePath(QStringLiteral("xdg-open")));
        open.open(QIODevice::WriteOnly);
        open.write("#!/bin/sh\nexit 0\n");
        open.close();
        open.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", bin.path().toUtf8() + ':' + qgetenv("PATH"));
        qunsetenv("BROWSER");
    }
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        g_port = probe.serverPort();
    }
    QProcess server;
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(QStringLiteral("python3"),
                 {QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("--bind"),
                  QStringLiteral("127.0.0.1"), QStringLiteral("--directory"), site.path(),
                  QString::number(g_port)});
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, g_port);
        up = s.waitForConnected(100);
        if (!up)
            QThread::msleep(100);
    }
    if (!up) {
        fprintf(stderr, "the page server did not start\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_program;
    server.kill();
    server.waitForFinished();
    return 0;
}
