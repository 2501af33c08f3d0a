/*
 * Watches the registry store through a one-second timer and one extra check on the first turn of
 * the event loop, and shows a warning box when the store becomes read-only or damaged. check()
 * keeps one flag for each state and clears the flag when that state ends, so a state that comes
 * back is told again.
 */
#include "shell/registrynotice.h"

#include "shell/appcontext.h"
#include "shell/modReg.h"
#include "shell/msgbox.h"
#include "shell/vb.h"

#include <QDir>
#include <QTimer>

RegistryNotice::RegistryNotice(AppContext& ctx, QObject* parent) : QObject(parent), m_ctx(ctx)
{
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("registryNoticeTimer"));
    // Polls once a second; this is also the fastest a newly begun state can reach the user after
    // start-up.
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &RegistryNotice::check);
    m_timer->start();
    // The state the start met is told as soon as the main window stands.
    QTimer::singleShot(0, this, &RegistryNotice::check);
}

QString RegistryNotice::readOnlyPrompt(const QString& path)
{
    return QStringLiteral("注册表文件 %1 是只读的 (它所在的文件夹或磁盘不能写入).\r\n\r\n"
                          "其中的设置和规则照常生效; 但现在做的更改保存不到该文件里, "
                          "程序退出后就会丢失. 要保存更改, 请让该文件和它所在的文件夹可以写入.")
        .arg(QDir::toNativeSeparators(path));
}

QString RegistryNotice::damagedPrompt(const QString& path, const QString& what)
{
    return QStringLiteral("注册表文件 %1 在程序运行时被改坏了: %2.\r\n\r\n"
                          "之前读到的设置和规则照常生效, 程序不再写入该文件; "
                          "现在做的更改先保留着, 等该文件恢复完整后再保存.")
        .arg(QDir::toNativeSeparators(path), what);
}

void RegistryNotice::check()
{
    platform::Registry& reg = m_ctx.registry();
    const bool readOnly = reg.readOnly();
    const platform::RegistryDamage damage = reg.damage();
    const bool damaged = damage.kind != platform::RegistryDamage::None;
    // Each box is told once while its state lasts; a box open now holds the next one back.
    const bool tellReadOnly = readOnly && !m_toldReadOnly;
    const bool tellDamage = damaged && !m_toldDamage;
    m_toldReadOnly = readOnly;
    m_toldDamage = damaged;
    // Damage wins when both states begin in one look: the read-only flag is already set, so that
    // box is skipped until read-only ends and begins again.
    if (tellDamage) {
        // The timer stops while the modal box is open, so its timeouts cannot run check() again
        // and stack a second box.
        m_timer->stop();
        MsgBox(m_ctx, damagedPrompt(reg.filePath(), RegistryDamageText(damage)), vbOKOnly | vbExclamation);
        m_timer->start();
    } else if (tellReadOnly) {
        m_timer->stop();
        MsgBox(m_ctx, readOnlyPrompt(reg.filePath()), vbOKOnly | vbExclamation);
        m_timer->start();
    }
}
