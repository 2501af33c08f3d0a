#include "firewall/OpenLog.h"

#include "firewall/activitylog.h"
#include "firewall/portwatch.h"
#include "platform/ansicodec.h"
#include "platform/desktop.h"
#include "platform/regularfile.h"
#include "shell/appcontext.h"
#include "shell/controls.h"
#include "shell/frmMain.h"
#include "shell/msgbox.h"
#include "shell/vb.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTextCursor>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

OpenLog* AppContext::openLogForm()
{
    return firstUse(m_OpenLog);
}

namespace {

// The lines of `text` (each ending in a line break), of which only the last `maxLines` are
// kept and each is cut after `maxChars` characters with "…". Sets `dropped` to the number of
// lines left out at the start.
QString boundLines(QStringView text, qsizetype maxLines, qsizetype maxChars, qsizetype& dropped)
{
    qsizetype lines = text.count(QLatin1Char('\n'));
    qsizetype from = 0;
    dropped = 0;
    while (lines > maxLines) {
        from = text.indexOf(QLatin1Char('\n'), from) + 1;
        --lines;
        ++dropped;
    }
    QString out;
    out.reserve(std::min(text.size() - from, lines * (maxChars + 2)));
    while (from < text.size()) {
        const qsizetype nl = text.indexOf(QLatin1Char('\n'), from);
        const qsizetype end = nl < 0 ? text.size() : nl;
        const QStringView line = text.sliced(from, end - from);
        if (line.size() > maxChars)
            out += cutForDisplay(line, maxChars);
        else
            out += line;
        out += QLatin1Char('\n');
        from = end + 1;
    }
    return out;
}

}  // namespace

QString logViewText(const QString& path, qint64 bound)
{
    const platform::RegularFile file = platform::openRegularFile(path, O_RDONLY);
    if (file.fd < 0)
        return {};
    QFile f;
    if (!f.open(file.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(file.fd);
        return {};
    }
    const qint64 size = f.size();
    QByteArray bytes;
    bool cut = false;
    qsizetype shown = 0;  // bytes of the file shown
    if (size > bound) {
        f.seek(size - bound);
        bytes = f.read(bound);
        // The first line is only the end of a line: it goes.
        const qsizetype nl = bytes.indexOf('\n');
        bytes.remove(0, nl < 0 ? bytes.size() : nl + 1);
        shown = bytes.size();
        cut = true;
    } else {
        bytes = f.read(bound);  // a log that grows meanwhile is read up to the bound
    }
    bytes.replace("\r\n", "\n");
    if (!bytes.isEmpty() && !bytes.endsWith('\n'))
        bytes += '\n';
    // A line or a count of lines far beyond what a watch writes would hold the text area
    // (a line is laid out whole, each line costs its own block): such a log shows bounded.
    qsizetype dropped = 0;
    QString text = boundLines(platform::ansiCodec().toUnicode(bytes), OpenLog::kViewLines, OpenLog::kLineBound, dropped);
    if (!cut && dropped == 0)
        return text;
    const QString notice = dropped == 0 ? QStringLiteral("(日志文件共 %1 字节, 只显示最后 %2 字节)\n").arg(size).arg(shown)
                                  : QStringLiteral("(日志文件共 %1 字节, 只显示最后 %2 行)\n").arg(size).arg(OpenLog::kViewLines);
    return notice + text;
}

OpenLog::OpenLog(AppContext& context) : ctx(context)
{
    setObjectName(QStringLiteral("OpenLog"));
    setWindowTitle(QStringLiteral("日志查看"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(tw(5880), tw(5430));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);

    Text1 = named(new QPlainTextEdit(this), "Text1");
    Text1->setGeometry(twRect(0, 0, 5895, 4695));
    Text1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Text1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Text1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette tp = Text1->palette();
    tp.setColor(QPalette::Base, Qt::black);
    tp.setColor(QPalette::Text, vbColor(0x00FF00));
    Text1->setPalette(tp);
    Command1 = newButton(this, "Command1", QStringLiteral("查看LOG文件"), twRect(1320, 4920, 1455, 375));
    Command2 = newButton(this, "Command2", QStringLiteral("清除LOG文件"), twRect(3000, 4920, 1455, 375));
    connect(Command1, &QPushButton::clicked, this, &OpenLog::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &OpenLog::Command2_Click);
}

void OpenLog::Form_Load()
{
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        move(s.x() + (s.width() - width()) / 2, s.y() + (s.height() - height()) / 2);
    }
    LoadLog();
}

QString OpenLog::logPath() const
{
    if (!ctx.hasMainForm())
        return {};
    const QString port = ctx.m_frmMain->Text2->text();
    return isPortText(port) ? portLogPath(ctx.appPath(), port) : QString();
}

void OpenLog::LoadLog()
{
    stopLoad();
    Text1->clear();
    const QString path = logPath();
    if (path.isEmpty())
        return;
    const quint64 load = m_load;
    m_loading = true;
    // The worker hands the text to the window's thread through the application object, which
    // outlives it; the viewer may be gone by then.
    QPointer<OpenLog> self(this);
    QThreadPool::globalInstance()->start([self, path, load] {
        QString text = logViewText(path, kViewBound);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, load, text = std::move(text)]() mutable {
                if (self)
                    self->takeText(load, std::move(text));
            },
            Qt::QueuedConnection);
    });
}

