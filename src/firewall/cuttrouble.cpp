/*
 * Turns cut trouble reported by the TCP table into a message box. check() takes the report and,
 * when there is trouble, schedules the box; prompt() builds its text from the kind of trouble and
 * the helper's path.
 */
#include "firewall/cuttrouble.h"

#include "shell/appcontext.h"
#include "shell/msgbox.h"

#include <QTimer>

CutTroubleNotice::CutTroubleNotice(AppContext &ctx, QObject *parent)
    : QObject(parent), m_ctx(ctx) {}

void CutTroubleNotice::check() {
  const platform::CutTroubleReport report = m_ctx.tcpTable().takeCutTrouble();
  if (report.why == platform::CutTrouble::None)
    return;
  // Shown from the event loop: a box waits for the user, and the poll must not.
  QTimer::singleShot(0, this,
                     [this, text = prompt(report.why, report.helperPath)] {
                       MsgBox(m_ctx, text, vbOKOnly | vbExclamation);
                     });
}

QString CutTroubleNotice::prompt(platform::CutTrouble why,
                                 const QString &helperPath) {
  const QString crlf = QStringLiteral("\r\n");
  QString what;
  QString todo = QStringLiteral("解决办法: 在终端中运行");
  switch (why) {
  case platform::CutTrouble::None:
    // check() returns early on None, so this empty text is never shown by it.
    return {};
  case platform::CutTrouble::Missing:
    what = QStringLiteral("找不到断开连接用的助手程序");
    todo = QStringLiteral("解决办法: 把助手程序 sorvanta-cut "
                          "放回本程序所在的文件夹 (sh scripts/run.sh "
                          "会编译它并给它权限), 或者在终端中运行");
    break;
  case platform::CutTrouble::NotExecutable:
    what = QStringLiteral("断开连接用的助手程序不能运行");
    todo =
        QStringLiteral("解决办法: 让它可以执行 (chmod u+x), 然后在终端中运行");
    break;
  case platform::CutTrouble::NoRight:
    what = QStringLiteral(
        "断开连接用的助手程序没有断开连接的权限 (CAP_NET_ADMIN)");
    break;
  case platform::CutTrouble::NoAnswer:
    what = QStringLiteral(
        "断开连接用的助手程序没有及时应答, 已被停止 (每秒最多重新启动一次)");
    break;
  case platform::CutTrouble::Broken:
    what = QStringLiteral(
        "断开连接用的助手程序的应答不可信 (它说已断开的连接仍然存在)");
    break;
  }
  // The parts are joined by CRLF: the trouble and the helper's path, the consequence for blocked
  // connections, the remedy with the setcap command on that same path, then the restart hint.
  return what + QStringLiteral(":") + crlf + helperPath + crlf + crlf +
         QStringLiteral(
             "被禁止的连接现在不会被断开, 日志中记为 \"断开连接失败\".") +
         crlf + crlf + todo + crlf +
         QStringLiteral("    sudo setcap cap_net_admin+ep ") + helperPath +
         crlf +
         QStringLiteral("然后重新启动本程序 (或者以 root 身份运行本程序).");
}
