#pragma once

// The port watches of the system-state tab: four start buttons (80, 21, 3389 and a port the
// user types) that start a watch logging that port's connections, and four view buttons that
// open the log viewer on one port's log.

#include <QObject>
#include <QString>

#include <functional>

class AppContext;
class frmMain;
class QLabel;
class QLineEdit;
class QPushButton;

// A port as the user may type it: decimal digits only, no leading zero, 1 to 65535.
bool isPortText(const QString& text);

// The log of `port` in the program's folder `appPath` (ending in "/").
QString portLogPath(const QString& appPath, const QString& port);

class PortWatches final : public QObject {
    Q_OBJECT
public:
    PortWatches(frmMain& main, AppContext& ctx);

    // Starts the watch of `port` (the text of a port) and disables `button` for the run.
    // Not a port: nothing at all happens.
    void StartPortWatch(QPushButton* button, const QString& port);
    // Shows the log of `port` in the viewer, under `caption`.
    void ShowPortLog(const QString& port, const QString& caption);

    QPushButton* Command4 = nullptr;   // "80端口"
    QPushButton* Command9 = nullptr;   // "21端口"
    QPushButton* Command12 = nullptr;  // "3389端口"
    QPushButton* Command16 = nullptr;  // "自定义端口"
    QPushButton* Command11 = nullptr;  // "80端口日志"
    QPushButton* Command13 = nullptr;  // "21端口日志"
    QPushButton* Command15 = nullptr;  // "3389端口日志"
    QPushButton* Command17 = nullptr;  // "连接日志"
    QLabel* Label1 = nullptr;
    QLineEdit* Text1 = nullptr;

    // Starts the watch process; tests replace it. Returns its process id, 0 on failure.
    std::function<qint64(int port, const QString& logPath)> startWatch;

private:
    frmMain& m;
    AppContext& ctx;
};
