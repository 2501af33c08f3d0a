#pragma once

#include <QIcon>
#include <QString>

#include <functional>

namespace platform {

// The program's icon in the desktop's notification area. Where the desktop has none (no tray
// host, the offscreen platform), adding does nothing and says nothing; there is no retry.
class TrayIcon {
public:
    // What the user did on the icon.
    enum class Activation {
        DoubleClick,  // left button, twice
        Context,      // right button pressed
        Trigger,      // a single click
        Activate,     // the host's own activation, where it has no double click (a desktop
                      // whose tray speaks the StatusNotifierItem protocol)
        Other,
    };
    using Handler = std::function<void(Activation)>;

    virtual ~TrayIcon() = default;

    virtual void add(const QIcon& icon, const QString& tip) = 0;
    virtual void remove() = 0;
    // Whether the icon is on show in a notification area now.
    virtual bool isShown() const = 0;
    // Receives every action on the icon for as long as it exists.
    virtual void setHandler(Handler handler) = 0;
};

}  // namespace platform
