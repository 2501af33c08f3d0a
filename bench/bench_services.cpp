// The service list's fill over 300 unit files, beside what it cannot avoid (listing the folder
// and reading every file) and beside one paint of the main window; a click on one service of
// 50,000; and the CPU spent while a peer floods the system bus with signals.
// Run: build/bench_services (offscreen unless QT_QPA_PLATFORM says otherwise).

#include "benchmain.h"
#include "platform/linux/sqliteregistry.h"
#include "platform/linux/systemdservicemanager.h"
#include "platform/linux/unitregistry.h"
#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "shell/modReg.h"
#include "sysmgr/clsRegistry.h"
#include "sysmgr/servicelist.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <functional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// `count` unit files named unit-<number>.service, each with the text `text` gives it.
struct Units {
    QTemporaryDir dir;
    Units(int count, int digits, const std::function<QByteArray(int)>& text)
    {
        for (int i = 0; i < count; ++i) {
            QFile f(dir.filePath(QStringLiteral("unit-%1.service").arg(i, digits, 10, QLatin1Char('0'))));
            f.open(QIODevice::WriteOnly);
            f.write(text(i));
        }
    }
};

// 300 unit files of a usual size, 90 of them with an account of their own.
Units& units()
{
    static Units u(300, 3, [](int i) {
        QByteArray text = "[Unit]\nDescription=Service number " + QByteArray::number(i)
                          + " of the benchmark\nDocumentation=man:unit(8)\nAfter=network.target\n"
                            "Wants=network-online.target\n\n[Service]\nType=notify\n"
                            "ExecStart=/usr/sbin/unit-daemon --foreground --config /etc/unit.conf\n"
                            "ExecReload=/bin/kill -HUP $MAINPID\nRestart=on-failure\n"
                            "ProtectSystem=full\nPrivateTmp=true\nNoNewPrivileges=true\n";
        if (i % 10 < 3)
            text += "User=unit" + QByteArray::number(i) + "\nGroup=unit\n";
        return text + "\n[Install]\nWantedBy=multi-user.target\n";
    });
    return u;
}

// 50,000 small unit files, as a machine with many instances of its templates has.
Units& manyUnits()
{
    static Units u(50000, 5, [](int i) {
        return "[Unit]\nDescription=Unit " + QByteArray::number(i) + "\n[Service]\nUser=u\n";
    });
    return u;
}

std::unique_ptr<platform::Registry> unitRegistry(const QTemporaryDir& db, const QString& unitDir = units().dir.path())
{
    return std::make_unique<platform::UnitRegistry>(
        std::make_unique<platform::SqliteRegistry>(db.filePath(QStringLiteral("registry.db"))),
        QStringList{unitDir}, [] { return true; });
}

// The floor: list the folder and read every unit file whole, nothing more.
void BM_ReadUnitFilesFloor(benchmark::State& state)
{
    const QByteArray path = QFile::encodeName(units().dir.path());
    char buf[8192];
    for (auto _ : state) {
        DIR* d = opendir(path.constData());
        long bytes = 0;
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            const int fd = open((path + '/' + e->d_name).constData(), O_RDONLY | O_CLOEXEC);
            for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
                bytes += n;
            close(fd);
        }
        closedir(d);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_ReadUnitFilesFloor)->Unit(benchmark::kMillisecond);

// What the fill asks of the registry class, without the window.
void BM_ListServicesThroughRegistryClass(benchmark::State& state)
{
    QTemporaryDir db;
    auto reg = unitRegistry(db);
    int listed = 0;
    for (auto _ : state) {
        platform::RegistryReadBatch batch(*reg);
        clsRegistry r(*reg);
        listed = 0;
        for (int i = 0;; ++i) {
            const QString name = r.ListSubKey(HKEY_LOCAL_MACHINE, ServicesRegKey, i);
            if (name.isEmpty())
                break;
            if (!RegValueText(r.GetValue(HKEY_LOCAL_MACHINE, ServicesRegKey + QLatin1Char('\\') + name,
                                         QStringLiteral("ObjectName")))
                     .isEmpty())
                ++listed;
        }
    }
    if (listed != 300)
        state.SkipWithError("not every service was listed");
}
BENCHMARK(BM_ListServicesThroughRegistryClass)->Unit(benchmark::kMillisecond);

struct Window {
    QTemporaryDir dir;
    std::unique_ptr<AppContext> ctx;
    frmMain* m = nullptr;
    explicit Window(const QString& unitDir = units().dir.path())
    {
        platform::Platform p;
        p.registry = unitRegistry(dir, unitDir);
        ctx = std::make_unique<AppContext>(std::move(p), dir.path());
        m = new frmMain(*ctx);
        ctx->m_frmMain = m;
        m->tmrRefresh->stop();
        m->show();
        QCoreApplication::processEvents();
    }
    ~Window() { delete m; }
};