void OpenLog::stopLoad()
{
    ++m_load;
    m_loading = false;
    m_text.clear();
    m_fed = 0;
    Text1->document()->setUndoRedoEnabled(true);
}

void OpenLog::takeText(quint64 load, QString text)
{
    if (load != m_load)
        return;
    m_text = std::move(text);
    m_fed = 0;
    // The pieces go in without an undo record each; the user's own edits have undo again.
    Text1->document()->setUndoRedoEnabled(false);
    feed();
}

void OpenLog::feed()
{
    if (!m_loading)
        return;
    qsizetype n = qMin<qsizetype>(kPiece, m_text.size() - m_fed);
    // A piece never ends between the two halves of a character.
    if (n > 0 && m_fed + n < m_text.size() && m_text.at(m_fed + n - 1).isHighSurrogate())
        --n;
    if (n > 0) {
        QTextCursor end(Text1->document());
        end.movePosition(QTextCursor::End);
        end.insertText(QStringView(m_text).mid(m_fed, n).toString());
        m_fed += n;
    }
    if (m_fed < m_text.size()) {
        const quint64 load = m_load;
        QTimer::singleShot(0, this, [this, load] {
            if (load == m_load)
                feed();
        });
        return;
    }
    stopLoad();
}

void OpenLog::Command1_Click()
{
    const QString path = logPath();
    if (!path.isEmpty())
        platform::openTextFile(path);
}

void OpenLog::Command2_Click()
{
    const int answer = MsgBox(ctx,
                              QStringLiteral("是否清除日志?在监听的时候是不能清除的!如果你已经打开监听了请重启动再清除日志!")
                                  + QStringLiteral("\r\n\r\n是否真的要清除记录？"),
                              vbYesNo + vbInformation + vbDefaultButton2, QStringLiteral("警告！"));
    if (answer == vbYes) {
        const QString path = logPath();
        const platform::RegularFile file =
            path.isEmpty() ? platform::RegularFile{} : platform::openRegularFile(path, O_WRONLY | O_TRUNC | O_CREAT);
        if (file.fd >= 0) {
            ::close(file.fd);
            stopLoad();
            Text1->setPlainText(QStringLiteral("已经清除..."));
        } else if (file.result == platform::RegularFile::NotRegular) {
            // Emptying a FIFO or a device would wait for a peer or act on the device: left alone.
            MsgBox(ctx, QStringLiteral("日志文件 %1 不是普通文件(是文件夹、管道或设备), 没有清除.")
                            .arg(QDir::toNativeSeparators(path)),
                   vbOKOnly | vbExclamation);
            return;
        }
    }
    MsgBox(ctx, QStringLiteral("已经清除..."));
}
