#include "sysmgr/processengine.h"

#include "shell/vb.h"
#include "sysmgr/shellhelpers.h"

#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPixmap>
#include <QStyle>
#include <QTreeWidget>

qint64 WorkingSetK(quint64 bytes)
{
    const quint64 q = bytes / 1024;
    const quint64 r = bytes % 1024;
    return qint64(r > 512 || (r == 512 && (q & 1)) ? q + 1 : q);
}

ProcessListEngine::ProcessListEngine(platform::ProcessTable& table, QTreeWidget* list, Kind kind,
                                     QObject* parent)
    : QObject(parent), m_table(table), m_list(list), m_kind(kind)
{
}

ProcessListEngine::~ProcessListEngine() = default;

void ProcessListEngine::AddColumns()
{
    QTreeWidgetItem* header = m_list->headerItem();
    if (m_kind == Kind::MainList) {
        m_list->setColumnCount(3);
        header->setText(ColName, QStringLiteral("进程名称"));
        header->setText(ColPid, QStringLiteral("PID"));
        header->setText(ColMemory, QStringLiteral("内存(K)"));
        m_list->setColumnWidth(ColName, tw(2300));
        m_list->setColumnWidth(ColPid, tw(1000));
        m_list->setColumnWidth(ColMemory, tw(1000));
    } else {
        m_list->setColumnCount(8);
        const QString captions[] = {QStringLiteral("进程名称"), QStringLiteral("PID"),
                                    QStringLiteral("内存(K)"),  QStringLiteral("种类"),
                                    QStringLiteral("级别"),     QStringLiteral("优先"),
                                    QStringLiteral("进程路径"), QStringLiteral("备注")};
        const int widths[] = {0, 600, 900, 600, 600, 600, 0, 2650};  // 0: the list's default
        for (int c = 0; c < 8; ++c) {
            header->setText(c, captions[c]);
            if (widths[c])
                m_list->setColumnWidth(c, tw(widths[c]));
        }
        // Process ids reach seven digits (4194304): the column shows them whole.
        const QStyle* style = m_list->style();
        const int margin = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_list) + 1);
        const int digits = m_list->fontMetrics().boundingRect(QStringLiteral("4194304")).width() + margin + 2;
        if (m_list->columnWidth(ColPid) < digits)
            m_list->setColumnWidth(ColPid, digits);
        header->setTextAlignment(ColMemory, Qt::AlignRight | Qt::AlignVCenter);
    }
    m_list->header()->setSectionsClickable(true);
    // Rows of one height: a changed cell then costs no measuring of its row.
    m_list->setUniformRowHeights(true);
    m_list->setRootIsDecorated(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
}

QString ProcessListEngine::priorityText(quint32 priorityClass)
{
    switch (priorityClass) {
    case platform::NORMAL_PRIORITY_CLASS: return QStringLiteral("标准");
    case platform::IDLE_PRIORITY_CLASS: return QStringLiteral("低");
    case platform::HIGH_PRIORITY_CLASS: return QStringLiteral("高");
    case platform::REALTIME_PRIORITY_CLASS: return QStringLiteral("实时");
    case platform::BELOW_NORMAL_PRIORITY_CLASS: return QStringLiteral("较低");
    case platform::ABOVE_NORMAL_PRIORITY_CLASS: return QStringLiteral("较高");
    default: return {};
    }
}

void ProcessListEngine::setLabel(QLabel* label, const QString& text)
{
    if (label && label->text() != text)
        label->setText(text);
}

void ProcessListEngine::ListProcess()
{
    int count = 0;
    quint64 total = 0;
    m_added.clear();
    if (m_table.snapshotFor(this, m_pids)) {
        const bool window = m_kind == Kind::ProcessWindow;
        if (window)
            markShownRows();
        ++m_tick;
        for (const qint32 pid : m_pids) {
            ++count;
            const auto it = m_rows.find(pid);
            if (it == m_rows.end()) {
                if (auto proc = m_table.open(pid))
                    if (QTreeWidgetItem* item = newRow(std::move(proc), total))
                        m_added.push_back(item);
                continue;
            }
            // A known row: its memory, and in the window its priority; a cell is written
            // only when its number changed.
            Row& row = it->second;
            quint64 bytes = 0;
            if (row.proc->workingSetFor(this, bytes)) {
                total += bytes;
                const qint64 k = WorkingSetK(bytes);
                if (k != row.memK) {
                    row.memK = k;
                    row.item->setText(ColMemory, QString::number(k));
                }
            }
            // The priority of a row on screen every time, of the others once in five refreshes
            // (a second): it changes only when someone sets it.
            if (window && (row.shownAt == m_tick
                           || (quint64(pid) + quint64(m_tick)) % kPriorityEvery == 0)) {
                const quint32 priority = m_table.priorityClass(pid);
                if (priority != row.priority) {
                    row.priority = priority;
                    row.item->setText(ColPriority, priorityText(priority));
                }
            }
        }
    }
    if (!m_added.isEmpty())
        m_list->addTopLevelItems(m_added);
    m_added.clear();

    if (m_kind == Kind::MainList) {
        if (count != 0)
            setLabel(countLabel, QStringLiteral("总进程数：") + QString::number(count));
        if (total != 0) {
            const QString size = FormatByteSize(total);
            setLabel(memoryLabel, QStringLiteral("物理内存占用:") + size);
            setLabel(statusMemoryLabel, QStringLiteral("内存:") + size);
        }
    } else if (count != LastProcessCount) {
        setLabel(countLabel, QStringLiteral("进程数：") + QString::number(count));
        LastProcessCount = count;
    }
}

