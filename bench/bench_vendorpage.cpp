// How long the vendor page holds the window's thread, for pages a broken or hostile server
// might send, beside an ordinary page: the page is served on 127.0.0.1 by a separate server
// process (python3's http.server, so that its memory is not counted here) and goes the
// program's whole way (download, reading on the worker, the view's layout and painting),
// while a 5 ms timer on the window's thread records the longest gap between its ticks.
// Also the highest resident memory while the page loads, above the ordinary page's.
//
//   build/bench_vendorpage

#include "platform/webview.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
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

qint64 peakResidentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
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

void loadPage(benchmark::State& state, QByteArray page, bool ordinary)
{
    const qint64 pageSize = page.size();
    {
        QFile f(g_site->filePath(QStringLiteral("VRT/VRT.asp")));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(page) != pageSize) {
            state.SkipWithError("cannot write the page");
            return;
        }
        page.clear();
        page.squeeze();
    }
    double worstMs = 0;
    qint64 peakKb = 0;
    for (auto _ : state) {
        QTextBrowser view;
        view.resize(800, 600);
        view.show();
        platform::WebView web(&view);
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longest = 0;
        QTimer tick;
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        QEventLoop loop;
        QObject::connect(&web, &platform::WebView::pageLoaded, &loop, [&] {
            // Laid out and painted, then a moment for whatever the view does later.
            view.document()->documentLayout()->documentSize();
            view.viewport()->repaint();
            QTimer::singleShot(300, &loop, &QEventLoop::quit);
        });
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        // What earlier pages left to the allocator is not this page's.
        malloc_trim(0);
        resetPeakResident();
        clock.start();
        tick.start();
        web.navigate(QUrl(QStringLiteral("http://127.0.0.1:%1/VRT/VRT.asp").arg(g_port)));
        loop.exec();
        tick.stop();
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        worstMs = std::max(worstMs, longest / 1e6);
        peakKb = std::max(peakKb, peakResidentKb());
        state.counters["chars"] = view.document()->characterCount();
    }
    if (ordinary)
        g_ordinaryPeakKb = peakKb;
    state.counters["page_KB"] = pageSize / 1024.0;
    state.counters["max_hold_ms"] = worstMs;
    state.counters["peak_RSS_MB"] = peakKb / 1024.0;
    state.counters["RSS_over_ordinary_MB"] = (peakKb - g_ordinaryPeakKb) / 1024.0;
}

void BM_VendorPage(benchmark::State& state, const std::function<QByteArray()>& make, bool ordinary)
{
    loadPage(state, make(), ordinary);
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

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir site;
    QDir(site.path()).mkpath(QStringLiteral("VRT"));
    g_site = &site;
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
    server.kill();
    server.waitForFinished();
    return 0;
}
