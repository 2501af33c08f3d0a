#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <array>
#include <vector>

// The rows of the connection list: a key ("x" and the row's index in the table read), a text
// and three sub-items. A plain model keeps a rebuild of a large table cheap.
class ConnectionListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColAddress, ColRemotePort, ColLocalPort, ColState, ColumnCount };

    struct Row {
        QString key;
        std::array<QString, ColumnCount> texts;
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Replaces every row at once; any selection in a view is gone afterwards.
    void setRows(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return m_rows; }
    // The row with that key, or nullptr.
    const Row* findKey(const QString& key) const;

private:
    std::vector<Row> m_rows;
};
