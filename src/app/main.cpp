#include "platform/platform.h"
#include "shell/appcontext.h"
#include "shell/frmSplash.h"
#include "shell/translations.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The program lives in the tray; a hidden main window does not end it.
    app.setQuitOnLastWindowClosed(false);
    app.setApplicationName(QStringLiteral("Sorvanta"));
    InstallQtChinese(app);

    AppContext ctx(platform::makeLinuxPlatform());
    ctx.instanceLockPath = platform::defaultRegistryPath();
    ctx.lockProgramFolder = true;
    frmSplash* splash = ctx.splashForm();
    if (splash->refusedSecondInstance())
        return 0;
    return app.exec();
}
