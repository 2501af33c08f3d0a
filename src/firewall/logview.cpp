/*
 * Lays out a report-style list whose rows all have one height, so every position is worked out
 * from the scroll bars rather than stored per row. The vertical scroll bar's value is the top row
 * and the horizontal one is a pixel offset copied into the header. updateGeometries sets both
 * ranges and the header's place, and must run again whenever rows, the view's size or column
 * widths change; the resize hook, setModel, rowsInserted and reset each call it. Hit tests,
 * selection and painting all find a row as topRow plus y divided by rowHeight.
 */
#include "firewall/logview.h"

#include <QHeaderView>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>

#include <algorithm>

// The header is a child of the view, not of its viewport; updateGeometries puts it in the top
// margin it reserves above the viewport.
LogListView::LogListView(QWidget* parent) : QAbstractItemView(parent), m_header(new QHeaderView(Qt::Horizontal, this))
{
    m_header->setSectionsClickable(false);
    m_header->setHighlightSections(false);
    m_header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A resized column changes the header's length and so the horizontal scroll range, so geometry
    // is redone before the repaint.
    connect(m_header, &QHeaderView::sectionResized, this, [this] {
        updateGeometries();
        viewport()->update();
    });
    setSelectionBehavior(SelectRows);
    setSelectionMode(SingleSelection);
    setHorizontalScrollMode(ScrollPerPixel);
    // Scrolling by item keeps the vertical scroll bar's value a row number, which topRow returns
    // as it is.
    setVerticalScrollMode(ScrollPerItem);
}

void LogListView::setModel(QAbstractItemModel* model)
{
    QAbstractItemView::setModel(model);
    // The header takes its section count and titles from the same model.
    m_header->setModel(model);
    updateGeometries();
}

// Four pixels over the font height, at least 16: a 13-pixel font gives 17, a 10-pixel one 16.
int LogListView::rowHeight() const { return std::max(fontMetrics().height() + 4, 16); }

int LogListView::topRow() const { return verticalScrollBar()->value(); }

// At least 1, so page steps and the scroll range still work in a viewport shorter than one row; a
// partly shown last row is not counted.
int LogListView::visibleRows() const { return std::max(1, viewport()->height() / rowHeight()); }

int LogListView::rowAt(int y) const
{
    if (!model() || y < 0)
        return -1;
    // Summed in 64 bits so a top row near the int limit cannot overflow. With top row 100, row
    // height 17 and y 40 the row is 102; a row past the model's end gives -1.
    const qint64 row = qint64(topRow()) + y / rowHeight();
    return row < model()->rowCount(rootIndex()) ? int(row) : -1;
}

QRect LogListView::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.parent() != rootIndex())
        return {};
    // A row off screen gets a zero-width rectangle just above or below the viewport, keeping its
    // direction without huge coordinates.
    const qint64 y = qint64(index.row() - topRow()) * rowHeight();
    if (y < -rowHeight() || y > viewport()->height())
        return QRect(0, y < 0 ? -rowHeight() : viewport()->height(), 0, rowHeight());
    return QRect(m_header->sectionViewportPosition(index.column()), int(y),
                 m_header->sectionSize(index.column()), rowHeight());
}

void LogListView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid())
        return;
    // For EnsureVisible, with top row 10 and 20 rows visible, row 35 sets the value to 16, so row
    // 35 becomes the last row shown; rows already on screen do not scroll.
    const int row = index.row(), top = topRow(), visible = visibleRows();
    switch (hint) {
    case EnsureVisible:
        if (row < top)
            verticalScrollBar()->setValue(row);
        else if (row >= top + visible)
            verticalScrollBar()->setValue(row - visible + 1);
        break;
    case PositionAtTop: verticalScrollBar()->setValue(row); break;
    case PositionAtBottom: verticalScrollBar()->setValue(row - visible + 1); break;
    case PositionAtCenter: verticalScrollBar()->setValue(row - visible / 2); break;
    }
    // The column too, as far as it fits.
    const int left = m_header->sectionPosition(index.column());
    const int right = left + m_header->sectionSize(index.column());
    const int shown = horizontalScrollBar()->value();
    // Right edge first, then left, so a column wider than the viewport ends with its left edge on
    // screen.
    if (right > shown + viewport()->width())
        horizontalScrollBar()->setValue(right - viewport()->width());
    if (left < horizontalScrollBar()->value())
        horizontalScrollBar()->setValue(left);
}

QModelIndex LogListView::indexAt(const QPoint& point) const
{
    const int row = rowAt(point.y());
    const int column = m_header->logicalIndexAt(point.x());
    if (row < 0 || column < 0)
        return {};
    return model()->index(row, column, rootIndex());
}

QModelIndex LogListView::moveCursor(CursorAction action, Qt::KeyboardModifiers)
{
    if (!model())
        return {};
    const int rows = model()->rowCount(rootIndex());
    // An empty model has no row to move to, so the cursor stays invalid.
    if (rows == 0)
        return {};
    const QModelIndex current = currentIndex();
    int row = current.isValid() ? current.row() : 0;
    const int column = current.isValid() ? current.column() : 0;
    switch (action) {
    case MoveUp:
    // With no current item, up and down both land on row 0 and page moves count from row 0.
    case MovePrevious: row = current.isValid() ? row - 1 : 0; break;
    case MoveDown:
    case MoveNext: row = current.isValid() ? row + 1 : 0; break;
    case MovePageUp: row -= visibleRows(); break;
    case MovePageDown: row += visibleRows(); break;
    case MoveHome: row = 0; break;
    case MoveEnd: row = rows - 1; break;
    case MoveLeft:
    case MoveRight: break;
    }
    // Clamping makes page moves stop on the first or last row; left and right keep the current
    // column.
    return model()->index(std::clamp(row, 0, rows - 1), column, rootIndex());
}

