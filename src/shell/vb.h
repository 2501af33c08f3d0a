#pragma once

// Small conversions shared by every window: the layout is given in twips and Windows colours.

#include <QColor>
#include <QCoreApplication>
#include <QRect>

// Twips to pixels: a fixed 15 twips a pixel.
constexpr int tw(int twips) { return twips / 15; }

inline QRect twRect(int left, int top, int width, int height)
{
    return QRect(tw(left), tw(top), tw(width), tw(height));
}

// A Windows colour value 0x00BBGGRR (red in the low byte).
inline QColor vbColor(quint32 bgr)
{
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

// Lets pending window events run once, timers and user actions included.
inline void DoEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}
