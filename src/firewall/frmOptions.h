#pragma once

// The options dialog: the block lists, the activity log, the local-network switch and the
// security level. Its level slider and local-network box are what the rule check reads.

#include <QWidget>

class AppContext;
class ActivityLogModel;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QTabWidget;
class LogListView;

class frmOptions final : public QWidget {
    Q_OBJECT
public:
    // The tabs of SSTab1 and SSTab2.
    enum Tab { TabRules = 0, TabLog = 1, TabSecurity = 2 };
    enum RuleTab { RuleTabIp = 0, RuleTabRemotePort = 1, RuleTabLocalPort = 2 };

    explicit frmOptions(AppContext& ctx);
    ~frmOptions() override;

    void Form_Load();

    // Shows the dialog (not modal) with tab `tab` of SSTab1 selected.
    void showOnTab(int tab);

    // What the rule check reads.
    bool subnetExempt() const;
    int level() const;
    // Takes a level or switch that was changed in the registry from outside.
    void syncFromRegistry();
    // The slider's position for a stored level: a level the program never writes is medium.
    static int levelOf(const QString& seclvl);

    // Handlers.
    void Check1_Click();
    void Slider1_Change();
    void Command1_Click();  // "清除记录"
    void Command2_Click();  // "增加"
    void Command3_Click();  // "删除"
    // The hide-to-tray and exit switches and the autorun buttons: their handlers live with the
    // tray and exit code (frmOptions_switches.cpp).
    void Check2_Click();
    void Check3_Click();
    void Command4_Click();
    void Command5_Click();

    // Controls.
    QTabWidget* SSTab1 = nullptr;
    QTabWidget* SSTab2 = nullptr;
    QListWidget* lstIP = nullptr;
    QListWidget* lstRemP = nullptr;
    QListWidget* lstLocP = nullptr;
    QPushButton* Command3 = nullptr;
    QLineEdit* txtAdd = nullptr;
    QPushButton* Command2 = nullptr;
    LogListView* lstLog = nullptr;
    QPushButton* Command1 = nullptr;
    QCheckBox* Check1 = nullptr;
    QCheckBox* Check2 = nullptr;
    QCheckBox* Check3 = nullptr;
    QGroupBox* Frame2 = nullptr;
    QPushButton* Command4 = nullptr;
    QPushButton* Command5 = nullptr;
    QGroupBox* Frame1 = nullptr;
    QSlider* Slider1 = nullptr;
    QLabel* lblTitle = nullptr;
    QLabel* lblDes = nullptr;
    QLabel* Image1 = nullptr;

    // The list of the selected inner tab and its sub key.
    QListWidget* ruleList(int ruleTab) const;
    static QString ruleKey(int ruleTab);

private:
    QWidget* createRulesPage();
    QWidget* createLogPage();
    QWidget* createSecurityPage();

    AppContext& m_ctx;
    ActivityLogModel* m_logModel = nullptr;
};

// VB's idea of a number: blanks around, a sign, digits with one decimal point, an exponent, or
// &H/&O forms.
bool isNumericText(const QString& text);
