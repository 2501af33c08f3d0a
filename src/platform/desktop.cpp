#include "platform/desktop.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace platform {

namespace {

// The desktop's own way first; where the window system offers none (a plugin without
// desktop services), xdg-open directly, with the address as its one argument.
bool launch(const QUrl& u)
{
    if (QDesktopServices::openUrl(u))
        return true;
    return QProcess::startDetached(QStringLiteral("xdg-open"), {u.toString(QUrl::FullyEncoded)});
}

}  // namespace

bool openUrl(const QString& url)
{
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || u.isEmpty())
        return false;
    return launch(u);
}

// A folder or a text file: the desktop picks the program by the file's type.
bool openFolder(const QString& path)
{
    if (path.isEmpty())
        return false;
    return launch(QUrl::fromLocalFile(path));
}

bool openTextFile(const QString& path)
{
    return openFolder(path);
}

}  // namespace platform
