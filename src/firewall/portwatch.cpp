/*
 * Creates the port-watch buttons on the main form's Frame3 and connects each one either to
 * starting a watch process that logs one port to protlog/Port<port>log.log under the program
 * folder, or to showing that port's log in the shared log viewer. Each port text passes isPortText
 * before anything is done; the custom buttons read Text1 at click time, not when connected.
 * Showing a log writes the port into the main form's Text2 before the viewer is fetched or
 * reloaded.
 */
#include "firewall/portwatch.h"

#include "firewall/OpenLog.h"
#include "platform/portwatch.h"
#include "shell/appcontext.h"
#include "shell/controls.h"
#include "shell/frmMain.h"
#include "shell/vb.h"

#include <QDir>

bool isPortText(const QString& text)
{
    // A leading zero is refused, so "0" and "080" fail; "65536" passes the digit test but fails
    // the final bound, while "8080" passes.
    if (text.isEmpty() || text.size() > 5 || text.front() == QLatin1Char('0'))
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return text.toInt() <= 65535;
}

QString portLogPath(const QString& appPath, const QString& port)
{
    // With appPath "/opt/fw/" and port "21" this gives "/opt/fw/protlog/Port21log.log".
    return appPath + QStringLiteral("protlog/Port") + port + QStringLiteral("log.log");
}

PortWatches::PortWatches(frmMain& main, AppContext& context)
    : QObject(&main), startWatch(platform::startPortWatch), m(main), ctx(context)
{
    QWidget* f = m.Frame3;
    Command4 = newButton(f, "Command4", QStringLiteral("80端口"), twRect(240, 240, 1215, 375));
    Command9 = newButton(f, "Command9", QStringLiteral("21端口"), twRect(1680, 240, 1215, 375));
    Command12 = newButton(f, "Command12", QStringLiteral("3389端口"), twRect(3120, 240, 1215, 375));
    Command16 = newButton(f, "Command16", QStringLiteral("自定义端口"), twRect(4560, 240, 1095, 375));
    Command11 = newButton(f, "Command11", QStringLiteral("80端口日志"), twRect(240, 720, 1215, 375));
    Command13 = newButton(f, "Command13", QStringLiteral("21端口日志"), twRect(1680, 720, 1215, 375));
    Command15 = newButton(f, "Command15", QStringLiteral("3389端口日志"), twRect(3120, 720, 1215, 375));
    Command17 = newButton(f, "Command17", QStringLiteral("连接日志"), twRect(4560, 720, 1095, 375));
    Label1 = newLabel(f, "Label1", QStringLiteral("输入自定义端口:"), twRect(5880, 240, 735, 375));
    Label1->setWordWrap(true);
    Text1 = newTextBox(f, "Text1", twRect(5880, 720, 615, 270));

    // The port is kept as a pointer to a string literal, which lasts for the whole run.
    const auto start = [this](QPushButton* b, const char* port) {
        connect(b, &QPushButton::clicked, this,
                [this, b, port] { StartPortWatch(b, QLatin1String(port)); });
    };
    start(Command4, "80");
    start(Command9, "21");
    start(Command12, "3389");
    // Text1 is read on each click, so the port typed last is the one used.
    connect(Command16, &QPushButton::clicked, this,
            [this] { StartPortWatch(Command16, Text1->text()); });

    const auto view = [this](QPushButton* b, const char* port, const QString& caption) {
        connect(b, &QPushButton::clicked, this,
                [this, port, caption] { ShowPortLog(QLatin1String(port), caption); });
    };
    view(Command11, "80", QStringLiteral("80端口日志查看"));
    view(Command13, "21", QStringLiteral("21端口日志查看"));
    view(Command15, "3389", QStringLiteral("3389端口日志查看"));
    connect(Command17, &QPushButton::clicked, this,
            [this] { ShowPortLog(Text1->text(), QStringLiteral("自定义端口日志查看")); });
}

void PortWatches::StartPortWatch(QPushButton* button, const QString& port)
{
    // For a text that is not a port the button stays enabled.
    if (!isPortText(port))
        return;
    // The watch cannot create its folder; without it there is nothing to write to.
    const QString folder = ctx.appPath() + QStringLiteral("protlog");
    if (QDir().mkpath(folder))
        startWatch(port.toInt(), portLogPath(ctx.appPath(), port));
    // Each watch is started at most once a run.
    button->setEnabled(false);
}

void PortWatches::ShowPortLog(const QString& port, const QString& caption)
{
    if (!isPortText(port))
        return;
    m.Text2->setText(port);
    // Tested before openLogForm, which creates a viewer when none is open; only one that was
    // already open needs LoadLog.
    const bool open = !ctx.m_OpenLog.isNull();
    OpenLog* viewer = ctx.openLogForm();  // a new viewer loads the log itself
    if (open)
        viewer->LoadLog();
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
    // The caption is set after showing, for both a new and a reused viewer.
    viewer->setWindowTitle(caption);
}
