#include "firewall/connectionlistmodel.h"

#include <algorithm>

const ConnectionListModel::Row* ConnectionListModel::rowAt(int i) const
{
    if (i < 0)
        return nullptr;
    if (size_t(i) < m_rows.size())
        return &m_rows[size_t(i)];
    const size_t o = m_oldNext + (size_t(i) - m_rows.size());
    return o < m_old.size() ? &m_old[o] : nullptr;
}

int ConnectionListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size() + (m_old.size() - m_oldNext));
}

int ConnectionListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ConnectionListModel::data(const QModelIndex& index, int role) const
{
    const Row* r = index.isValid() ? rowAt(index.row()) : nullptr;
    if (!r)
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return r->texts[size_t(index.column())];
    if (role == Qt::UserRole)
        return key(index.row());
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

void ConnectionListModel::updateRows(const std::vector<int>& oldIndex, std::vector<Row> fresh,
                                     const std::vector<int>& retexted)
{
    const size_t n = oldIndex.size();
    bool same = n == m_rows.size() && retexted.empty();
    for (size_t i = 0; same && i < n; ++i)
        same = oldIndex[i] == int(i);
    if (same) {
        emit rebuilt();
        return;
    }
    std::vector<char> newTexts(n, 0);
    for (int i : retexted) {
        if (i >= 0 && size_t(i) < n)
            newTexts[size_t(i)] = 1;
    }
    // Rows that stay in their order (as the kernel lists connections, mostly) let the rest
    // come and go as ranges; rows that changed places move with one change of layout.
    bool inOrder = true;
    int last = -1;
    for (size_t i = 0; inOrder && i < n; ++i) {
        const int o = oldIndex[i];
        if (o < 0)
            continue;
        inOrder = o > last && size_t(o) < m_rows.size();
        last = o;
    }
    if (inOrder)
        changeRanges(oldIndex, fresh, newTexts);
    else
        moveRows(oldIndex, fresh, newTexts);

    // Rows that stay with new texts: only their cells change.
    for (size_t i = 0; i < n;) {
        if (!newTexts[i] || oldIndex[i] < 0) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j + 1 < n && newTexts[j + 1] && oldIndex[j + 1] >= 0)
            ++j;
        emit dataChanged(index(int(i), 0), index(int(j), ColumnCount - 1), {Qt::DisplayRole});
        i = j + 1;
    }
    emit rebuilt();
}

void ConnectionListModel::changeRanges(const std::vector<int>& oldIndex, std::vector<Row>& fresh,
                                       const std::vector<char>& newTexts)
{
    // One pass: m_rows grows into the new list while the old rows not yet passed follow it, so
    // the model is whole at every signal and each row is moved once.
    std::swap(m_old, m_rows);  // m_rows takes the storage of the last pass
    m_oldNext = 0;
    m_rows.clear();
    m_rows.reserve(oldIndex.size());
    size_t nextFresh = 0;
    auto takeFresh = [&] { return nextFresh < fresh.size() ? std::move(fresh[nextFresh++]) : Row{}; };
    auto place = [&](Row&& r) { m_rows.push_back(std::move(r)); };
    auto removeUpTo = [&](size_t end) {  // the old rows before `end` that are not kept
        if (m_oldNext >= end)
            return;
        const int at = int(m_rows.size());
        beginRemoveRows({}, at, at + int(end - m_oldNext) - 1);
        m_oldNext = end;
        endRemoveRows();
    };
    const size_t n = oldIndex.size();
    for (size_t i = 0; i < n;) {
        const int o = oldIndex[i];
        if (o >= 0) {
            removeUpTo(size_t(o));
            Row r = std::move(m_old[m_oldNext++]);
            if (newTexts[i])
                r.texts = takeFresh().texts;
            place(std::move(r));
            ++i;
            continue;
        }
        size_t j = i;
        while (j < n && oldIndex[j] < 0)
            ++j;
        const int at = int(m_rows.size());
        beginInsertRows({}, at, at + int(j - i) - 1);
        for (; i < j; ++i)
            place(takeFresh());
        endInsertRows();
    }
    removeUpTo(m_old.size());
    m_old.clear();
    m_oldNext = 0;
}

void ConnectionListModel::moveRows(const std::vector<int>& oldIndex, std::vector<Row>& fresh,
                                   const std::vector<char>& newTexts)
{
    // One change of layout for the whole difference: the rows that stay move to their new
    // places with their texts, and the views' selection and current row follow them.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const size_t n = oldIndex.size();
    std::vector<int> newIndexOfOld(m_rows.size(), -1);
    std::vector<Row> rows;
    rows.reserve(n);
    size_t nextFresh = 0;
    auto takeFresh = [&] { return nextFresh < fresh.size() ? std::move(fresh[nextFresh++]) : Row{}; };
    for (size_t i = 0; i < n; ++i) {
        const int o = oldIndex[i];
        if (o >= 0 && size_t(o) < m_rows.size() && newIndexOfOld[size_t(o)] < 0) {
            rows.push_back(std::move(m_rows[size_t(o)]));
            newIndexOfOld[size_t(o)] = int(i);
            if (newTexts[i])
                rows.back().texts = takeFresh().texts;
        } else {
            rows.push_back(takeFresh());
        }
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
}
