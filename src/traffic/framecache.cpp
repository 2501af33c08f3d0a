/*
 * Paints a group box's frame and title from a stored pixmap, and changes titles so that only the
 * title area repaints. FrameCache is an event filter owned by its box, and keep installs at most
 * one per box. On each paint it builds the style option and compares it with the fields the stored
 * picture was made for: size, text, state, palette, font, style, pixel ratio, alignment and
 * flatness. Only when one of them differs does it draw the pixmap again through the style. It then
 * paints the pixmap clipped to the event's region and consumes the event. groupBoxOption feeds
 * both the cache and the title rectangle, so both follow the same option.
 */
#include "traffic/framecache.h"

#include <QGroupBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionGroupBox>

#include <algorithm>

// No check box sub-control is set, so this option only describes boxes that are not checkable.
QStyleOptionGroupBox groupBoxOption(const QGroupBox* box)
{
    QStyleOptionGroupBox opt;
    opt.initFrom(box);
    opt.text = box->title();
    opt.lineWidth = 1;
    opt.midLineWidth = 0;
    opt.textAlignment = Qt::Alignment(box->alignment());
    opt.subControls = QStyle::SC_GroupBoxFrame;
    if (box->isFlat())
        opt.features |= QStyleOptionFrame::Flat;
    if (!box->title().isEmpty()) {
        opt.subControls |= QStyle::SC_GroupBoxLabel;
        // The title colour comes from the style's hint, and is asked for only when there is a
        // title to draw.
        opt.textColor = QColor::fromRgba(uint(box->style()->styleHint(QStyle::SH_GroupBox_TextLabelColor, &opt, box)));
    }
    return opt;
}

namespace {

QRect titleRect(const QGroupBox* box)
{
    const QStyleOptionGroupBox opt = groupBoxOption(box);
    return box->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, box);
}

}  // namespace

void setFrameTitle(QGroupBox* box, const QString& title)
{
    const QString old = box->title();
    if (old == title)
        return;
    // A title that appears or disappears moves the frame line, so the whole box repaints; hidden
    // boxes and boxes with updates already off need no narrowing.
    if (old.isEmpty() || title.isEmpty() || !box->isVisible() || box->testAttribute(Qt::WA_UpdatesDisabled)) {
        box->setTitle(title);
        return;
    }
    const QRect before = titleRect(box);
    // With updates off, setTitle's own repaint request of the whole box is dropped. Setting the
    // attribute directly, not through setUpdatesEnabled(true), avoids a full repaint when updates
    // are turned back on.
    box->setAttribute(Qt::WA_UpdatesDisabled, true);
    box->setTitle(title);
    box->setAttribute(Qt::WA_UpdatesDisabled, false);
    const QRect after = titleRect(box);
    // The frame's line beside the title, where a longer or shorter title leaves or takes it.
    const int h = std::max(before.height(), after.height());
    // Widens by the title's height on each side. A 60 x 16 title area becomes 92 x 16, covering
    // the stubs of the frame line on both sides.
    box->update(before.united(after).adjusted(-h, 0, h, 0));
}

struct FrameCache::Picture {
    QPixmap pixmap;
    QSize size;
    QString text;
    QStyle::State state;
    qint64 palette = 0;
    QString font;
    const QStyle* style = nullptr;
    qreal dpr = 0;
    Qt::Alignment alignment;
    bool flat = false;

    bool fits(const QGroupBox* box, const QStyleOptionGroupBox& opt, qreal ratio) const
    {
        return !pixmap.isNull() && size == opt.rect.size() && text == opt.text && state == opt.state
               && palette == opt.palette.cacheKey() && font == box->font().key() && style == box->style()
               && dpr == ratio && alignment == opt.textAlignment && flat == box->isFlat();
    }
};

void FrameCache::keep(QGroupBox* box)
{
    // Checkable boxes draw a check box that follows the mouse: they paint themselves.
    if (box && !box->isCheckable() && !box->findChild<FrameCache*>(QString(), Qt::FindDirectChildrenOnly))
        box->installEventFilter(new FrameCache(box));
}

FrameCache::FrameCache(QGroupBox* box) : QObject(box), m_picture(std::make_unique<Picture>()) {}

FrameCache::~FrameCache() = default;

bool FrameCache::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Paint)
        return false;
    auto* box = qobject_cast<QGroupBox*>(watched);
    if (!box || box->isCheckable())
        return false;
    const QStyleOptionGroupBox opt = groupBoxOption(box);
    const qreal ratio = box->devicePixelRatioF();
    Picture& pic = *m_picture;
    if (!pic.fits(box, opt, ratio)) {
        // The pixmap is sized in device pixels: a 200 x 100 box at ratio 1.5 gets 300 x 150.
        QPixmap pm(opt.rect.size() * ratio);
        pm.setDevicePixelRatio(ratio);
        // Transparent, so the parent's background shows through outside the frame's lines.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setFont(box->font());
        p.setPen(box->palette().color(QPalette::WindowText));
        box->style()->drawComplexControl(QStyle::CC_GroupBox, &opt, &p, box);
        p.end();
        pic = Picture{pm, opt.rect.size(), opt.text, opt.state, opt.palette.cacheKey(), box->font().key(),
                      box->style(), ratio, opt.textAlignment, box->isFlat()};
    }
    QPainter p(box);
    p.setClipRegion(static_cast<QPaintEvent*>(event)->region());
    p.drawPixmap(0, 0, pic.pixmap);
    // True keeps the box's own paint from running; its children still paint themselves.
    return true;
}
