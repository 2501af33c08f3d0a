/*
 * Window helpers over Qt widgets: converting twips to pixels, placing a window in the z-order
 * without activating it, minimising or restoring it, handing a mouse drag to the window manager,
 * and pinning its size at the window-system level.
 */
#include "shell/formhelpers.h"

#include <QWidget>
#include <QWindow>

#include <cfenv>
#include <cmath>

int twipsToPixels(double twips)
{
    // nearbyint follows the current rounding mode, which is to-nearest-even by default.
    const int old = std::fegetround();
    // Rounding is forced to nearest for this conversion only, and the caller's mode is restored
    // after it. So 337.5 twips (22.5 pixels) gives 22, and 352.5 twips (23.5) gives 24.
    std::fesetround(FE_TONEAREST);
    const int px = int(std::nearbyint(twips / 15.0));
    std::fesetround(old);
    return px;
}

void SetFormZOrder(QWidget* form, int mode)
{
    if (!form)
        return;
    // In Qt, changing a window flag hides a visible widget, so the geometry is saved first and the
    // window is shown again below.
    const QRect geometry = form->geometry();
    const bool topMost = form->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (mode == ZOrderTopMost && !topMost)
        form->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    else if (mode == ZOrderNotTopMost && topMost)
        form->setWindowFlag(Qt::WindowStaysOnTopHint, false);

    const bool noActivate = form->testAttribute(Qt::WA_ShowWithoutActivating);
    form->setAttribute(Qt::WA_ShowWithoutActivating, true);
    form->setGeometry(geometry);
    form->show();
    form->setAttribute(Qt::WA_ShowWithoutActivating, noActivate);
    if (mode == ZOrderBottom)
        form->lower();
    else
        form->raise();
}

void ActivateWindow(QWidget* form, bool show)
{
    if (!form)
        return;
    if (!show) {
        form->showMinimized();
    } else if (form->isMinimized()) {
        form->showNormal();
    } else {
        form->raise();
        form->activateWindow();
    }
}

bool StartFormDrag(QWidget* form)
{
    if (!form)
        return false;
    // Any widget's mouse grab is dropped so that the window manager can take the pointer for the
    // move.
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    QWidget* top = form->window();
    QWindow* handle = top->windowHandle();
    return handle && handle->startSystemMove();
}

void PinWindowSize(QWidget* form)
{
    QWindow* w = form ? form->windowHandle() : nullptr;
    if (!w)
        return;
    const QSize size = form->size();
    // Widen first, so that neither bound ever stands beyond the other.
    w->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    w->setMinimumSize(size);
    w->setMaximumSize(size);
}
