// The program on a desktop: Qt's buttons in Chinese, the close picture on the skin, the status
// lines that fit their text, the CPU window's fixed frame, and, on a real X server of the
// test's own (Xvfb), the task bar state, the tray on a StatusNotifierItem host and on an XEmbed
// tray, and the start while the server is not yet taking connections.
//
// The X cases run a copy of this binary as the program ("--child"), on the xcb platform.
// Every way out of that program (the tray menu on either kind of tray, with and without the
// exit confirmation, a signal) ends it with status 0 and, in a sanitizer build, with its
// leaks checked.

#include "platform/linux/qttrayicon.h"
#include "platform/x11.h"
#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "shell/frmMenu.h"
#include "shell/frmSplash.h"
#include "shell/frmWarnExit.h"
#include "shell/modReg.h"
#include "shell/msgbox.h"
#include "shell/translations.h"
#include "support/fakeplatform.h"
#include "traffic/CPU.h"
#include "traffic/frmMain2.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDialogButtonBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QTranslator>
#include <QWindow>
#include <QtTest>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// ---- the program side ------------------------------------------------------------------

void say(const QByteArray& line)
{
    std::fprintf(stdout, "%s\n", line.constData());
    std::fflush(stdout);
}

// Reports the main window's showing and hiding.
class VisibilityReporter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Show)
            say("visible 1");
        else if (e->type() == QEvent::Hide)
            say("visible 0");
        return QObject::eventFilter(o, e);
    }
};

// Tells where the tray menu's "E&退出" stands on screen each time the menu is on screen (at
// its first paint: the X server has mapped it by then, so a click there reaches it).
class MenuReporter final : public QObject {
public:
    MenuReporter(QMenu* menu, QAction* exit) : QObject(menu), m_menu(menu), m_exit(exit) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o == m_menu && e->type() == QEvent::Show)
            m_shown = true;
        if (o == m_menu && e->type() == QEvent::Paint && m_shown) {
            m_shown = false;
            const QPoint at = m_menu->mapToGlobal(m_menu->actionGeometry(m_exit).center());
            say("menu " + QByteArray::number(at.x()) + ' ' + QByteArray::number(at.y()));
        }
        return QObject::eventFilter(o, e);
    }

private:
    QMenu* m_menu;
    QAction* m_exit;
    bool m_shown = false;
};

// "display MS": waits for the X server as the program's start does, then connects.
// "app [name=value ...]": the program with its real tray icon over fakes of everything else,
// with those options stored first. It ends as the program does. Lines on its standard
// input act as the user: "close" presses "关闭" on the exit confirmation, "hide" presses the
// main window's "关闭" picture.
int runChild(int argc, char** argv)
{
    const QByteArray mode = argv[2];
    platform::DisplayWait display;
    const int waitMs = (mode == "display" && argc > 3) ? QByteArray(argv[3]).toInt() : 5000;
    if (display.wait(waitMs) == platform::DisplayWait::Result::Unreachable) {
        say("unreachable");
        return 3;
    }
    QApplication app(argc, argv);
    display.release();
    say("connected");
    if (mode == "display")
        return 0;

    app.setQuitOnLastWindowClosed(false);
    TestPlatform tp;
    platform::Platform p = tp.make();
    for (int i = 3; i < argc; ++i) {
        const QString option = QString::fromLatin1(argv[i]);
        SaveRegString(*p.registry, HKEY_LOCAL_MACHINE, OptionsKey, option.section('=', 0, 0),
                      option.section('=', 1));
    }
    auto tray = std::make_unique<platform::QtTrayIcon>();
    platform::QtTrayIcon* trayIcon = tray.get();
    p.trayIcon = std::move(tray);
    AppContext ctx(std::move(p), tp.appPath());
    ctx.msgBoxAnswerer = [](const MsgBoxRequest&) { return int(vbOK); };
    ctx.splashForm();
    frmMain* m = ctx.mainForm();
    m->tmrRefresh->stop();
    m->installEventFilter(new VisibilityReporter(m));
    say("main " + QByteArray::number(qulonglong(m->winId())));
    say(QByteArray("tray ")
        + (!trayIcon->isShown() ? "none" : trayIcon->onStatusNotifierHost() ? "sni" : "xembed"));
    QMenu* trayMenu = ctx.menuForm()->mnuMain;
    trayMenu->installEventFilter(new MenuReporter(trayMenu, ctx.menuForm()->mnuExit));
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(input, &QSocketNotifier::activated, [&ctx, m, input] {
        char buf[256];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            input->setEnabled(false);
            return;
        }
        for (const QByteArray& line : QByteArray(buf, int(n)).split('\n')) {
            if (line == "close" && ctx.m_frmWarnExit)
                ctx.m_frmWarnExit->Command1->click();
            else if (line == "hide")
                m->Image1_MouseDown();
        }
    });
    auto* confirmation = new QTimer(&app);
    QObject::connect(confirmation, &QTimer::timeout, [&ctx, confirmation] {
        if (ctx.m_frmWarnExit && ctx.m_frmWarnExit->isVisible()) {
            say("confirm");
            confirmation->stop();
        }
    });
    confirmation->start(50);
    // The XEmbed icon is a small window of Qt's own, embedded by the tray once it is there.
    auto* poll = new QTimer(&app);
    QObject::connect(poll, &QTimer::timeout, [poll] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0 && w->isVisible()
                && w->width() > 1) {
                say("icon " + QByteArray::number(qulonglong(w->winId())));
                poll->stop();
            }
        }
    });
    poll->start(50);
    return app.exec();
}

