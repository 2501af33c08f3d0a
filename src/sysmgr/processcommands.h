#pragma once

#include "platform/processtable.h"

#include <QObject>
#include <QPointer>
#include <QString>

class AppContext;
class ProcessListEngine;
class QLabel;
class QTreeWidgetItem;
class QWidget;

// What the buttons of a process list do to the selected process: end, kill, priority, the
// column sort, and in the process window the file's recycle bin, properties and folder. Each
// acts on the process the row names (its id and start time): a row that has left the list
// while a box was open acts on nothing, and a process that took its id is never hit.
class ProcessCommands final : public QObject {
    Q_OBJECT
public:
    ProcessCommands(AppContext& ctx, ProcessListEngine& engine, QObject* parent = nullptr);

    // Handlers.
    void EndClick();                       // "结束进程"
    void KillClick();                      // "强K进程"
    void PriorityClick(quint32 priorityClass);
    void RefreshClick();                   // "刷新"
    void ColumnClick(int column);          // 0-based
    void DeleteFileClick();                // "删除进程序文件"
    void PropertiesClick(QWidget* owner);  // "查看进程属性"
    void FolderClick();                    // "打开进程目录"
    void ItemClick(QTreeWidgetItem* item, QLabel* remarkLabel);

    // Ends the process (asks it to end); nothing is reported.
    void EndPro(const platform::ProcessId& PID);
    // Non-zero when the class was set.
    int SetProClass(const platform::ProcessId& PID, quint32 ClassID);
    // The priority class's text; empty when it cannot be read.
    QString GetProClass(qint32 PID);

    // The column sort: whether the list is sorted, by which column, in which order.
    bool sorted() const { return m_sorted; }
    int sortKey() const { return m_sortKey; }
    Qt::SortOrder sortOrder() const { return m_order; }

private:
    QTreeWidgetItem* selectedRow() const;
    const platform::ProcessImage* selectedImage() const;
    // End or kill the selected row's process after its confirmation, then refresh.
    void endSelected(bool force);

    AppContext& ctx;
    QPointer<ProcessListEngine> m_engine;
    bool m_sorted = false;
    int m_sortKey = 0;
    Qt::SortOrder m_order = Qt::AscendingOrder;
};
