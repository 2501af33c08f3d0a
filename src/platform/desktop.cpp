#include "platform/desktop.h"

#include <QDesktopServices>
#include <QUrl>

namespace platform {

bool openUrl(const QString& url)
{
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || u.isEmpty())
        return false;
    return QDesktopServices::openUrl(u);
}

bool openFolder(const QString& path)
{
    if (path.isEmpty())
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool openTextFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace platform
