/*
 * Builds the process window and wires it to a ProcessListEngine, which fills List1, and a
 * ProcessCommands, which acts on List1's selected row. Nothing runs on a timer until Form_Load: it
 * adds the columns, sets the description file, lists the processes once, and only then starts the
 * 200 ms refresh and the 500 ms check. Button clicks, header clicks and row clicks all go to the
 * commands object; the properties command also gets this window as the owner of its dialog.
 */
#include "sysmgr/Form1.h"

#include "shell/appcontext.h"
#include "shell/controls.h"
#include "shell/vb.h"
#include "sysmgr/processcommands.h"
#include "sysmgr/processengine.h"

#include <QHeaderView>
#include <QStyle>
#include <QTreeWidget>

Form1* AppContext::processForm()
{
    return firstUse(m_Form1);
}

Form1::Form1(AppContext& context) : ctx(context)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("进程管理"));
    setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    // Closing the window deletes it, together with the engine and commands parented to it. This is
    // why ProcessCommands checks itself again after each message box.
    setAttribute(Qt::WA_DeleteOnClose);
    // At 15 twips a pixel this is 608 by 402 pixels.
    resize(tw(9120), tw(6030));

    jcLabel1 = newLabel(this, "jcLabel1", QStringLiteral("进程序数"), twRect(120, 120, 2535, 255));
    List1 = named(new QTreeWidget(this), "List1");
    List1->setGeometry(twRect(120, 360, 8895, 4335));
    Label1 = newLabel(this, "Label1", QStringLiteral("进程信息"), twRect(120, 4800, 8895, 495));
    Label1->setWordWrap(true);
    jcCommand1 = newButton(this, "jcCommand1", QStringLiteral("结束进程"), twRect(480, 5520, 1455, 375));
    Command1 = newButton(this, "Command1", QStringLiteral("强K进程"), twRect(2040, 5520, 1455, 375));
    jcCommand3 = newButton(this, "jcCommand3", QStringLiteral("删除进程序文件"), twRect(3720, 5520, 1455, 375));
    jcCommand4 = newButton(this, "jcCommand4", QStringLiteral("查看进程属性"), twRect(5400, 5520, 1455, 375));
    jcCommand5 = newButton(this, "jcCommand5", QStringLiteral("打开进程目录"), twRect(7080, 5520, 1455, 375));
    jcTimer1 = newTimer(this, "jcTimer1", 200);
    jcTimer2 = newTimer(this, "jcTimer2", 500);

    engine = new ProcessListEngine(*ctx.platform().processTable, List1,
                                   ProcessListEngine::Kind::ProcessWindow, this);
    engine->countLabel = jcLabel1;
    commands = new ProcessCommands(ctx, *engine, this);

    // The clicked section's index is the column ColumnClick sorts by; clicking the same column
    // again reverses the order.
    connect(List1->header(), &QHeaderView::sectionClicked, commands, &ProcessCommands::ColumnClick);
    connect(List1, &QTreeWidget::itemClicked, this, &Form1::List1_ItemClick);
    connect(jcCommand1, &QPushButton::clicked, commands, &ProcessCommands::EndClick);
    connect(Command1, &QPushButton::clicked, commands, &ProcessCommands::KillClick);
    connect(jcCommand3, &QPushButton::clicked, commands, &ProcessCommands::DeleteFileClick);
    // A lambda is used because PropertiesClick needs an owner widget; with commands as the context
    // object, the connection ends when commands is deleted.
    connect(jcCommand4, &QPushButton::clicked, commands, [this] { commands->PropertiesClick(this); });
    connect(jcCommand5, &QPushButton::clicked, commands, &ProcessCommands::FolderClick);
    connect(jcTimer1, &QTimer::timeout, this, &Form1::jcTimer1_Timer);
    connect(jcTimer2, &QTimer::timeout, this, &Form1::jcTimer2_Timer);
}

Form1::~Form1() = default;

void Form1::Form_Load()
{
    engine->AddColumns();
    engine->DescriptionFile = ctx.appPath() + QStringLiteral("VIDAR.dll");
    engine->ListProcess();
    // The timers start only after the first listing, so the check timer never runs against an
    // empty list.
    jcTimer1->start();
    jcTimer2->start();
}

void Form1::jcTimer1_Timer()
{
    engine->ListProcess();
}

void Form1::jcTimer2_Timer()
{
    engine->CheckProcess();
}

void Form1::List1_ItemClick(QTreeWidgetItem* item)
{
    commands->ItemClick(item, Label1);
}
