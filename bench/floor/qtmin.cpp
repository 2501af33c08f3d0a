// The floor for start-up time and resident size: about the least a Qt Widgets program with a
// window like Sorvanta's main list can be. One window holding a tree of 1,000 rows, titled
// with the executable's name (bench/startup.py waits for a window of that title).

#include <QApplication>
#include <QStringList>
#include <QTreeWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTreeWidget tree;
    tree.setWindowTitle(QCoreApplication::applicationName());
    tree.setColumnCount(4);
    tree.setHeaderLabels({QStringLiteral("本地地址"), QStringLiteral("远程地址"), QStringLiteral("状态"),
                          QStringLiteral("进程")});
    QList<QTreeWidgetItem*> rows;
    rows.reserve(1000);
    for (int i = 0; i < 1000; ++i)
        rows << new QTreeWidgetItem(QStringList{QStringLiteral("127.0.0.1:%1").arg(40000 + i),
                                                QStringLiteral("127.0.0.1:%1").arg(30000 + i),
                                                QStringLiteral("ESTABLISHED"), QString::number(1000 + i)});
    tree.addTopLevelItems(rows);
    tree.resize(640, 480);
    tree.show();
    return app.exec();
}
