#pragma once

// Making the controls of a window: each gets its name as objectName (tests and later code
// find it by that name) and its place, already in pixels.

#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QTimer>

template <class W>
W* named(W* w, const char* name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

inline QGroupBox* newFrame(QWidget* parent, const char* name, const QString& caption, QRect r)
{
    auto* f = named(new QGroupBox(caption, parent), name);
    f->setGeometry(r);
    return f;
}

inline QPushButton* newButton(QWidget* parent, const char* name, const QString& caption, QRect r)
{
    auto* b = named(new QPushButton(caption, parent), name);
    b->setGeometry(r);
    return b;
}

// Labels show their text as it is, never as rich text.
inline QLabel* newLabel(QWidget* parent, const char* name, const QString& caption, QRect r)
{
    auto* l = named(new QLabel(caption, parent), name);
    l->setGeometry(r);
    l->setTextFormat(Qt::PlainText);
    return l;
}

inline QLineEdit* newTextBox(QWidget* parent, const char* name, QRect r)
{
    auto* t = named(new QLineEdit(parent), name);
    t->setGeometry(r);
    return t;
}

inline QTimer* newTimer(QObject* parent, const char* name, int intervalMs)
{
    auto* t = named(new QTimer(parent), name);
    t->setInterval(intervalMs);
    return t;
}

// Sets a one-line label's text in a font made smaller where the text would not fit in the
// label's width, so that its end (a unit) is never cut. The font it inherits is the largest.
inline void setFittedText(QLabel* label, const QString& text)
{
    if (label->text() == text)
        return;
    QFont font = label->parentWidget() ? label->parentWidget()->font() : label->font();
    const int room = label->contentsRect().width() - 2 * label->margin();
    qreal size = font.pointSizeF();  // -1 for a font set in pixels: left as it is
    while (size > 4 && QFontMetrics(font).horizontalAdvance(text) > room) {
        size -= 0.5;
        font.setPointSizeF(size);
    }
    if (label->font() != font)
        label->setFont(font);
    label->setText(text);
}
