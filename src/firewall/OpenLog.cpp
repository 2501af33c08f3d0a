#include "firewall/OpenLog.h"

#include "firewall/portwatch.h"
#include "platform/ansicodec.h"
#include "platform/desktop.h"
#include "shell/appcontext.h"
#include "shell/controls.h"
#include "shell/frmMain.h"
#include "shell/msgbox.h"
#include "shell/vb.h"

#include <QFile>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>

OpenLog* AppContext::openLogForm()
{
    return firstUse(m_OpenLog);
}

QString logViewText(const QString& path, qint64 bound)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = f.size();
    QByteArray bytes;
    QString notice;
    if (size > bound) {
        f.seek(size - bound);
        bytes = f.read(bound);
        // The first line is only the end of a line: it goes.
        const qsizetype nl = bytes.indexOf('\n');
        bytes.remove(0, nl < 0 ? bytes.size() : nl + 1);
        notice = QStringLiteral("(日志文件共 %1 字节, 只显示最后 %2 字节)\n")
                     .arg(size)
                     .arg(bytes.size());
    } else {
        bytes = f.readAll();
    }
    bytes.replace("\r\n", "\n");
    if (!bytes.isEmpty() && !bytes.endsWith('\n'))
        bytes += '\n';
    return notice + platform::ansiCodec().toUnicode(bytes);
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
    Text1->clear();
    const QString path = logPath();
    if (!path.isEmpty())
        Text1->setPlainText(logViewText(path, kViewBound));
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
        QFile f(path);
        if (!path.isEmpty() && f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            Text1->setPlainText(QStringLiteral("已经清除..."));
    }
    MsgBox(ctx, QStringLiteral("已经清除..."));
}
