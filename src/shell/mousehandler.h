#pragma once

#include <QEvent>
#include <QMouseEvent>
#include <QObject>

#include <functional>

// Hands the mouse events of one kind (presses, releases) of one control to a handler, and
// lets them go on. Install it on the control, with the control as its parent.
class MouseHandler final : public QObject {
public:
    using Handler = std::function<void(QMouseEvent*)>;
    MouseHandler(QObject* parent, QEvent::Type type, Handler handler)
        : QObject(parent), m_type(type), m_handler(std::move(handler))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == m_type)
            m_handler(static_cast<QMouseEvent*>(event));
        return QObject::eventFilter(watched, event);
    }

private:
    QEvent::Type m_type;
    Handler m_handler;
};

// Calls `handler` on each press of any mouse button on `w`.
inline void onMouseDown(QWidget* w, std::function<void()> handler)
{
    w->installEventFilter(new MouseHandler(w, QEvent::MouseButtonPress,
                                           [h = std::move(handler)](QMouseEvent*) { h(); }));
}
