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
// last `bound` bytes, after one line that says so; a line longer than OpenLog::kLineBound
// characters is cut with "…", and of more than OpenLog::kViewLines lines only the last show.
// A missing file, or anything that is not a plain file (a FIFO would wait for a writer),
// shows as empty.
QString logViewText(const QString& path, qint64 bound);

class OpenLog final : public QWidget {
    Q_OBJECT
public:
    // A week of a busy watch would otherwise fill the memory; its end is what matters.
    static constexpr qint64 kViewBound = 10 * 1024 * 1024;
    // A watch's line is a listing's line, about a hundred characters; longer ones are cut
    // after this many, and of more lines than a watch writes in 10 MB only the last show.
    static constexpr qsizetype kLineBound = 1000;
    static constexpr qsizetype kViewLines = 500000;

    // The window's thread never reads the file: a worker does, and the text area then takes
    // the text in pieces of at most this many characters, one a turn of the event loop.
    static constexpr int kPiece = 32 * 1024;

    explicit OpenLog(AppContext& ctx);

    void Form_Load();
    // Empties the text area and loads the log of the port in the main window's Text2. The
    // text follows soon after; a load still under way is dropped.
    void LoadLog();
    // A load has not put all of its text in place yet.
    bool loading() const { return m_loading; }
    void Command1_Click();  // "查看LOG文件"
    void Command2_Click();  // "清除LOG文件"

    // The log of the port in the main window's Text2; empty when it holds no port.
    QString logPath() const;

    QPlainTextEdit* Text1 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;

private:
    void takeText(quint64 load, QString text);
    void feed();
    void stopLoad();

    AppContext& ctx;
    quint64 m_load = 0;  // the number of the latest load
    bool m_loading = false;
    QString m_text;  // what the latest load still has to put in place, from m_fed on
    qsizetype m_fed = 0;
};
