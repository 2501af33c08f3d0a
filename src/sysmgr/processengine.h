#pragma once

#include "platform/processtable.h"
#include "sysmgr/shellhelpers.h"

#include <QHash>
#include <QIcon>
#include <QObject>
#include <QString>

#include <memory>
#include <unordered_map>
#include <vector>

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

// Keeps a process list current: the refresh adds a row for every process not yet listed and
// follows the memory of the listed ones; the sweep removes the rows of processes that have
// ended. The main window's process tab and the process window each run one over their own
// list; the window's list is wider (priority, image path and the description file's cells).
class ProcessListEngine final : public QObject {
    Q_OBJECT
public:
    enum class Kind { MainList, ProcessWindow };
    // The columns, in order.
    enum Column { ColName, ColPid, ColMemory, ColKind, ColLevel, ColPriority, ColPath, ColRemark };

    ProcessListEngine(platform::ProcessTable& table, QTreeWidget* list, Kind kind,
                      QObject* parent = nullptr);
    ~ProcessListEngine() override;

    // Labels the refresh writes; null ones are not shown. The main list shows the count and
    // the memory total, the window only the count, and only when it changed.
    QLabel* countLabel = nullptr;
    QLabel* memoryLabel = nullptr;
    QLabel* statusMemoryLabel = nullptr;
    // The process window's description file.
    QString DescriptionFile;
    // The count the window's label shows.
    int LastProcessCount = 0;

    // Adds the list's columns.
    void AddColumns();
    // One refresh and one sweep.
    void ListProcess();
    void CheckProcess();
    // The 1-based position of the row keyed "ID:" + itemID, 0 when none.
    int HaveItem(qint32 itemID) const;

    // The process a row names; pid 0 when the row is not (or no longer) in the list.
    platform::ProcessId rowProcess(const QTreeWidgetItem* item) const;
    // The row of that very process, or null when it has left the list.
    QTreeWidgetItem* findRow(const platform::ProcessId& id) const;
    // The image of the process a row names (its path as the kernel gave it, bytes and text);
    // null when the row is not (or no longer) in the list.
    const platform::ProcessImage* rowImage(const QTreeWidgetItem* item) const;
    // The text of a priority class as the window shows it.
    static QString priorityText(quint32 priorityClass);

    QTreeWidget* list() const { return m_list; }
    Kind kind() const { return m_kind; }
    platform::ProcessTable& table() const { return m_table; }
    // The icons made so far, by image path.
    const QHash<QString, QIcon>& IM1() const { return m_IM1; }

private:
    struct Row {
        std::shared_ptr<platform::OpenProcess> proc;
        QTreeWidgetItem* item = nullptr;
        qint64 memK = -1;
        quint32 priority = 0;
        qint64 shownAt = -1;  // the last refresh that found it on screen
    };
    QTreeWidgetItem* newRow(std::shared_ptr<platform::OpenProcess> proc, quint64& total);
    const Row* rowOf(const QTreeWidgetItem* item) const;
    // Marks the rows the window's list shows now with the coming refresh's number.
    void markShownRows();
    void setLabel(QLabel* label, const QString& text);

    platform::ProcessTable& m_table;
    QTreeWidget* m_list;
    Kind m_kind;
    std::unordered_map<qint32, Row> m_rows;  // by process id; every row of the list
    QHash<QString, QIcon> m_IM1;
    QIcon m_noIcon;  // clear, for rows without a picture: every name starts at one place
    std::vector<qint32> m_pids;
    std::vector<platform::OpenProcess*> m_sweep;
    std::vector<char> m_ended;
    QList<QTreeWidgetItem*> m_added;
    IniFile m_descriptions;  // DescriptionFile, read once for all rows
    qint64 m_tick = 0;  // refreshes so far
    static constexpr quint64 kPriorityEvery = 5;
};

// Working-set bytes to the list's K: rounded to the nearest, a half to the even one.
qint64 WorkingSetK(quint64 bytes);