void ProcessListEngine::markShownRows()
{
    if (!m_list->isVisible() || m_list->topLevelItemCount() == 0)
        return;
    // The rows from the one at the view's top to the one at its bottom, in the list's order.
    const QRect area = m_list->viewport()->rect();
    const QModelIndex first = m_list->indexAt(area.topLeft());
    if (!first.isValid())
        return;
    QModelIndex last = m_list->indexAt(QPoint(area.left(), area.bottom()));
    const int end = last.isValid() ? last.row() : m_list->topLevelItemCount() - 1;
    const qint64 mark = m_tick + 1;  // the refresh about to run
    for (int r = first.row(); r <= end; ++r)
        if (const QTreeWidgetItem* item = m_list->topLevelItem(r)) {
            const auto it = m_rows.find(item->text(ColPid).toInt());
            if (it != m_rows.end() && it->second.item == item)
                it->second.shownAt = mark;
        }
}

QTreeWidgetItem* ProcessListEngine::newRow(std::shared_ptr<platform::OpenProcess> proc,
                                           quint64& total)
{
    const platform::ProcessImage& image = proc->image();
    // The text is what the lists show; the bytes name the file for every look-up and action.
    const QString path = CheckPath(image.path);
    if (path.isEmpty())
        return nullptr;
    const QByteArray native = path == image.path ? image.native : QFile::encodeName(path);
    const qint32 pid = proc->id().pid;

    // The name as the directory entry on disk has it; none for a deleted image, the table's
    // own name when the look-up itself fails.
    QString name;
    platform::FileId atPath;
    if (!image.deleted) {
        if (!platform::lookupFileName(native, name, &atPath))
            name = m_table.entryName(pid);
    }
    // The picture is the file's own: a file that has taken the path since is another file.
    const bool ownFile = !atPath.isNull() && atPath == image.file;

    auto* item = new QTreeWidgetItem;
    item->setText(ColName, name);
    item->setText(ColPid, QString::number(pid));
    Row row;
    quint64 bytes = 0;
    if (proc->workingSetFor(this, bytes)) {
        total += bytes;
        row.memK = WorkingSetK(bytes);
        item->setText(ColMemory, QString::number(row.memK));
    }
    if (m_kind == Kind::ProcessWindow) {
        item->setTextAlignment(ColMemory, Qt::AlignRight | Qt::AlignVCenter);
        row.priority = m_table.priorityClass(pid);
        item->setText(ColPriority, priorityText(row.priority));
        item->setText(ColPath, path);
    }

    // One picture per image path; a path that gave none is tried again by its next row.
    auto icon = ownFile ? m_IM1.constFind(path) : m_IM1.constEnd();
    if (ownFile && icon == m_IM1.constEnd()) {
        const QPixmap picture = GetFileIcon(native, true);
        if (!picture.isNull())
            icon = m_IM1.insert(path, QIcon(picture));
    }
    if (icon != m_IM1.constEnd()) {
        item->setIcon(ColName, *icon);
    } else {
        if (m_noIcon.isNull()) {
            QPixmap clear(16, 16);
            clear.fill(Qt::transparent);
            m_noIcon = QIcon(clear);
        }
        item->setIcon(ColName, m_noIcon);
    }

    if (m_kind == Kind::ProcessWindow) {
        if (m_descriptions.fileName() != DescriptionFile)
            m_descriptions = IniFile(DescriptionFile);
        const ProcessDescription d = LookupDescription(path, m_descriptions);
        item->setText(ColKind, d.kind);
        item->setText(ColLevel, d.level);
        item->setText(ColRemark, d.remark);
    }

    row.proc = std::move(proc);
    row.item = item;
    m_rows.emplace(pid, std::move(row));
    return item;
}

void ProcessListEngine::CheckProcess()
{
    if (m_rows.empty())
        return;
    m_sweep.clear();
    for (const auto& [pid, row] : m_rows)
        m_sweep.push_back(row.proc.get());
    m_table.ended(m_sweep, m_ended);
    for (size_t i = 0; i < m_sweep.size(); ++i) {
        if (!m_ended[i])
            continue;
        const auto it = m_rows.find(m_sweep[i]->id().pid);
        QTreeWidgetItem* item = it->second.item;
        // The list would hand a leaving row's selection on to its neighbour, and a command
        // would then reach a process nobody chose: nothing stays selected, nor current.
        if (item->isSelected())
            m_list->selectionModel()->clear();
        else if (m_list->currentItem() == item)
            m_list->selectionModel()->clearCurrentIndex();
        delete item;  // leaves the list
        m_rows.erase(it);
    }
}

int ProcessListEngine::HaveItem(qint32 itemID) const
{
    const auto it = m_rows.find(itemID);
    if (it == m_rows.end())
        return 0;
    return m_list->indexOfTopLevelItem(it->second.item) + 1;
}

const ProcessListEngine::Row* ProcessListEngine::rowOf(const QTreeWidgetItem* item) const
{
    if (!item)
        return nullptr;
    const auto it = m_rows.find(item->text(ColPid).toInt());
    if (it == m_rows.end() || it->second.item != item)
        return nullptr;
    return &it->second;
}

platform::ProcessId ProcessListEngine::rowProcess(const QTreeWidgetItem* item) const
{
    const Row* row = rowOf(item);
    return row ? row->proc->id() : platform::ProcessId{};
}

const platform::ProcessImage* ProcessListEngine::rowImage(const QTreeWidgetItem* item) const
{
    const Row* row = rowOf(item);
    return row ? &row->proc->image() : nullptr;
}

QTreeWidgetItem* ProcessListEngine::findRow(const platform::ProcessId& id) const
{
    const auto it = m_rows.find(id.pid);
    if (id.pid == 0 || it == m_rows.end() || it->second.proc->id() != id)
        return nullptr;
    return it->second.item;
}
