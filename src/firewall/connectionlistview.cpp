#include "firewall/connectionlistview.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStyledItemDelegate>
#include <QTextLayout>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

namespace {

// A scroll bar that repaints on a change of range or value only when its picture changes,
// and that paints a picture kept from the last time while nothing but painting happened to
// it since. A list of thousands of rows whose length changes by a few rows keeps the same
// slider, and the list's frame is repainted with its rows. A picture that covers the whole
// bar also spares painting what lies behind it.
class QuietScrollBar final : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange change) override
    {
        // The view sets range and steps again at every layout, mostly to what they were.
        if (change != SliderOrientationChange && m_painted && look() == *m_painted)
            return;
        m_picture = {};
        QScrollBar::sliderChange(change);
    }

    bool event(QEvent* e) override
    {
        // Hover, press, focus, style, palette, size: anything may change the picture.
        if (e->type() != QEvent::Paint)
            m_picture = {};
        return QScrollBar::event(e);
    }

    void paintEvent(QPaintEvent* e) override
    {
        const Look now = look();
        // Under the mouse or held, the bar shows which part is hovered or pressed.
        if (underMouse() || isSliderDown()) {
            m_picture = {};
            m_painted = now;
            QScrollBar::paintEvent(e);
            return;
        }
        const qreal dpr = devicePixelRatioF();
        if (m_picture.isNull() || !m_painted || now != *m_painted
            || m_picture.devicePixelRatio() != dpr) {
            QPixmap pm(size() * dpr);
            pm.setDevicePixelRatio(dpr);
            pm.fill(Qt::transparent);
            {
                // As the scroll bar paints itself when nothing is hovered or pressed.
                QPainter pp(&pm);
                QStyleOptionSlider opt;
                initStyleOption(&opt);
                opt.subControls = QStyle::SC_All;
                opt.activeSubControls = QStyle::SC_None;
                style()->drawComplexControl(QStyle::CC_ScrollBar, &opt, &pp, this);
            }
            m_picture = pm;
            setAttribute(Qt::WA_OpaquePaintEvent, isOpaque(pm.toImage()));
        }
        m_painted = now;
        QPainter p(this);
        p.drawPixmap(0, 0, m_picture);
    }

private:
    struct Look {
        QRect slider;
        bool atMin = false, atMax = false;
        QStyle::State state;
        bool operator==(const Look&) const = default;
    };

    Look look() const
    {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this),
                opt.sliderValue == opt.minimum, opt.sliderValue == opt.maximum, opt.state};
    }

    static bool isOpaque(const QImage& img)
    {
        if (!img.hasAlphaChannel())
            return true;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                if (qAlpha(img.pixel(x, y)) != 255)
                    return false;
            }
        }
        return true;
    }

    std::optional<Look> m_painted;
    QPixmap m_picture;
};

// A header whose sections follow the columns, not the rows: the view lays its rows out
// again at every change of them, and the header need not be laid out and repainted with
// them while its columns stay.
class QuietHeader final : public QHeaderView {
public:
    using QHeaderView::QHeaderView;

    void doItemsLayout() override
    {
        if (model() && count() == model()->columnCount(rootIndex()))
            return;
        QHeaderView::doItemsLayout();
    }

    // The view asks for it at every layout; it depends on the sections' titles only.
    QSize sizeHint() const override
    {
        const HintKey key{count(), font(), style(), model()};
        if (!m_hint || !(m_hintKey == key)) {
            m_hint = QHeaderView::sizeHint();
            m_hintKey = key;
        }
        return *m_hint;
    }

    void setModel(QAbstractItemModel* model) override
    {
        QHeaderView::setModel(model);
        m_hint.reset();
        if (model)
            connect(model, &QAbstractItemModel::headerDataChanged, this, [this] { m_hint.reset(); });
    }

private:
    struct HintKey {
        int count = 0;
        QFont font;
        const QStyle* style = nullptr;
        const QAbstractItemModel* model = nullptr;
        bool operator==(const HintKey&) const = default;
    };
    mutable std::optional<QSize> m_hint;
    mutable HintKey m_hintKey;
};

