/*
 * Builds the main window's process tab and drives its refresh. The tab owns a MainList engine over
 * List1, which writes the count and memory labels, and a commands object that the header and
 * buttons call. Both are children of the tab, and the tab is a child of the form. Load must run
 * before the timers do: it adds the columns, fills the list once and then starts both timers. From
 * then on, timer 1 refreshes the list and lays out the two labels again, and timer 2 removes the
 * rows of processes that have ended.
 */
#include "sysmgr/processtab.h"

#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "sysmgr/Form1.h"
#include "sysmgr/processcommands.h"
#include "sysmgr/processengine.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

ProcessTab::ProcessTab(AppContext& context, frmMain& f) : QObject(&f), ctx(context), form(f)
{
    setObjectName(QStringLiteral("processTab"));
    // The engine has the tab as its parent, so it is deleted with the tab; the labels it writes
    // are attached right after.
    engine = new ProcessListEngine(*ctx.platform().processTable, form.List1,
                                   ProcessListEngine::Kind::MainList, this);
    engine->countLabel = form.jcLabel1;
    engine->memoryLabel = form.jcLabel2;
    engine->statusMemoryLabel = form.Label11;
    // Made after the engine, which it holds by reference for its whole life.
    commands = new ProcessCommands(ctx, *engine, this);
    // The labels' design captions, until a refresh writes them.
    form.jcLabel1->setText(QStringLiteral("Label1"));
    form.jcLabel2->setText(QStringLiteral("Label2"));
    form.Label11->setText(QStringLiteral("Label11"));

    // sectionClicked passes the logical column index, 0-based as ColumnClick expects.
    connect(form.List1->header(), &QHeaderView::sectionClicked, commands, &ProcessCommands::ColumnClick);

    connect(form.jcCommand1, &QPushButton::clicked, commands, &ProcessCommands::EndClick);
    connect(form.jcCommand4, &QPushButton::clicked, commands, &ProcessCommands::KillClick);
    connect(form.jcCommand2, &QPushButton::clicked, commands, &ProcessCommands::RefreshClick);
    const std::pair<QPushButton*, quint32> priorities[] = {
        {form.jcCommand8, platform::REALTIME_PRIORITY_CLASS},
        {form.jcCommand6, platform::HIGH_PRIORITY_CLASS},
        {form.jcCommand7, platform::ABOVE_NORMAL_PRIORITY_CLASS},
        {form.jcCommand9, platform::NORMAL_PRIORITY_CLASS},
        {form.jcCommand10, platform::BELOW_NORMAL_PRIORITY_CLASS},
        {form.jcCommand11, platform::IDLE_PRIORITY_CLASS}};
    // Each lambda keeps its own copy of the class. Using commands as the context object ends the
    // connection when commands is destroyed.
    for (const auto& [button, cls] : priorities)
        connect(button, &QPushButton::clicked, commands, [this, c = cls] { commands->PriorityClick(c); });
    connect(form.Command10, &QPushButton::clicked, this, &ProcessTab::Command10_Click);
    connect(form.jcTimer1, &QTimer::timeout, this, &ProcessTab::jcTimer1_Timer);
    connect(form.jcTimer2, &QTimer::timeout, this, &ProcessTab::jcTimer2_Timer);
}

void ProcessTab::Load()
{
    // Columns come before the first fill, whose cells go into them. The timers start only after
    // it, so their first tick finds rows to update and sweep.
    engine->AddColumns();
    engine->ListProcess();
    // The first fill has just written both labels, so they get placed here instead of waiting for
    // the first timer tick.
    placeCounts();
    form.jcTimer1->start();
    form.jcTimer2->start();
}

void ProcessTab::jcTimer1_Timer()
{
    engine->ListProcess();
    placeCounts();
}

void ProcessTab::placeCounts()
{
    // The count and the memory total share one line that ends at the page's edge. The desktop's
    // font may be wider than the one the line was drawn for: the total then moves left as far
    // as its text needs, never over the count's text, so that the page cuts neither.
    QLabel* count = form.jcLabel1;
    QLabel* memory = form.jcLabel2;
    // Compares against the texts placed last time, so a tick that changed neither label moves
    // nothing.
    if (count->text() == m_placedCount && memory->text() == m_placedMemory)
        return;
    m_placedCount = count->text();
    m_placedMemory = memory->text();
    // Taken once, from the labels as designed and before any setGeometry below moves them. Every
    // later layout then measures from the same line.
    if (m_line.isNull()) {
        m_line = QRect(count->geometry().topLeft(), memory->geometry().bottomRight());
        m_memoryLeft = memory->x();
    }
    const int start = m_line.left();
    const int end = m_line.right() + 1;
    // For example, with start 0, end 400, designed left 250, memory hint 180 and count hint 120:
    // min(250, 220) gives 220, and max(220, 124) keeps 220. The count then gets width 216 and the
    // total gets 180 at x 220.
    int left = std::min(m_memoryLeft, end - memory->sizeHint().width());
    left = std::max(left, start + count->sizeHint().width() + kCountsGap);
    count->setGeometry(start, count->y(), left - kCountsGap - start, count->height());
    // max keeps the width at zero or above when the count's text pushes left past the line's end.
    memory->setGeometry(left, memory->y(), std::max(0, end - left), memory->height());
}

void ProcessTab::jcTimer2_Timer()
{
    engine->CheckProcess();
}

void ProcessTab::Command10_Click()
{
    // raise and activateWindow bring an already open window to the front as well.
    Form1* w = ctx.processForm();
    w->show();
    w->raise();
    w->activateWindow();
}
