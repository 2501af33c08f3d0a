#pragma once

#include "traffic/ipHelper.h"
#include "traffic/trafficmeter.h"

#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class AppContext;
class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;

// The traffic engine: a window that is never shown. Once per wall-clock second it reads the
// interface table through its own reader and writes the totals, the bytes moved since its
// previous step, and their peaks and averages into its labels, which the main window's panel
// copies.
class frmMain2 final : public QWidget {
    Q_OBJECT
public:
    explicit frmMain2(AppContext& ctx);
    ~frmMain2() override;

    void Form_Load();

    // The step (every 50 ms; acts once the wall clock's second has changed).
    void tmrUpdate_Timer();
    // Every 3000 ms from creation, restarted by every new peak: the peaks fall to 0.
    void tmrReset_Timer();

    QLabel* lblRecv = nullptr;
    QLabel* lblSent = nullptr;
    QLabel* lblDSpeed = nullptr;
    QLabel* lblUSpeed = nullptr;
    QLabel* lblDownloadSpeedTop = nullptr;
    QLabel* lblUploadSpeedTop = nullptr;
    QLabel* lblDownloadSpeedAverage = nullptr;
    QLabel* lblUploadSpeedAverage = nullptr;
    QLabel* Label1 = nullptr;  // received total, plain number
    QLabel* Label8 = nullptr;  // sent total, plain number
    QLabel* Label6 = nullptr;  // bytes received in the last step, plain number
    QLabel* Label7 = nullptr;  // bytes sent in the last step, plain number
    QLabel* lblType = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QComboBox* cboConnectionType = nullptr;
    QPushButton* cmdConnectionType = nullptr;
    QPushButton* Command1 = nullptr;
    QTimer* tmrUpdate = nullptr;
    QTimer* tmrReset = nullptr;
    QMenu* mnuPopup = nullptr;
    QAction* mnuAnalog = nullptr;
    QAction* mnuDigital = nullptr;
    QAction* mnuLogToDatabase = nullptr;

    // Time of the last step, whole seconds of the wall clock (since the epoch).
    qint64 LastUpdateTime = 0;
    const TrafficMeter& meter() const { return m_meter; }
    // The wall clock in whole seconds; tests set it.
    std::function<qint64()> now;

signals:
    // A step changed the text of a label that the main window's panel copies.
    void mirroredTextsChanged();

private:
    // The texts of the labels that the main window's panel copies, in a fixed order.
    std::array<QString, 8> mirroredTexts() const;

    void fillList(const CInterfaces& list);
    void selectEntry();

    AppContext& ctx;
    std::unique_ptr<CIpHelper> m_ipHelper;
    TrafficMeter m_meter;
};
