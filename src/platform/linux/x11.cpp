#include "platform/x11.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

namespace {

bool willUseX11()
{
    const QByteArray qpa = qgetenv("QT_QPA_PLATFORM");
    if (qgetenv("DISPLAY").isEmpty())
        return false;
    return qpa.isEmpty() || qpa.startsWith("xcb");
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    const auto cookie = xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

// Adds SKIP_TASKBAR to the window's _NET_WM_STATE before it is mapped; Qt keeps the states
// it finds there when it adds its own at the map.
void addSkipTaskbar(xcb_connection_t* c, xcb_window_t w)
{
    const xcb_atom_t state = internAtom(c, "_NET_WM_STATE");
    const xcb_atom_t skip = internAtom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE)
        return;
    const auto cookie = xcb_get_property(c, 0, w, state, XCB_ATOM_ATOM, 0, 1024);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    bool present = false;
    if (reply && reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int n = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
        for (int i = 0; i < n; ++i)
            present = present || atoms[i] == skip;
    }
    free(reply);
    if (!present)
        xcb_change_property(c, XCB_PROP_MODE_APPEND, w, state, XCB_ATOM_ATOM, 32, 1, &skip);
    xcb_flush(c);
}

// Qt's own connection, where Qt draws on an X server.
xcb_connection_t* qtConnection()
{
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

class TaskbarFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The show event comes after the native window exists and before it is mapped.
        if (event->type() == QEvent::Show) {
            auto* w = static_cast<QWidget*>(watched);
            if (xcb_connection_t* c = qtConnection(); c && w->isWindow() && w->windowHandle())
                addSkipTaskbar(c, xcb_window_t(w->windowHandle()->winId()));
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

DisplayWait::~DisplayWait()
{
    release();
}

bool DisplayWait::x11Only()
{
    return willUseX11() && (!qgetenv("QT_QPA_PLATFORM").isEmpty() || qgetenv("WAYLAND_DISPLAY").isEmpty());
}

namespace {

// One try at the server, on a thread of its own: a server that takes the connection and then
// says nothing (stopped, hung) holds xcb's reads for ever, and the start must not wait on it.
struct Attempt {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;  // the start has given up: whatever comes is closed again
    xcb_connection_t* connection = nullptr;
};

void tryServer(const std::shared_ptr<Attempt>& attempt)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    bool live = false;
    if (!xcb_connection_has_error(c)) {
        // A server that answers a request counts this client: it will not reset while the
        // connection stays open.
        xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
        live = focus && !xcb_connection_has_error(c);
        free(focus);
    }
    std::unique_lock<std::mutex> hold(attempt->lock);
    if (live && !attempt->abandoned) {
        attempt->connection = c;
        c = nullptr;
    }
    attempt->finished = true;
    hold.unlock();
    attempt->done.notify_all();
    if (c)
        xcb_disconnect(c);
}

}  // namespace

DisplayWait::Result DisplayWait::wait(int timeoutMs)
{
    if (!willUseX11())
        return Result::NotX11;
    release();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto attempt = std::make_shared<Attempt>();
        std::thread(tryServer, attempt).detach();
        std::unique_lock<std::mutex> hold(attempt->lock);
        if (!attempt->done.wait_until(hold, until, [&] { return attempt->finished; })) {
            // Still waiting on a server that said nothing: given up, the thread closes
            // whatever it gets later (or ends with the program).
            attempt->abandoned = true;
            return Result::Unreachable;
        }
        if (attempt->connection) {
            m_connection = attempt->connection;
            return Result::Ready;
        }
        hold.unlock();
        if (std::chrono::steady_clock::now() >= until)
            return Result::Unreachable;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void DisplayWait::release()
{
    if (m_connection)
        xcb_disconnect(static_cast<xcb_connection_t*>(m_connection));
    m_connection = nullptr;
}

void keepOutOfTaskbar(QWidget* window)
{
    window->installEventFilter(new TaskbarFilter(window));
}

}  // namespace platform
