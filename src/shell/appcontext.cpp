#include "shell/appcontext.h"

#include <QCoreApplication>
#include <QWidget>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// The pictures live in the shell library; a static library registers them by hand.
static void initResources()
{
    Q_INIT_RESOURCE(sorvanta);
}

AppContext::AppContext(platform::Platform platform, QString appPath)
    : endProcess([](int code) {
          // The process ends without unwinding. A build with the leak checker checks now:
          // whatever is still in use is reachable from here, so only what was lost is told.
#if defined(__SANITIZE_ADDRESS__)
          __lsan_do_leak_check();
#endif
          ::_exit(code);
      }),
      m_platform(std::move(platform)),
      m_appPath(std::move(appPath))
{
    initResources();
    if (m_appPath.isEmpty())
        m_appPath = QCoreApplication::applicationDirPath();
    if (!m_appPath.endsWith(QLatin1Char('/')))
        m_appPath += QLatin1Char('/');
}

void AppContext::endRun(int code)
{
    m_platform.registry->shutDown();
    endProcess(code);
}

AppContext::~AppContext()
{
    // Windows hold references to the platform: they go first, newest first.
    for (auto it = m_owned.rbegin(); it != m_owned.rend(); ++it)
        delete it->data();
}
