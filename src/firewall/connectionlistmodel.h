#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <array>
#include <vector>

// The rows of the connection list: a text and three sub-items, and a key that is "x" and the
// row's index in the table read (so it follows the row's place and needs no storing). A plain
// model keeps a rebuild of a large table cheap.
class ConnectionListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColAddress, ColRemotePort, ColLocalPort, ColState, ColumnCount };

    struct Row {
        std::array<QString, ColumnCount> texts;
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Replaces every row at once; any selection in a view is gone afterwards.
    void setRows(std::vector<Row> rows);
    // Makes the list hold the rows of a new table read by difference: `oldIndex[i]` is the
    // place of new row i in the list now, or -1 for a new row. New rows take their texts from
    // `fresh` in order; so do the rows at the places `retexted` lists (ascending), which stay
    // with new texts (a connection whose state changed). Rows that stay keep their selection
    // in views. While the rows that stay keep their order, the rows that come and go are
    // removed and inserted as ranges, so views change only there.
    void updateRows(const std::vector<int>& oldIndex, std::vector<Row> fresh,
                    const std::vector<int>& retexted = {});
    const std::vector<Row>& rows() const { return m_rows; }
    // The key of the row at `row` (also the data of its Qt::UserRole).
    static QString key(int row) { return QLatin1Char('x') + QString::number(row); }

signals:
    // After every rebuild of the list: its rows changed, or a rebuild was forced.
    void rebuilt();

private:
    const Row* rowAt(int i) const;
    void moveRows(const std::vector<int>& oldIndex, std::vector<Row>& fresh,
                  const std::vector<char>& newTexts);
    void changeRanges(const std::vector<int>& oldIndex, std::vector<Row>& fresh,
                      const std::vector<char>& newTexts);

    std::vector<Row> m_rows;
    // While rows are removed and inserted one range after another: the rows not yet passed,
    // m_old from m_oldNext on, follow m_rows.
    std::vector<Row> m_old;
    size_t m_oldNext = 0;
};
