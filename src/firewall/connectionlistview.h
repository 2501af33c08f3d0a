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

protected:
    void updateGeometries() override;
    bool viewportEvent(QEvent* event) override;

private:
    void fitColumns();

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