// ---- the test side: an X server, a session bus and a StatusNotifierWatcher ------------

bool haveTool(const char* name)
{
    return !QStandardPaths::findExecutable(QLatin1String(name)).isEmpty();
}

// A child process whose standard output is read line by line while the event loop runs.
class Child {
public:
    QProcess proc;
    QStringList lines;

    void start(const QStringList& args, const QProcessEnvironment& env)
    {
        proc.setProcessEnvironment(env);
        proc.setProcessChannelMode(QProcess::SeparateChannels);
        proc.setReadChannel(QProcess::StandardOutput);
        proc.start(QCoreApplication::applicationFilePath(), QStringList{"--child"} + args);
    }
    ~Child()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
    // Waits for a line that begins with `prefix` after the `from`th line; returns its index.
    int waitFor(const QString& prefix, int from = 0, int timeoutMs = 20000)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            while (proc.canReadLine())
                lines << QString::fromUtf8(proc.readLine()).trimmed();
            for (int i = from; i < lines.size(); ++i)
                if (lines[i].startsWith(prefix))
                    return i;
            if (t.elapsed() > timeoutMs || proc.state() == QProcess::NotRunning) {
                while (proc.canReadLine())
                    lines << QString::fromUtf8(proc.readLine()).trimmed();
                for (int i = from; i < lines.size(); ++i)
                    if (lines[i].startsWith(prefix))
                        return i;
                return -1;
            }
            QTest::qWait(20);
        }
    }
    QString value(int line) const { return line < 0 ? QString() : lines[line].section(' ', 1); }
};

// The host's side of the StatusNotifierItem protocol: the items register here.
class Watcher final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registered)
public:
    QStringList items;
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registered() const { return items; }

public slots:
    void RegisterStatusNotifierItem(const QString& service) { items << service; }
    void RegisterStatusNotifierHost(const QString&) {}
};

// A session bus of the test's own with a StatusNotifierWatcher on it, whose host is there.
class SniHost {
public:
    QProcess bus;
    QString address;
    Watcher watcher;

