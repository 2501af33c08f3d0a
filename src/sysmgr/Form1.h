#pragma once

#include <QWidget>

class AppContext;
class ProcessCommands;
class ProcessListEngine;
class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

// The process window "进程管理": a wider process list with priority, image path and the
// description file's kind, level and remark, and five commands on the selected process. It
// runs its own refresh and sweep while open; closed, it is discarded.
class Form1 final : public QWidget {
    Q_OBJECT
public:
    explicit Form1(AppContext& ctx);
    ~Form1() override;
    void Form_Load();

    QLabel* jcLabel1 = nullptr;
    QTreeWidget* List1 = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* jcCommand1 = nullptr;  // "结束进程"
    QPushButton* Command1 = nullptr;    // "强K进程"
    QPushButton* jcCommand3 = nullptr;  // "删除进程序文件"
    QPushButton* jcCommand4 = nullptr;  // "查看进程属性"
    QPushButton* jcCommand5 = nullptr;  // "打开进程目录"
    QTimer* jcTimer1 = nullptr;
    QTimer* jcTimer2 = nullptr;

    ProcessListEngine* engine = nullptr;
    ProcessCommands* commands = nullptr;

    void jcTimer1_Timer();
    void jcTimer2_Timer();
    void List1_ItemClick(QTreeWidgetItem* item);

private:
    AppContext& ctx;
};