// Paints the rows as the style does, with each cell's text laid out once and kept: the list
// repaints its visible rows at almost every poll under churn, mostly with texts it has shown
// before, and laying text out is most of a row's painting. A text too wide for its cell, or
// anything beyond a line of text, is left to the style, which elides it.
class RowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QWidget* w = opt.widget;
        const QStyle* st = w ? w->style() : QApplication::style();
        if (!opt.icon.isNull() || (opt.features & (QStyleOptionViewItem::WrapText
                                                   | QStyleOptionViewItem::HasCheckIndicator))
            || opt.text.contains(QChar::LineSeparator) || opt.text.contains(QLatin1Char('\n'))) {
            st->drawControl(QStyle::CE_ItemViewItem, &opt, p, w);
            return;
        }
        const int margin = st->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, w) + 1;
        const Qt::Alignment align = QStyle::visualAlignment(opt.direction, opt.displayAlignment);
        // Without an icon or a check box the text's place is the cell's, whatever the text;
        // the style measures a text it is given, so it is given none.
        const QString text = std::exchange(opt.text, QString());
        const QRect textRect = st->subElementRect(QStyle::SE_ItemViewItemText, &opt, w)
                                   .adjusted(margin, 0, -margin, 0);
        const QTextLayout* layout = layoutFor(text, opt, textRect.width(), align);
        if (!layout) {
            opt.text = text;
            st->drawControl(QStyle::CE_ItemViewItem, &opt, p, w);
            return;
        }
        st->drawControl(QStyle::CE_ItemViewItem, &opt, p, w);

        QPalette::ColorGroup cg = (opt.state & QStyle::State_Enabled) ? QPalette::Normal
                                                                      : QPalette::Disabled;
        if (cg == QPalette::Normal && !(opt.state & QStyle::State_Active))
            cg = QPalette::Inactive;
        p->save();
        p->setClipRect(opt.rect);
        p->setPen(opt.palette.color(cg, (opt.state & QStyle::State_Selected)
                                            ? QPalette::HighlightedText
                                            : QPalette::Text));
        const QSize size(int(layout->boundingRect().width()), int(layout->lineAt(0).height()));
        const QRect at = QStyle::alignedRect(Qt::LayoutDirectionAuto, align & Qt::AlignVertical_Mask,
                                             size, textRect);
        layout->draw(p, QPointF(textRect.x(), at.top()));
        p->restore();
    }

    // Measured once per text: with rows of one height the view asks for the first row's size
    // at every layout.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QString text = index.data(Qt::DisplayRole).toString();
        if (option.font != m_hintFont || m_hints.size() >= 4096) {
            m_hints.clear();
            m_hintFont = option.font;
        }
        auto it = m_hints.find(text);
        if (it == m_hints.end())
            it = m_hints.emplace(text, QStyledItemDelegate::sizeHint(option, index)).first;
        return it->second;
    }

private:
    // The kept layout of the option's text at that width, or nullptr when the text does not
    // fit in it.
    const QTextLayout* layoutFor(const QString& text, const QStyleOptionViewItem& opt, int width,
                                 Qt::Alignment align) const
    {
        if (opt.font != m_font) {
            m_layouts.clear();
            m_font = opt.font;
        }
        const Key key{text, width, int(align), int(opt.direction)};
        auto it = m_layouts.find(key);
        if (it == m_layouts.end()) {
            // The texts of a list that runs all day: start again rather than grow without end.
            if (m_layouts.size() >= 4096)
                m_layouts.clear();
            auto layout = std::make_unique<QTextLayout>(text, opt.font);
            QTextOption to;
            to.setWrapMode(QTextOption::ManualWrap);
            to.setTextDirection(opt.direction);
            to.setAlignment(align);
            layout->setTextOption(to);
            layout->setCacheEnabled(true);
            layout->beginLayout();
            QTextLine line = layout->createLine();
            bool fits = line.isValid();
            if (fits) {
                line.setLineWidth(width);
                line.setPosition(QPointF(0, 0));
                fits = line.naturalTextWidth() <= width && !layout->createLine().isValid();
            }
            layout->endLayout();
            it = m_layouts.emplace(key, fits ? std::move(layout) : nullptr).first;
        }
        return it->second.get();
    }

    struct Key {
        QString text;
        int width, align, direction;
        bool operator<(const Key& o) const
        {
            return std::tie(width, align, direction, text)
                   < std::tie(o.width, o.align, o.direction, o.text);
        }
    };
    mutable QFont m_font;
    mutable QFont m_hintFont;
    mutable std::map<QString, QSize> m_hints;
    mutable std::map<Key, std::unique_ptr<QTextLayout>> m_layouts;
};

}  // namespace

ConnectionListView::ConnectionListView(QWidget* parent) : QTreeView(parent)
{
    setVerticalScrollBar(new QuietScrollBar(Qt::Vertical, this));
    setHorizontalScrollBar(new QuietScrollBar(Qt::Horizontal, this));
    // Set up as the tree view's own header, which it replaces.
    const QHeaderView* own = header();
    auto* h = new QuietHeader(Qt::Horizontal, this);
    h->setSectionsMovable(own->sectionsMovable());
    h->setSectionsClickable(own->sectionsClickable());
    h->setHighlightSections(own->highlightSections());
    h->setStretchLastSection(own->stretchLastSection());
    h->setDefaultAlignment(own->defaultAlignment());
    setHeader(h);
    setItemDelegate(new RowDelegate(this));
}

void ConnectionListView::updateGeometries()
{
    // When only the number of rows changed, only the vertical range follows it: placing the
    // header and the scroll bars again would repaint them.
    const Geometry g{viewport()->size(), header()->sizeHint().height(), header()->length(),
                     header()->count(), verticalScrollMode(), uniformRowHeights()};
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    const int rowH = rows > 0 ? rowHeight(model()->index(0, 0, rootIndex())) : 0;
    if (!m_geometry || !(*m_geometry == g) || rowH <= 0 || !g.uniformRows
        || g.scrollMode != ScrollPerItem) {
        m_geometry = g;
        QTreeView::updateGeometries();
        return;
    }
    // As the tree view reckons it: the rows that fit in the viewport make a page.
    const int perPage = std::max(1, g.viewport.height() / rowH);
    verticalScrollBar()->setRange(0, rows - perPage);
}

