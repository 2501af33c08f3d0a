#pragma once

#include <QTreeView>

#include <optional>

// The connection list's view. The list changes at almost every poll under churn; this view
// repaints only what those changes make look different (the scroll bars when their slider
// or arrows move, the header when its sections change), and keeps its rows' laid-out texts.
class ConnectionListView final : public QTreeView {
public:
    explicit ConnectionListView(QWidget* parent = nullptr);

    // Its model's changes of layout move rows only.
    void setModel(QAbstractItemModel* model) override;

protected:
    void updateGeometries() override;

private:
    struct Geometry {
        QSize viewport;
        int headerHeight = 0, headerLength = 0, columns = 0;
        ScrollMode scrollMode = ScrollPerItem;
        bool uniformRows = false;
        bool operator==(const Geometry&) const = default;
    };
    std::optional<Geometry> m_geometry;
};
