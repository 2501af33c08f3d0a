#pragma once

#include <QString>

namespace platform {

// The machine's Run key (under HKLM), whose default value names the program to start with the
// session. The Linux registry mirrors that value as the desktop's autostart entry.
inline const QString RunKeyPath = QStringLiteral("software\\microsoft\\windows\\currentVersion\\run\\");

}  // namespace platform