// The whole fill as "获取服务列表" runs it, the list's own layout and paint included.
void BM_FillServiceList(benchmark::State& state)
{
    Window w;
    w.m->SSTab1->setCurrentIndex(3);
    for (auto _ : state) {
        w.m->serviceList->FillServiceList();
        w.m->repaint();
    }
    if (w.m->lstServices->count() != 300)
        state.SkipWithError("not every service was listed");
}
BENCHMARK(BM_FillServiceList)->Unit(benchmark::kMillisecond);

// A click on a service among 50,000: its description and state (no manager here, so the
// state is empty at once).
void BM_SelectServiceOf50000(benchmark::State& state)
{
    Window w(manyUnits().dir.path());
    w.m->lstServices->addItem(QStringLiteral("unit-25000"));
    w.m->lstServices->setCurrentRow(0);
    for (auto _ : state)
        w.m->serviceList->lstServices_Click();
    if (w.m->lblDescription->text() != QLatin1String("Unit 25000"))
        state.SkipWithError("the description was not read");
}
BENCHMARK(BM_SelectServiceOf50000)->Unit(benchmark::kMillisecond);

// A system bus of its own (dbus-daemon on a private socket) that lets anyone send anything.
struct PrivateBus {
    QTemporaryDir dir;
    QProcess daemon;
    QString address;
    PrivateBus()
    {
        QFile conf(dir.filePath(QStringLiteral("bus.conf")));
        conf.open(QIODevice::WriteOnly);
        conf.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig><listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                                  "</policy></busconfig>\n")
                       .arg(dir.filePath(QStringLiteral("bus")))
                       .toUtf8());
        conf.close();
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--config-file=") + conf.fileName(), QStringLiteral("--nofork"),
                      QStringLiteral("--print-address")});
        if (daemon.waitForStarted(10000) && daemon.waitForReadyRead(10000)) {
            const QByteArray line = daemon.readLine().trimmed();
            address = QString::fromUtf8(line.left(line.indexOf(",guid=")));
        }
    }
    ~PrivateBus()
    {
        daemon.terminate();
        daemon.waitForFinished(10000);
    }
};

// A peer that sends signals, as fast as it can, to every other connection on the bus.
const char kFlooder[] = R"(
import sys, time, dbus
bus = dbus.bus.BusConnection(sys.argv[1])
me, end, targets, last, n = bus.get_unique_name(), time.time() + float(sys.argv[2]), [], 0.0, 0
while time.time() < end:
    if time.time() - last > 0.1:
        targets = [t for t in bus.list_names() if t.startswith(':') and t != me]
        last = time.time()
    if not targets:
        time.sleep(0.01)
    for t in targets:
        m = dbus.lowlevel.SignalMessage('/noise', 'org.example.Noise', 'Ping')
        m.set_destination(t)
        bus.send_message(m)
        n += 1
    if n % 100 == 0:
        bus.flush()
)";

// The CPU this process spends in the 3 s after one service state was asked, without (arg 0) and
// with (arg 1) a peer that floods every connection on the bus with signals. The counter
// "cpu_share" is the CPU time over the wall time (1 = one core).
void BM_StateThenFlood(benchmark::State& state)
{
    static PrivateBus bus;
    if (bus.address.isEmpty()) {
        state.SkipWithError("no dbus-daemon");
        return;
    }
    platform::SystemdServiceManager manager([] { return true; }, 2000, bus.address);
    QObject context;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        QProcess flooder;
        if (state.range(0)) {
            flooder.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(kFlooder), bus.address,
                                                      QStringLiteral("60")});
            QThread::msleep(1000);  // until it sends
        }
        rusage before {}, after {};
        getrusage(RUSAGE_SELF, &before);
        QElapsedTimer timer;
        timer.start();
        manager.queryStatus(QStringLiteral("unit"), &context, [](int) {});
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        loop.exec();
        getrusage(RUSAGE_SELF, &after);
        const auto seconds = [](const rusage& r) {
            return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
        };
        cpu += seconds(after) - seconds(before);
        wall += double(timer.nsecsElapsed()) / 1e9;
        if (state.range(0)) {
            flooder.kill();
            flooder.waitForFinished(10000);
        }
    }
    state.counters["cpu_share"] = wall > 0 ? cpu / wall : 0;
}
BENCHMARK(BM_StateThenFlood)->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// For scale: one paint of the main window on its first page.
void BM_MainWindowPaint(benchmark::State& state)
{
    Window w;
    for (auto _ : state)
        w.m->repaint();
}
BENCHMARK(BM_MainWindowPaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return runWidgetBenchmarks(argc, argv);
}
