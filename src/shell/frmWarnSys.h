#pragma once

#include <QWidget>

class AppContext;
class QCheckBox;
class QLabel;
class QPushButton;

// The notice shown when the main window goes to the tray.
class frmWarnSys final : public QWidget {
    Q_OBJECT
public:
    explicit frmWarnSys(AppContext& ctx);
    void Form_Load() {}

    // "是的": with the box ticked the notice is not shown again; it only hides.
    void Command1_Click();

    QLabel* Label1 = nullptr;
    QCheckBox* Check1 = nullptr;
    QPushButton* Command1 = nullptr;

private:
    AppContext& m_ctx;
};
