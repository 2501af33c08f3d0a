#include "firewall/connectionlistmodel.h"

int ConnectionListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ConnectionListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ConnectionListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= m_rows.size())
        return {};
    const Row& r = m_rows[size_t(index.row())];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return r.texts[size_t(index.column())];
    if (role == Qt::UserRole)
        return r.key;
    return {};
}

QVariant ConnectionListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char16_t* const headers[ColumnCount] = {u"IP地址", u"远程端口", u"本地端口",
                                                           u"属性"};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0
        && section < ColumnCount)
        return QString::fromUtf16(headers[section]);
    return {};
}

void ConnectionListModel::setRows(std::vector<Row> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

const ConnectionListModel::Row* ConnectionListModel::findKey(const QString& key) const
{
    for (const Row& r : m_rows) {
        if (r.key == key)
            return &r;
    }
    return nullptr;
}
