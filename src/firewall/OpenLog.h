#pragma once

// The port-log viewer: one port's watch log as text, with buttons that open it in the user's
// text editor and that empty it. The port is the one the main window holds in Text2.

#include <QString>
#include <QWidget>

class AppContext;
class QPlainTextEdit;
class QPushButton;

// What the viewer shows of a log file: its lines, each ending in a line break, decoded from
// the system's character set; of a file longer than `bound` bytes only the whole lines of its
// last `bound` bytes, after one line that says so. A missing file shows as empty.
QString logViewText(const QString& path, qint64 bound);

class OpenLog final : public QWidget {
    Q_OBJECT
public:
    // A week of a busy watch would otherwise fill the memory; its end is what matters.
    static constexpr qint64 kViewBound = 10 * 1024 * 1024;

    explicit OpenLog(AppContext& ctx);

    void Form_Load();
    // Empties the text area and loads the log of the port in the main window's Text2.
    void LoadLog();
    void Command1_Click();  // "查看LOG文件"
    void Command2_Click();  // "清除LOG文件"

    // The log of the port in the main window's Text2; empty when it holds no port.
    QString logPath() const;

    QPlainTextEdit* Text1 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;

private:
    AppContext& ctx;
};
