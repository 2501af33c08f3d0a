#include "sysmgr/processcommands.h"

#include "platform/desktop.h"
#include "shell/msgbox.h"
#include "shell/vb.h"
#include "sysmgr/processengine.h"
#include "sysmgr/shellhelpers.h"

#include <QLabel>
#include <QTreeWidget>

ProcessCommands::ProcessCommands(AppContext& context, ProcessListEngine& engine, QObject* parent)
    : QObject(parent), ctx(context), m_engine(&engine)
{
}

QTreeWidgetItem* ProcessCommands::selectedRow() const
{
    if (!m_engine)
        return nullptr;
    const QList<QTreeWidgetItem*> selected = m_engine->list()->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

const platform::ProcessImage* ProcessCommands::selectedImage() const
{
    QTreeWidgetItem* row = selectedRow();
    return row ? m_engine->rowImage(row) : nullptr;
}

void ProcessCommands::EndPro(const platform::ProcessId& PID)
{
    if (m_engine && PID.pid != 0)
        m_engine->table().terminate(PID, false);
}

int ProcessCommands::SetProClass(const platform::ProcessId& PID, quint32 ClassID)
{
    if (!m_engine || PID.pid == 0)
        return 0;
    return m_engine->table().setPriorityClass(PID, ClassID) ? 1 : 0;
}

QString ProcessCommands::GetProClass(qint32 PID)
{
    if (!m_engine)
        return {};
    return ProcessListEngine::priorityText(m_engine->table().priorityClass(PID));
}

void ProcessCommands::EndClick()
{
    endSelected(false);
}

void ProcessCommands::KillClick()
{
    endSelected(true);
}

void ProcessCommands::endSelected(bool force)
{
    QTreeWidgetItem* row = selectedRow();
    if (!row)
        return;
    const platform::ProcessId named = m_engine->rowProcess(row);
    const QString text = row->text(ProcessListEngine::ColName);
    const QString prompt = force ? QStringLiteral("确定要强制K掉这个进程吗进程 ") + text + QStringLiteral(" 吗？")
                                 : QStringLiteral("确定要结束进程 ") + text + QStringLiteral(" 吗？");
    const QPointer<ProcessCommands> self(this);
    if (MsgBox(ctx, prompt, vbOKCancel | vbExclamation) != vbOK)
        return;
    // The timers ran while the box was open: the row may have left the list, or the window
    // may be gone.
    if (!self || !m_engine)
        return;
    if (m_engine->findRow(named)) {
        if (force)
            m_engine->table().terminate(named, true);
        else
            EndPro(named);
    }
    m_engine->ListProcess();
}

void ProcessCommands::PriorityClick(quint32 priorityClass)
{
    QTreeWidgetItem* row = selectedRow();
    if (!row)
        return;
    const QString text = row->text(ProcessListEngine::ColName);
    if (SetProClass(m_engine->rowProcess(row), priorityClass) == 0)
        MsgBox(ctx, QStringLiteral("无法为进程 ") + text + QStringLiteral(" 设置优先级。"), vbCritical);
}

void ProcessCommands::RefreshClick()
{
    if (m_engine)
        m_engine->ListProcess();
}

void ProcessCommands::ColumnClick(int column)
{
    if (!m_engine || column < 0)
        return;
    if (column == m_sortKey) {
        m_order = m_order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    } else {
        m_sorted = false;
        m_order = Qt::AscendingOrder;
        m_sortKey = column;
    }
    m_sorted = true;
    // Rows compare by the cell's text, also in the number columns.
    QTreeWidget* list = m_engine->list();
    list->setSortingEnabled(true);
    list->sortByColumn(m_sortKey, m_order);
}

void ProcessCommands::DeleteFileClick()
{
    QTreeWidgetItem* row = selectedRow();
    if (!row)
        return;
    const platform::ProcessId named = m_engine->rowProcess(row);
    // The file named in the box is the one the kernel gave, byte for byte; the file the process
    // runs is known by the kernel's own link to it, whatever is at that path now. An image no
    // longer on disk under its path has no file there to move.
    const platform::ProcessImage* image = m_engine->rowImage(row);
    const QByteArray file = image ? image->native : QByteArray();
    platform::FileId runs;  // none: no file on disk is that file
    if (image && !image->deleted)
        m_engine->table().imageFile(named, runs);
    const QString path = row->text(ProcessListEngine::ColPath);
    const QPointer<ProcessCommands> self(this);
    if (MsgBox(ctx, QStringLiteral("确定要结束进程并删除以下文件吗？\n\n") + path,
               vbOKCancel | vbExclamation) != vbOK)
        return;
    if (!self || !m_engine)
        return;
    // The window may close while events run: only locals are used after them.
    AppContext& context = ctx;
    const QPointer<ProcessListEngine> engine = m_engine;
    if (engine->findRow(named)) {
        QString reason;
        if (!platform::isFile(file, runs, reason)) {
            // The path leads to another file, or to none: the box asked to end the process
            // together with its file, so neither happens.
            RecycleFailed(context, file, reason);
        } else {
            EndPro(named);
            // The process gets a moment to go before its file does; the file is looked at
            // again as it moves.
            DoEvents();
            DoEvents();
            RecycleFile(context, file, runs);
        }
    }
    if (engine)
        engine->ListProcess();
}

void ProcessCommands::PropertiesClick(QWidget* owner)
{
    if (const platform::ProcessImage* image = selectedImage())
        ShowFileProperties(image->native, owner);
}

void ProcessCommands::FolderClick()
{
    if (const platform::ProcessImage* image = selectedImage())
        platform::openNativeFolder(GetParentPath(image->native));
}

void ProcessCommands::ItemClick(QTreeWidgetItem* item, QLabel* remarkLabel)
{
    if (item && remarkLabel)
        remarkLabel->setText(item->text(ProcessListEngine::ColRemark));
}
