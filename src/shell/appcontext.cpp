#include "shell/appcontext.h"

#include <QCoreApplication>
#include <QWidget>

#include <unistd.h>

// The pictures live in the shell library; a static library registers them by hand.
static void initResources()
{
    Q_INIT_RESOURCE(sorvanta);
}

AppContext::AppContext(platform::Platform platform, QString appPath)
    : endProcess([](int code) { ::_exit(code); }),
      m_platform(std::move(platform)),
      m_appPath(std::move(appPath))
{
    initResources();
    if (m_appPath.isEmpty())
        m_appPath = QCoreApplication::applicationDirPath();
    if (!m_appPath.endsWith(QLatin1Char('/')))
        m_appPath += QLatin1Char('/');
}

AppContext::~AppContext()
{
    // Windows hold references to the platform: they go first, newest first.
    for (auto it = m_owned.rbegin(); it != m_owned.rend(); ++it)
        delete it->data();
}