int LogListView::horizontalOffset() const { return horizontalScrollBar()->value(); }

int LogListView::verticalOffset() const { return topRow() * rowHeight(); }

// Selection is by whole rows over all columns, whatever the rectangle's x span; a top above the
// viewport counts as row topRow.
void LogListView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    if (!model() || !selectionModel())
        return;
    const int rows = model()->rowCount(rootIndex());
    const int columns = model()->columnCount(rootIndex());
    if (rows == 0 || columns == 0)
        return;
    const QRect r = rect.normalized();
    const qint64 first = qint64(topRow()) + std::max(0, r.top()) / rowHeight();
    const qint64 last = qint64(topRow()) + std::max(0, r.bottom()) / rowHeight();
    // A rectangle starting below the last row selects nothing; one ending below it stops at the
    // last row.
    if (first >= rows)
        return;
    const QItemSelection selection(model()->index(int(first), 0, rootIndex()),
                                   model()->index(int(std::min<qint64>(last, rows - 1)), columns - 1, rootIndex()));
    selectionModel()->select(selection, command);
}

QRegion LogListView::visualRegionForSelection(const QItemSelection& selection) const
{
    QRegion region;
    // bottom is one past the last whole row, so a partly shown row at the foot is covered too.
    const int top = topRow(), bottom = top + visibleRows();
    for (const QItemSelectionRange& range : selection) {
        // Each selected range is clipped to the rows on screen and drawn as a full-width band.
        const int first = std::max(range.top(), top), last = std::min(range.bottom(), bottom);
        if (first <= last)
            region += QRect(0, (first - top) * rowHeight(), viewport()->width(), (last - first + 1) * rowHeight());
    }
    return region;
}

void LogListView::paintEvent(QPaintEvent* event)
{
    if (!model())
        return;
    QPainter painter(viewport());
    const int rows = model()->rowCount(rootIndex());
    const int columns = model()->columnCount(rootIndex());
    const int h = rowHeight();
    QStyleOptionViewItem base;
    initViewItemOption(&base);
    // Focus is cleared from the shared option and set again below only on the current row, so one
    // row shows the focus frame.
    base.state &= ~QStyle::State_HasFocus;
    const QModelIndex current = currentIndex();
    QItemSelectionModel* selection = selectionModel();

    // Stops at the viewport's foot or the last row, so only rows on screen ask the model for their
    // data.
    for (int row = topRow(), y = 0; row < rows && y < viewport()->height(); ++row, y += h) {
        // Rows outside the area being repainted are skipped.
        if (y + h <= event->rect().top() || y > event->rect().bottom())
            continue;
        const bool selected = selection && selection->isRowSelected(row, rootIndex());
        for (int column = 0; column < columns; ++column) {
            if (m_header->isSectionHidden(column))
                continue;
            QStyleOptionViewItem option = base;
            option.rect = QRect(m_header->sectionViewportPosition(column), y, m_header->sectionSize(column), h);
            // Columns scrolled away or outside the repainted area are skipped without touching the
            // model.
            if (!option.rect.intersects(event->rect()))
                continue;
            const QModelIndex index = model()->index(row, column, rootIndex());
            if (selected)
                option.state |= QStyle::State_Selected;
            if (hasFocus() && current.isValid() && current.row() == row)
                option.state |= QStyle::State_HasFocus;
            itemDelegateForIndex(index)->paint(&painter, option, index);
        }
    }
}

void LogListView::updateGeometries()
{
    // The header's band is its size hint, or nothing while hidden; the viewport margin reserves it
    // and the header sits right above the viewport.
    const int headerHeight = m_header->isHidden() ? 0 : std::max(m_header->minimumHeight(), m_header->sizeHint().height());
    setViewportMargins(0, headerHeight, 0, 0);
    const QRect vg = viewport()->geometry();
    m_header->setGeometry(vg.left(), vg.top() - headerHeight, vg.width(), headerHeight);

    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    const int visible = visibleRows();
    // The range is in rows: the greatest top row that still fills the viewport, e.g. 1000 rows
    // with 25 visible gives 0 to 975.
    verticalScrollBar()->setRange(0, std::max(0, rows - visible));
    verticalScrollBar()->setPageStep(visible);
    verticalScrollBar()->setSingleStep(1);
    // In pixels: the columns' total width beyond the viewport's width.
    horizontalScrollBar()->setRange(0, std::max(0, m_header->length() - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(20);
    // Realigns the header after a new range may have clamped the scroll value.
    m_header->setOffset(horizontalScrollBar()->value());
    QAbstractItemView::updateGeometries();
}

// The deltas are ignored: positions are all recomputed from the current scroll values, so a full
// redraw is enough.
void LogListView::scrollContentsBy(int, int)
{
    m_header->setOffset(horizontalScrollBar()->value());
    viewport()->update();
}

void LogListView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    updateGeometries();
    // Repaints only when the new rows touch the visible window; rows added below it change just
    // the scroll range.
    if (end >= topRow() && start <= topRow() + visibleRows())
        viewport()->update();
}

void LogListView::reset()
{
    // After a model reset the ranges are recomputed and the whole viewport redrawn.
    QAbstractItemView::reset();
    updateGeometries();
    viewport()->update();
}