    bool start()
    {
        bus.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address"});
        if (!bus.waitForStarted() || !bus.waitForReadyRead(20000))
            return false;
        address = QString::fromUtf8(bus.readLine()).trimmed();
        QDBusConnection conn = QDBusConnection::connectToBus(address, kName);
        return !address.isEmpty() && conn.isConnected()
            && conn.registerService("org.kde.StatusNotifierWatcher")
            && conn.registerObject("/StatusNotifierWatcher", &watcher,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
    }
    QDBusConnection connection() const { return QDBusConnection(kName); }
    // Asks the program's item for what its host would ask on a click, without waiting for
    // the answer (a menu that pops up answers only once it is closed).
    bool ask(const char* method, int x, int y) const
    {
        if (watcher.items.isEmpty())
            return false;
        QDBusMessage m = QDBusMessage::createMethodCall(watcher.items[0], "/StatusNotifierItem",
                                                        "org.kde.StatusNotifierItem", QLatin1String(method));
        m << x << y;
        return connection().send(m);
    }
    ~SniHost()
    {
        {
            QDBusConnection conn = connection();
            conn.unregisterObject("/StatusNotifierWatcher");
            conn.unregisterService("org.kde.StatusNotifierWatcher");
        }
        QDBusConnection::disconnectFromBus(kName);
        bus.terminate();
        bus.waitForFinished(5000);
    }

private:
    static constexpr const char* kName = "sni-host";
};

QString freeDisplay()
{
    for (int n = 120 + int(QCoreApplication::applicationPid() % 60); n < 400; ++n) {
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))
            && !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            return QStringLiteral(":%1").arg(n);
    }
    return {};
}

// An X server that takes connections and never answers (a stopped or hung server): a socket
// where the X library looks first (the abstract name of display :N) that listens and accepts
// nothing. Returns its descriptor (-1 when none could be made) and sets `display`.
int silentXServer(QString& display)
{
    for (int n = 400 + int(QCoreApplication::applicationPid() % 200); n < 700; ++n) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray name = "/tmp/.X11-unix/X" + QByteArray::number(n);
        std::memcpy(addr.sun_path + 1, name.constData(), size_t(name.size()));
        const auto len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd, 16) == 0) {
            display = QStringLiteral(":%1").arg(n);
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

bool displayUp(const QString& display)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    p.setProcessEnvironment(env);
    p.start("xprop", {"-root", "-len", "0", "_XKB_RULES_NAMES"});
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// WCAG contrast of two colours.
double contrast(const QColor& a, const QColor& b)
{
    auto lum = [](const QColor& c) {
        auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
    };
    double x = lum(a), y = lum(b);
    if (x < y)
        std::swap(x, y);
    return (x + 0.05) / (y + 0.05);
}

}  // namespace

class tst_desktop : public QObject {
    Q_OBJECT
    std::unique_ptr<TestPlatform> tp;
    std::unique_ptr<AppContext> ctx;

    // The X server of the X cases, with its display name.
    std::unique_ptr<QProcess> xvfb;
    QString display;
    QProcessEnvironment childEnv(const QString& busAddress) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", display);
        env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
        env.remove("WAYLAND_DISPLAY");
        return env;
    }
    bool startX()
    {
        if (xvfb)
            return true;
        if (!haveTool("Xvfb") || !haveTool("xprop"))
            return false;
        // The server picks a free display itself and tells its number: a display that looked
        // free may be taken by another server before this one claims it.
        xvfb = std::make_unique<QProcess>();
        xvfb->setStandardErrorFile(QProcess::nullDevice());
        xvfb->start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
        if (!xvfb->waitForStarted())
            return false;
        QByteArray number;
        while (!number.endsWith('\n') && xvfb->waitForReadyRead(20000))
            number += xvfb->readAllStandardOutput();
        if (number.trimmed().isEmpty())
            return false;
        display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        QElapsedTimer t;
        t.start();
        while (!displayUp(display) && t.elapsed() < 20000)
            QTest::qWait(50);
        return displayUp(display);
    }
    QString windowState(const QString& wid) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        p.setProcessEnvironment(env);
        p.start("xprop", {"-id", wid, "_NET_WM_STATE"});
        p.waitForFinished(5000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    bool xdotool(const QStringList& args) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        p.setProcessEnvironment(env);
        p.start("xdotool", args);
        return p.waitForFinished(20000) && p.exitCode() == 0;
    }

    // An XEmbed tray (trayer) on the X server; false when a tool is missing. It ends with
    // `tray`.
    bool startTrayer(QProcess& tray)
    {
        if (!startX() || !haveTool("trayer") || !haveTool("xdotool"))
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        tray.setProcessEnvironment(env);
        tray.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel",
                              "--width", "200", "--height", "32"});
        if (!tray.waitForStarted())
            return false;
        QElapsedTimer t;
        t.start();
        while (!xdotool({"search", "--classname", "trayer"}) && t.elapsed() < 20000)
            QTest::qWait(50);
        return xdotool({"search", "--classname", "trayer"});
    }

    void makeContext()
    {
        tp = std::make_unique<TestPlatform>();
        ctx = std::make_unique<AppContext>(tp->make(), tp->appPath());
        ctx->msgBoxAnswerer = [](const MsgBoxRequest&) { return int(vbOK); };
        ctx->endProcess = [](int) {};
    }

