#pragma once

// Making the controls of a window: each gets its name as objectName (tests and later code
// find it by that name) and its place, already in pixels.

#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QStylePainter>
#include <QTimer>

template <class W>
W* named(W* w, const char* name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

inline QFont fittedFont(QFont font, int room, const QString& text);

// A frame whose caption, where it would be wider than the frame, shows in its font made smaller
// (fittedFont), and only where that is not enough cut after a whole character with "…": never
// clipped at the frame's edge partway through a character. Its title stays as it was set.
class FittedFrame : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

    QFont shownFont() const { return fittedFont(font(), titleRoom(), title()); }
    QString shownText() const
    {
        return QFontMetrics(shownFont()).elidedText(title(), Qt::ElideRight, titleRoom());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter p(this);
        QStyleOptionGroupBox option;
        initStyleOption(&option);
        const QFont font = shownFont();
        p.setFont(font);
        option.fontMetrics = QFontMetrics(font);
        option.text = shownText();
        p.drawComplexControl(QStyle::CC_GroupBox, option);
    }

private:
    // The width the style leaves a caption: the frame's less the caption's margin on each side
    // and what it adds around the text.
    int titleRoom() const
    {
        QStyleOptionGroupBox option;
        initStyleOption(&option);
        const QRect label = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
        const int around = label.width() - option.fontMetrics.horizontalAdvance(option.text);
        return width() - 2 * qMax(0, label.left()) - qMax(0, around);
    }
};

inline QGroupBox* newFrame(QWidget* parent, const char* name, const QString& caption, QRect r)
{
    auto* f = named(new FittedFrame(caption, parent), name);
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
template <class L = QLabel>
inline L* newLabel(QWidget* parent, const char* name, const QString& caption, QRect r)
{
    auto* l = named(new L(caption, parent), name);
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

// `font`, made smaller in half points where `text` would be wider than `room` pixels.
inline QFont fittedFont(QFont font, int room, const QString& text)
{
    qreal size = font.pointSizeF();  // -1 for a font set in pixels: left as it is
    while (size > 4 && QFontMetrics(font).horizontalAdvance(text) > room) {
        size -= 0.5;
        font.setPointSizeF(size);
    }
    return font;
}

// The width a one-line label has for its text.
inline int textRoom(const QLabel* label)
{
    return label->contentsRect().width() - 2 * label->margin();
}

// Sets a one-line label's text in a font made smaller where the text would not fit in the
// label's width, so that its end (a unit) is never cut. The font it inherits is the largest.
inline void setFittedText(QLabel* label, const QString& text)
{
    if (label->text() == text)
        return;
    const QFont font = fittedFont(
        label->parentWidget() ? label->parentWidget()->font() : label->font(), textRoom(label), text);
    if (label->font() != font)
        label->setFont(font);
    label->setText(text);
}

// `text` as one line: line breaks at its ends are left out, and each run of them inside
// becomes one blank.
inline QString oneLine(const QString& text)
{
    const auto isBreak = [](QChar c) {
        return c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f' || c == QChar(0x85)
            || c == QChar(QChar::LineSeparator) || c == QChar(QChar::ParagraphSeparator);
    };
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && isBreak(text[b]))
        ++b;
    while (e > b && isBreak(text[e - 1]))
        --e;
    QString line;
    line.reserve(e - b);
    for (qsizetype i = b; i < e; ++i) {
        if (!isBreak(text[i]))
            line += text[i];
        else if (!isBreak(text[i - 1]))
            line += u' ';
    }
    return line;
}

// A label whose text, whatever it holds, shows as one line (oneLine) in its font made smaller
// where the line would not fit (fittedFont); its text stays as it was set.
class OneLineLabel : public QLabel {
public:
    using QLabel::QLabel;

    QString shownText() const { return oneLine(text()); }
    QFont shownFont() const { return fittedFont(font(), textRoom(this), shownText()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        drawFrame(&p);
        p.setFont(shownFont());
        const int mg = margin();
        style()->drawItemText(&p, contentsRect().adjusted(mg, mg, -mg, -mg),
                              QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                              isEnabled(), shownText(), foregroundRole());
    }
};
