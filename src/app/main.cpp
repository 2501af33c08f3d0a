#include "platform/platform.h"
#include "shell/appcontext.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    AppContext ctx(platform::makeLinuxPlatform());
    return app.exec();
}
