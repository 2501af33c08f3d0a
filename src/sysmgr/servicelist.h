#pragma once

// The service tab of the main window: the services registered under the services key, the
// description and state of the one selected, and starting and stopping it.

#include <QObject>
#include <QString>

#include <functional>

class AppContext;
class frmMain;

// The services key, as the list reads it through the registry class.
inline const QString ServicesRegKey = QStringLiteral("System\\currentcontrolset\\services");

// The text shown for a service state number: "" for any other number.
QString ServiceStateText(int state);

class ServiceList final : public QObject {
    Q_OBJECT
public:
    // Wires the tab's controls, which the main window has made.
    ServiceList(frmMain& form, AppContext& ctx);

    // Lists every service key that names an account, and counts every key.
    void FillServiceList();

    void SCommand1_Click();  // "获取服务列表"
    void SCommand2_Click();  // "启用服务"
    void SCommand3_Click();  // "禁用服务"
    void lstServices_Click();

    // `ComputerName` empty is this machine; no other machine can be reached. The state text
    // comes to `done`, at once or once the manager has answered (within its time bound).
    void ServiceStatus(const QString& ComputerName, const QString& ServiceName,
                       std::function<void(const QString&)> done);
    void ServiceStart(const QString& ComputerName, const QString& ServiceName);
    void ServiceStop(const QString& ComputerName, const QString& ServiceName);

private:
    QString selectedService() const;
    QString readService(const QString& service, const QString& valueName);
    void startOrStop(bool start);

    frmMain& m_form;
    AppContext& m_ctx;
    quint64 m_request = 0;  // the state answer that is still wanted
};
