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
    emit rebuilt();
}

const QString& ConnectionListModel::keyFor(size_t i)
{
    while (m_keys.size() <= i)
        m_keys.push_back(QLatin1Char('x') + QString::number(m_keys.size()));
    return m_keys[i];
}

void ConnectionListModel::updateRows(const std::vector<int>& oldIndex, std::vector<Row> fresh)
{
    const size_t n = oldIndex.size();
    bool same = n == m_rows.size();
    for (size_t i = 0; same && i < n; ++i)
        same = oldIndex[i] == int(i);
    if (same) {
        emit rebuilt();
        return;
    }

    // One change of layout for the whole difference: the rows that stay move to their new
    // places with their texts, and the views' selection and current row follow them.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> newIndexOfOld(m_rows.size(), -1);
    std::vector<Row> rows;
    rows.reserve(n);
    size_t nextFresh = 0;
    for (size_t i = 0; i < n; ++i) {
        const int o = oldIndex[i];
        if (o >= 0 && size_t(o) < m_rows.size()) {
            rows.push_back(std::move(m_rows[size_t(o)]));
            newIndexOfOld[size_t(o)] = int(i);
        } else {
            rows.push_back(nextFresh < fresh.size() ? std::move(fresh[nextFresh++]) : Row{});
        }
        Row& r = rows.back();
        const QString& key = keyFor(i);
        if (!r.key.isSharedWith(key))
            r.key = key;
    }
    const QModelIndexList from = persistentIndexList();
    m_rows = std::move(rows);
    // Indexes into the new rows: made once the rows are in place.
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& idx : from) {
        const int r = idx.row();
        const int nr = (r >= 0 && size_t(r) < newIndexOfOld.size()) ? newIndexOfOld[size_t(r)] : -1;
        to.append(nr >= 0 ? index(nr, idx.column()) : QModelIndex());
    }
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    emit rebuilt();
}

const ConnectionListModel::Row* ConnectionListModel::findKey(const QString& key) const
{
    for (const Row& r : m_rows) {
        if (r.key == key)
            return &r;
    }
    return nullptr;
}
