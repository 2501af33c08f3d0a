#pragma once

// A report-style list for very long lists: rows of one height, scrolled a row at a time, with
// a header for the columns. It keeps nothing per row, so a list of millions of rows costs no
// more than a short one; only the rows on screen are asked for their texts.

#include <QAbstractItemView>

class QHeaderView;

class LogListView final : public QAbstractItemView {
    Q_OBJECT
public:
    explicit LogListView(QWidget* parent = nullptr);

    QHeaderView* header() const { return m_header; }
    int rowHeight() const;
    // The first row on show.
    int topRow() const;

    void setModel(QAbstractItemModel* model) override;
    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    // Type-ahead search would read every row of a long log.
    void keyboardSearch(const QString&) override {}

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void paintEvent(QPaintEvent* event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;

public slots:
    void reset() override;

private:
    int visibleRows() const;
    int rowAt(int y) const;

    QHeaderView* m_header;
};
