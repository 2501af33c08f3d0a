#pragma once

#include <QTreeView>

#include <optional>
#include <vector>

// The connection list's view. The list changes at almost every poll under churn; this view
// repaints only what those changes make look different (the scroll bars when their slider
// or arrows move, the header when its sections change), and keeps its rows' laid-out texts.
class ConnectionListView final : public QTreeView {
public:
    explicit ConnectionListView(QWidget* parent = nullptr);

    // Its model's changes of layout move rows only.
    void setModel(QAbstractItemModel* model) override;

    // Keeps the columns' widths in these proportions of the width the rows can use (the
    // viewport's, so without the vertical scroll bar while it shows): no horizontal scroll bar.
    void setColumnShares(std::vector<int> shares);

    // Lays the rows out again and repaints only the places whose row looks different.
    void doItemsLayout() override;

protected:
    void updateGeometries() override;
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fitColumns();

    // What one place (a row's height) of the viewport shows: the row's texts and marks.
    struct Place {
        bool known = false;  // painted so since the places last moved
        int row = -1;        // -1: below the last row
        QStringList texts;
        bool selected = false, current = false;
        bool operator==(const Place&) const = default;
    };
    // Where the places lie; when any of this changes, every place moves.
    struct Layout {
        QSize viewport;
        int rowHeight = 0, firstRow = 0, horizontalOffset = 0;
        bool operator==(const Layout&) const = default;
        QRect place(int k) const { return {0, k * rowHeight, viewport.width(), rowHeight}; }
    };
    // The places' layout now, or none where rows may differ in height or scroll by pixels.
    std::optional<Layout> placesLayout() const;
    Place placeNow(const Layout& layout, int place) const;

    std::optional<Layout> m_paintedLayout;
    std::vector<Place> m_painted;

    std::vector<int> m_shares;
    int m_fittedWidth = -1;
    struct Geometry {
        QSize viewport;
        int headerHeight = 0, headerLength = 0, columns = 0;
        ScrollMode scrollMode = ScrollPerItem;
        bool uniformRows = false;
        bool operator==(const Geometry&) const = default;
    };
    std::optional<Geometry> m_geometry;
};
