/*
 * Gathers one line of text per rule that could not be stored and shows them together in a message
 * box, later, from the event loop. add appends a line and, unless a show is already pending,
 * schedules show with a zero-delay timer. m_scheduled turns several adds within one handler into a
 * single box. show takes the gathered lines, shows them, then schedules itself again if more
 * arrived while the modal box was open.
 */
#include "firewall/unsavedrules.h"

#include "shell/modReg.h"
#include "shell/msgbox.h"

#include <QTimer>

namespace {

constexpr int kLinesShown = 20;

QString listName(const QString& listKey)
{
    // Compared without regard to case; a key matching none of the three lists appears under its
    // own text.
    if (listKey.compare(BlockIpKey, Qt::CaseInsensitive) == 0)
        return QStringLiteral("IP拦截");
    if (listKey.compare(BlockRemotePortKey, Qt::CaseInsensitive) == 0)
        return QStringLiteral("远程端口拦截");
    if (listKey.compare(BlockLocalPortKey, Qt::CaseInsensitive) == 0)
        return QStringLiteral("本地端口拦截");
    return listKey;
}

}  // namespace

UnsavedRuleNotice::UnsavedRuleNotice(AppContext& ctx, QObject* parent) : QObject(parent), m_ctx(ctx)
{
}

void UnsavedRuleNotice::add(const QString& listKey, const QString& name, const QString& data)
{
    // Any data other than "0" is shown as a block.
    const QString verdict = data == QLatin1String("0") ? QStringLiteral("允许") : QStringLiteral("禁止");
    m_lines.append(listName(listKey) + QStringLiteral(": ") + name + QStringLiteral(" (") + verdict
                   + QLatin1Char(')'));
    if (m_scheduled)
        return;
    m_scheduled = true;
    // Shown from the event loop: a box waits for the user, and the writer must not.
    QTimer::singleShot(0, this, &UnsavedRuleNotice::show);
}

QString UnsavedRuleNotice::prompt(const QStringList& lines)
{
    const QString crlf = QStringLiteral("\r\n");
    QString text = QStringLiteral("以下规则未能保存到注册表:") + crlf;
    // For example, 25 lines list the first 20, followed by a count of 5 more.
    for (qsizetype i = 0; i < lines.size() && i < kLinesShown; ++i)
        text += lines[i] + crlf;
    if (lines.size() > kLinesShown)
        text += QStringLiteral("……另有 %1 条").arg(lines.size() - kLinesShown) + crlf;
    text += crlf + QStringLiteral("本次运行中这些规则照常生效; 注册表恢复可写后会自动保存.");
    return text;
}

void UnsavedRuleNotice::show()
{
    // Rules that fail while the box is open wait for the next box.
    const QStringList lines = std::exchange(m_lines, {});
    if (!lines.isEmpty())
        MsgBox(m_ctx, prompt(lines), vbOKOnly | vbExclamation);
    // m_scheduled stays set while the box is open, so adds made then only append, and the check
    // below shows them in a further box.
    m_scheduled = false;
    if (!m_lines.isEmpty()) {
        m_scheduled = true;
        QTimer::singleShot(0, this, &UnsavedRuleNotice::show);
    }
}