void ConnectionListView::setColumnShares(std::vector<int> shares)
{
    m_shares = std::move(shares);
    m_fittedWidth = -1;
    fitColumns();
}

bool ConnectionListView::viewportEvent(QEvent* event)
{
    // The viewport narrows when the vertical scroll bar appears and widens when it goes.
    if (event->type() == QEvent::Resize)
        fitColumns();
    return QTreeView::viewportEvent(event);
}

void ConnectionListView::fitColumns()
{
    const int width = viewport()->width();
    if (m_shares.empty() || width == m_fittedWidth)
        return;
    m_fittedWidth = width;
    long long total = 0;
    for (int s : m_shares)
        total += s;
    if (total <= 0)
        return;
    // Rounded down, so the columns never need more than the viewport; the last one stretches
    // over what rounding leaves.
    for (size_t c = 0; c < m_shares.size(); ++c)
        setColumnWidth(int(c), int(width * (long long)m_shares[c] / total));
}

std::optional<ConnectionListView::Layout> ConnectionListView::placesLayout() const
{
    if (!model() || !uniformRowHeights() || verticalScrollMode() != ScrollPerItem)
        return std::nullopt;
    const QModelIndex first = model()->index(0, 0, rootIndex());
    const int rowH = first.isValid() ? rowHeight(first) : 0;
    // Scrolled per row, the row at the top is the scroll bar's value.
    return Layout{viewport()->size(), rowH, rowH > 0 ? verticalScrollBar()->value() : 0,
                  horizontalScrollBar()->value()};
}

ConnectionListView::Place ConnectionListView::placeNow(const Layout& layout, int place) const
{
    Place p;
    p.known = true;
    const int row = layout.firstRow + place;
    const QAbstractItemModel* m = model();
    if (layout.rowHeight <= 0 || row < 0 || row >= m->rowCount(rootIndex()))
        return p;
    p.row = row;
    const int columns = m->columnCount(rootIndex());
    p.texts.reserve(columns);
    for (int c = 0; c < columns; ++c)
        p.texts.append(m->index(row, c, rootIndex()).data(Qt::DisplayRole).toString());
    p.selected = selectionModel() && selectionModel()->isRowSelected(row, rootIndex());
    p.current = currentIndex().isValid() && currentIndex().row() == row;
    return p;
}

void ConnectionListView::paintEvent(QPaintEvent* event)
{
    QTreeView::paintEvent(event);
    // Remember what each place painted now shows.
    const std::optional<Layout> layout = placesLayout();
    if (!layout || layout->rowHeight <= 0) {
        m_paintedLayout = layout;
        m_painted.clear();
        return;
    }
    const int places = (layout->viewport.height() + layout->rowHeight - 1) / layout->rowHeight;
    if (!(m_paintedLayout == layout) || int(m_painted.size()) != places) {
        m_paintedLayout = layout;
        m_painted.assign(size_t(places), Place{});
    }
    for (int k = 0; k < places; ++k) {
        if (event->region().intersects(layout->place(k)))
            m_painted[size_t(k)] = placeNow(*layout, k);
    }
}

void ConnectionListView::doItemsLayout()
{
    // The tree view repaints every place after each layout. Under churn the list is laid out
    // at almost every poll while the rows on show mostly stay: only a place whose row now
    // looks different is repainted.
    QWidget* vp = viewport();
    if (!m_paintedLayout || m_painted.empty() || !vp->isVisible() || !vp->updatesEnabled()) {
        QTreeView::doItemsLayout();
        return;
    }
    vp->setAttribute(Qt::WA_UpdatesDisabled, true);
    QTreeView::doItemsLayout();
    vp->setAttribute(Qt::WA_UpdatesDisabled, false);

    const std::optional<Layout> layout = placesLayout();
    if (!layout || !(*layout == *m_paintedLayout)) {
        vp->update();  // the places moved, or the viewport changed
        return;
    }
    QRegion changed;
    for (size_t k = 0; k < m_painted.size(); ++k) {
        if (!(m_painted[k] == placeNow(*layout, int(k))))
            changed += layout->place(int(k));
    }
    if (!changed.isEmpty())
        vp->update(changed);
}

void ConnectionListView::setModel(QAbstractItemModel* model)
{
    QTreeView::setModel(model);
    // The list's changes of layout move rows, never columns: the header has nothing to lay
    // out, measure or repaint for them.
    if (model) {
        QObject::disconnect(model, &QAbstractItemModel::layoutAboutToBeChanged, header(), nullptr);
        QObject::disconnect(model, &QAbstractItemModel::layoutChanged, header(), nullptr);
    }
}
