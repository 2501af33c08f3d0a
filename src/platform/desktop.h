#pragma once

#include <QString>

namespace platform {

// What the desktop offers to open things with: the user's browser, file manager and text
// editor, reached through xdg-open. Each takes its argument whole; nothing goes through a
// shell. A failure is quiet (false), as the desktop's own launcher is.
bool openUrl(const QString& url);
bool openFolder(const QString& path);
bool openTextFile(const QString& path);

}  // namespace platform
