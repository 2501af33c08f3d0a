#include "platform/endsignals.h"
#include "platform/platform.h"
#include "platform/x11.h"
#include "shell/appcontext.h"
#include "shell/frmSplash.h"
#include "shell/translations.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    // First of all: a session's end that comes during the start ends the program as it should.
    platform::EndSignals endSignals;
    // An X server that has just lost its last client refuses connections for a moment.
    platform::DisplayWait display;
    const platform::DisplayWait::Result shown = display.wait(5000);
    if (endSignals.pending())
        return 0;
    if (shown == platform::DisplayWait::Result::Unreachable && platform::DisplayWait::x11Only()) {
        std::fprintf(stderr, "sorvanta: cannot connect to the X display %s\n", qgetenv("DISPLAY").constData());
        return 1;
    }
    // No command line is read, Qt's own options (-platform, -reverse, -style ...) included: Qt is
    // given the program's name alone.
    char fallbackName[] = "sorvanta";
    int qtArgc = 1;
    char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
    QApplication app(qtArgc, qtArgv);
    display.release();
    if (endSignals.pending())
        return 0;
    // The program lives in the tray; a hidden main window does not end it.
    app.setQuitOnLastWindowClosed(false);
    app.setApplicationName(QStringLiteral("Sorvanta"));
    InstallQtChinese(app);

    AppContext ctx(platform::makeLinuxPlatform());
    ctx.lockRegistry = true;
    ctx.lockProgramFolder = true;
    ctx.endSignals = &endSignals;
    frmSplash* splash = ctx.splashForm();
    if (splash->refusedSecondInstance())
        return 0;
    if (splash->refusedDamagedRegistry())
        return 1;
    return app.exec();
}