private slots:
    void cleanup()
    {
        ctx.reset();
        tp.reset();
        for (QTranslator* t : qApp->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
        QLocale::setDefault(QLocale::c());
    }
    void cleanupTestCase()
    {
        if (xvfb) {
            xvfb->terminate();
            xvfb->waitForFinished(5000);
        }
    }

    // ---- Qt's standard buttons ---------------------------------------------------------

    void standardButtonsInChinese_data()
    {
        QTest::addColumn<QString>("locale");
        for (const char* l : {"C", "en_US", "de_DE", "zh_TW", "fa_IR", "zh_CN"})
            QTest::newRow(l) << QString::fromLatin1(l);
    }
    void standardButtonsInChinese()
    {
        QFETCH(QString, locale);
        QLocale::setDefault(QLocale(locale));
        if (!InstallQtChinese(*qApp))
            QSKIP("Qt's translations (qt6-translations-l10n) are not installed");
        QMessageBox box;
        const QList<QPair<QMessageBox::StandardButton, QString>> buttons = {
            {QMessageBox::Yes, "是"}, {QMessageBox::No, "否"},
            {QMessageBox::Ok, "确定"}, {QMessageBox::Cancel, "取消"}};
        for (const auto& [which, text] : buttons) {
            QAbstractButton* b = box.addButton(which);
            QVERIFY2(b->text().remove(QLatin1Char('&')).startsWith(text), qPrintable(b->text()));
        }
    }

    // ---- the main window's pictures and status lines ---------------------------------

    // The close picture stands out from the dark skin behind it.
    void closePictureIsVisible()
    {
        makeContext();
        frmMain* m = ctx->mainForm();
        const QRect r = m->Image1->geometry();
        m->Image1->hide();
        const QImage skin = m->grab(r).toImage();
        m->Image1->show();
        const QImage shown = m->grab(r).toImage();
        qint64 red = 0, green = 0, blue = 0;
        for (int y = 0; y < skin.height(); ++y)
            for (int x = 0; x < skin.width(); ++x) {
                const QColor c = skin.pixelColor(x, y);
                red += c.red();
                green += c.green();
                blue += c.blue();
            }
        const qint64 n = qint64(skin.width()) * skin.height();
        const QColor behind(int(red / n), int(green / n), int(blue / n));
        int standing = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                standing += contrast(shown.pixelColor(x, y), behind) >= 3.0;
        // A fifth of the picture's place at 3:1 or better, the contrast asked of graphics.
        QVERIFY2(standing * 5 >= n, qPrintable(QStringLiteral("%1 of %2").arg(standing).arg(n)));
    }

    // The receive and send lines keep their unit at any rate.
    void statusLinesKeepTheirUnit_data()
    {
        QTest::addColumn<QString>("rate");
        for (const char* r : {"0 B", "999.99 KB", "1000.00 KB", "99999.99 KB", "1220703.13 KB"})
            QTest::newRow(r) << QString::fromLatin1(r);
    }
    void statusLinesKeepTheirUnit()
    {
        QFETCH(QString, rate);
        makeContext();
        frmMain* m = ctx->mainForm();
        frmMain2* e = ctx->engineForm();
        e->lblDSpeed->setText(rate);
        e->lblUSpeed->setText(rate);
        m->Timer2_Timer();
        for (QLabel* l : {m->Label13, m->Label14}) {
            QVERIFY(l->text().endsWith(rate));
            const int room = l->contentsRect().width();
            QVERIFY2(QFontMetrics(l->font()).horizontalAdvance(l->text()) <= room,
                     qPrintable(l->text()));
            QVERIFY(l->font().pointSizeF() >= 4);
        }
        // A short text is back in the design font.
        e->lblDSpeed->setText("0 B");
        m->Timer2_Timer();
        QCOMPARE(m->Label14->font().pointSizeF(), m->Frame10->font().pointSizeF());
    }

    // The CPU window has a fixed frame: the window system is told it cannot be resized.
    void cpuWindowFrameIsFixed()
    {
        makeContext();
        frmMain* m = ctx->mainForm();
        m->Command14_Click();
        CPU* w = ctx->m_CPU.data();
        QVERIFY(w && w->isVisible());
        QWindow* h = w->windowHandle();
        QVERIFY(h);
        QCOMPARE(h->minimumSize(), w->size());
        QCOMPARE(h->maximumSize(), w->size());
        // The program's own resize rule still acts, and the frame stays fixed at the result.
        w->resize(w->width(), 10);
        QCOMPARE(h->minimumSize(), w->size());
        QCOMPARE(h->maximumSize(), w->size());
        QVERIFY(w->height() > 10);
    }

    // ---- on an X server ----------------------------------------------------------------

    // A start while the X server is not taking connections (it resets itself when its last
    // client leaves) waits for it instead of aborting; with no server at all it gives up.
    void startWaitsForTheXServer()
    {
        if (!haveTool("Xvfb") || !haveTool("xprop"))
            QSKIP("Xvfb and xprop are needed");
        const QString late = freeDisplay();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", late);
        Child child;
        child.start({"display", "30000"}, env);
        QVERIFY(child.proc.waitForStarted());
        QTest::qWait(700);
        QProcess server;
        server.start("Xvfb", {late, "-nolisten", "tcp"});
        QVERIFY(server.waitForStarted());
        QVERIFY2(child.waitFor("connected") >= 0, qPrintable(child.lines.join('|')));
        QVERIFY(child.proc.state() == QProcess::NotRunning || child.proc.waitForFinished(10000));
        QCOMPARE(child.proc.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.proc.exitCode(), 0);
        server.terminate();
        server.waitForFinished(5000);

        Child none;
        none.start({"display", "300"}, env);
        QVERIFY(none.waitFor("unreachable") >= 0);
        QVERIFY(none.proc.state() == QProcess::NotRunning || none.proc.waitForFinished(20000));
        QCOMPARE(none.proc.exitStatus(), QProcess::NormalExit);
    }

    // A server that takes the connection and then says nothing holds the start no longer than
    // its wait: the start gives up and says the display cannot be reached.
    void startGivesUpOnASilentXServer()
    {
        QString silent;
        const int server = silentXServer(silent);
        if (server < 0)
            QSKIP("no socket for a silent X server");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", silent);
        env.remove("XAUTHORITY");
        Child child;
        child.start({"display", "500"}, env);
        QVERIFY(child.proc.waitForStarted());
        const int said = child.waitFor("unreachable", 0, 15000);
        ::close(server);
        QVERIFY2(said >= 0, qPrintable(child.lines.join('|')));
        QVERIFY(child.proc.state() == QProcess::NotRunning || child.proc.waitForFinished(20000));
        QCOMPARE(child.proc.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.proc.exitCode(), 3);
    }

    // Where Qt shows the icon through a StatusNotifierItem host, the host's activation
    // toggles the main window as the double click does; the main window stays out of the
    // task bar whenever it is shown.
    void statusNotifierActivationToggles()
    {
        if (!startX() || !haveTool("dbus-daemon"))
            QSKIP("Xvfb, xprop and dbus-daemon are needed");
        SniHost host;
        QVERIFY(host.start());
        Child app;
        app.start({"app"}, childEnv(host.address));
        const int main = app.waitFor("main ");
        QVERIFY2(main >= 0, qPrintable(app.lines.join('|') + app.proc.readAllStandardError()));
        const QString wid = app.value(main);
        QCOMPARE(app.value(app.waitFor("tray ")), QStringLiteral("sni"));
        QVERIFY(windowState(wid).contains("_NET_WM_STATE_SKIP_TASKBAR"));
        QTRY_COMPARE_WITH_TIMEOUT(host.watcher.items.size(), 1, 10000);

        int from = app.lines.size();
        QVERIFY(host.ask("Activate", 10, 10));
        const int hidden = app.waitFor("visible", from);
        QCOMPARE(app.value(hidden), QStringLiteral("0"));
        // The middle button's activation does nothing.
        QVERIFY(host.ask("SecondaryActivate", 10, 10));
        QTest::qWait(300);
        QCOMPARE(app.waitFor("visible", hidden + 1, 0), -1);
        QVERIFY(host.ask("Activate", 10, 10));
        const int shownAgain = app.waitFor("visible", hidden + 1);
        QCOMPARE(app.value(shownAgain), QStringLiteral("1"));
        QVERIFY(windowState(wid).contains("_NET_WM_STATE_SKIP_TASKBAR"));
    }

    // On an XEmbed tray a single click does nothing and the double click toggles.
    void xembedDoubleClickToggles()
    {
        QProcess tray;
        if (!startTrayer(tray))
            QSKIP("Xvfb, xprop, trayer and xdotool are needed");

        Child app;
        app.start({"app"}, childEnv("unix:path=/nonexistent"));
        const int main = app.waitFor("main ");
        QVERIFY2(main >= 0, qPrintable(app.lines.join('|') + app.proc.readAllStandardError()));
        QCOMPARE(app.value(app.waitFor("tray ")), QStringLiteral("xembed"));
        const QString icon = app.value(app.waitFor("icon "));
        QVERIFY(!icon.isEmpty());
        QVERIFY(windowState(app.value(main)).contains("_NET_WM_STATE_SKIP_TASKBAR"));

        int from = app.lines.size();
        QVERIFY(xdotool({"mousemove", "--window", icon, "4", "4", "click", "1"}));
        QTest::qWait(800);
        QCOMPARE(app.waitFor("visible", from, 0), -1);
        QVERIFY(xdotool({"mousemove", "--window", icon, "4", "4", "click", "--repeat", "2", "--delay", "60", "1"}));
        const int hidden = app.waitFor("visible", from);
        QCOMPARE(app.value(hidden), QStringLiteral("0"));
        QTest::qWait(800);
        QVERIFY(xdotool({"click", "--repeat", "2", "--delay", "60", "1"}));
        const int shownAgain = app.waitFor("visible", hidden + 1);
        QCOMPARE(app.value(shownAgain), QStringLiteral("1"));
        tray.terminate();
        tray.waitForFinished(5000);
    }

    // Every way out ends the program with status 0: "E&退出" from the icon's menu on either
    // kind of tray, told not to ask or confirmed with "关闭", also after the main window was
    // closed to the tray, and the signals of a session's end.
    void everyExitEndsWithStatusZero_data()
    {
        QTest::addColumn<QString>("host");      // "xembed" or "sni"
        QTest::addColumn<QString>("warnexit");  // stored before the start
        QTest::addColumn<QString>("how");       // "menu", "hide" then the menu, or a signal
        QTest::newRow("xembed, not asked") << "xembed" << "1" << "menu";
        QTest::newRow("xembed, confirmed") << "xembed" << "0" << "menu";
        QTest::newRow("xembed, window closed first") << "xembed" << "1" << "hide";
        QTest::newRow("sni, not asked") << "sni" << "1" << "menu";
        QTest::newRow("sni, confirmed") << "sni" << "0" << "menu";
        QTest::newRow("SIGTERM") << "xembed" << "0" << "SIGTERM";
        QTest::newRow("SIGINT") << "xembed" << "1" << "SIGINT";
        QTest::newRow("SIGHUP") << "sni" << "0" << "SIGHUP";
    }
    void everyExitEndsWithStatusZero()
    {
        QFETCH(QString, host);
        QFETCH(QString, warnexit);
        QFETCH(QString, how);
        QProcess tray;
        std::unique_ptr<SniHost> sni;
        QString bus = QStringLiteral("unix:path=/nonexistent");
        if (host == "xembed") {
            if (!startTrayer(tray))
                QSKIP("Xvfb, xprop, trayer and xdotool are needed");
        } else {
            if (!startX() || !haveTool("dbus-daemon") || !haveTool("xdotool"))
                QSKIP("Xvfb, xprop, dbus-daemon and xdotool are needed");
            sni = std::make_unique<SniHost>();
            QVERIFY(sni->start());
            bus = sni->address;
        }
        Child app;
        app.start({"app", "warnexit=" + warnexit}, childEnv(bus));
        QVERIFY2(app.waitFor("main ") >= 0, qPrintable(app.lines.join('|') + app.proc.readAllStandardError()));
        QCOMPARE(app.value(app.waitFor("tray ")), host);
        const QString icon = host == "xembed" ? app.value(app.waitFor("icon ")) : QString();
        if (host == "sni")
            QTRY_COMPARE_WITH_TIMEOUT(sni->watcher.items.size(), 1, 10000);
        else
            QVERIFY(!icon.isEmpty());

        if (how.startsWith("SIG")) {
            const int sig = how == "SIGTERM" ? SIGTERM : how == "SIGINT" ? SIGINT : SIGHUP;
            QCOMPARE(::kill(pid_t(app.proc.processId()), sig), 0);
        } else {
            if (how == "hide") {
                const int from = app.lines.size();
                app.proc.write("hide\n");
                QCOMPARE(app.value(app.waitFor("visible", from)), QStringLiteral("0"));
            }
            const int from = app.lines.size();
            // The right button on the icon, then a click on "E&退出" where the menu shows it.
            // A menu opened just as the hidden window lets the focus go closes at once, as a
            // menu does when its program loses the focus: the user then opens it again.
            int menu = -1;
            for (int attempt = 0; attempt < 3 && menu < 0; ++attempt) {
                if (host == "xembed")
                    QVERIFY(xdotool({"mousemove", "--window", icon, "4", "4", "click", "3"}));
                else
                    QVERIFY(sni->ask("ContextMenu", 40, 40));
                menu = app.waitFor("menu ", from, attempt < 2 ? 5000 : 20000);
            }
            QVERIFY2(menu >= 0, qPrintable(app.lines.join('|')));
            const QStringList at = app.lines[menu].split(' ');
            QVERIFY(xdotool({"mousemove", at[1], at[2], "click", "1"}));
            if (warnexit != "1") {
                QVERIFY2(app.waitFor("confirm", from) >= 0, qPrintable(app.lines.join('|')));
                app.proc.write("close\n");
            }
        }
        const bool ended = app.proc.state() == QProcess::NotRunning || app.proc.waitForFinished(20000);
        const QByteArray err = app.proc.readAllStandardError();
        QVERIFY2(ended, qPrintable(app.lines.join('|') + err));
        QVERIFY2(app.proc.exitStatus() == QProcess::NormalExit, err.constData());
        QVERIFY2(app.proc.exitCode() == 0, err.constData());
        if (tray.state() != QProcess::NotRunning) {
            tray.terminate();
            tray.waitForFinished(5000);
        }
    }
};

int main(int argc, char** argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    QApplication app(argc, argv);
    tst_desktop test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop.moc"
