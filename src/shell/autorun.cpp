/*
 * Switches starting with the session by writing one Run-key value under HKEY_LOCAL_MACHINE, then
 * tells the user in a message box whether the write succeeded.
 */
#include "shell/autorun.h"

#include "platform/runkey.h"
#include "shell/appcontext.h"
#include "shell/modReg.h"
#include "shell/msgbox.h"

QString AutorunCommand(const AppContext& ctx)
{
    // Whatever the running executable is called.
    return ctx.appPath() + QStringLiteral("sorvanta");
}

bool SetAutorun(AppContext& ctx, bool on)
{
    // Off writes a single blank instead of removing the value, so one setValue call covers both
    // cases.
    const QString data = on ? AutorunCommand(ctx) : QStringLiteral(" ");
    return ctx.registry().setValue(HKEY_LOCAL_MACHINE, platform::RunKeyPath, QString(),
                                   platform::REG_SZ, data.toUtf8());
}

void AutorunOnClick(AppContext& ctx)
{
    if (SetAutorun(ctx, true))
        MsgBox(ctx, QStringLiteral("Sorvanta已经成功设置为开机自动启动."), vbOKOnly);
    else
        MsgBox(ctx, QStringLiteral("无法设置开机自动启动."), vbOKOnly | vbExclamation);
}

void AutorunOffClick(AppContext& ctx)
{
    if (SetAutorun(ctx, false))
        MsgBox(ctx, QStringLiteral("Sorvanta已经成功清除开机自动启动."), vbOKOnly);
    else
        MsgBox(ctx, QStringLiteral("无法清除开机自动启动."), vbOKOnly | vbExclamation);
}
