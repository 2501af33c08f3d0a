// The rule check of the main window.

#include "shell/frmMain.h"

void frmMain::CheckBlock(const QString&, const QString&, const QString&, int, int)
{
    // The rules, the cut and the alerts come with the options dialog.
}
