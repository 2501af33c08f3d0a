#include "firewall/frmOptions.h"

#include "shell/appcontext.h"
#include "shell/autorun.h"
#include "shell/modReg.h"

#include <QCheckBox>

// A ticked box means the notice is shown (Check2) or the exit is confirmed (Check3); the
// options store the opposite, "1" meaning "do not".

void frmOptions::Check2_Click()
{
    SaveRegString(m_ctx.registry(), HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("warnsys"),
                  Check2->isChecked() ? QStringLiteral("0") : QStringLiteral("1"));
}

void frmOptions::Check3_Click()
{
    SaveRegString(m_ctx.registry(), HKEY_LOCAL_MACHINE, OptionsKey, QStringLiteral("warnexit"),
                  Check3->isChecked() ? QStringLiteral("0") : QStringLiteral("1"));
}

void frmOptions::Command4_Click()
{
    AutorunOnClick(m_ctx);
}

void frmOptions::Command5_Click()
{
    AutorunOffClick(m_ctx);
}
