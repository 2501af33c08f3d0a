#pragma once

class QWidget;

namespace platform {

// Waits for the X server before the program connects to it. A server with no client left
// resets itself and refuses connections meanwhile, which Qt answers by aborting the start;
// so the start waits for the server to take a connection and keeps that connection open
// until Qt has its own (closing the last one would start another reset).
class DisplayWait final {
public:
    enum class Result {
        NotX11,       // the program will not draw on an X server
        Ready,
        Unreachable,  // no server took a connection in the time given
    };
    DisplayWait() = default;
    ~DisplayWait();
    DisplayWait(const DisplayWait&) = delete;
    DisplayWait& operator=(const DisplayWait&) = delete;

    Result wait(int timeoutMs);
    // Closes the connection kept; call it once the application has its own.
    void release();
    // Whether Qt is sure to use X (so an unreachable server ends the start).
    static bool x11Only();

private:
    void* m_connection = nullptr;
};

// Keeps a top-level window out of the task bar: on X11 the window carries
// _NET_WM_STATE_SKIP_TASKBAR each time it is shown. Elsewhere nothing happens.
void keepOutOfTaskbar(QWidget* window);

}  // namespace platform
