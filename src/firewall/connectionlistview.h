#pragma once

#include <QTreeView>

// The connection list's view. The list changes at almost every poll under churn; this view
// repaints only what those changes make look different: the scroll bar when its slider or
// arrows move, the header when its sections change.
class ConnectionListView final : public QTreeView {
public:
    explicit ConnectionListView(QWidget* parent = nullptr);
};
