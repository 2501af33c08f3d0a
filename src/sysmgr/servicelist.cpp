#include "sysmgr/servicelist.h"

#include "platform/servicemanager.h"
#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "shell/modReg.h"
#include "shell/vb.h"
#include "sysmgr/clsRegistry.h"

#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

QString ServiceStateText(int state)
{
    switch (state) {
    case platform::SERVICE_STOPPED: return QStringLiteral("已停止");
    case platform::SERVICE_START_PENDING: return QStringLiteral("开始");
    case platform::SERVICE_STOP_PENDING: return QStringLiteral("停止");
    case platform::SERVICE_RUNNING: return QStringLiteral("已启动");
    case platform::SERVICE_CONTINUE_PENDING: return QStringLiteral("继续");
    case platform::SERVICE_PAUSE_PENDING:
    case platform::SERVICE_PAUSED: return QStringLiteral("暂停");
    default: return QString();
    }
}

ServiceList::ServiceList(frmMain& form, AppContext& ctx) : QObject(&form), m_form(form), m_ctx(ctx)
{
    // The description's own face where this machine has it; otherwise its sans-serif face, in
    // the same size, rather than the face fontconfig would put in its place (a calligraphic one
    // on some systems, hard to read at this size).
    QFont font = form.lblDescription->font();
    font.setFamilies({font.family(), QFontInfo(QFont(QStringLiteral("sans-serif"))).family()});
    form.lblDescription->setFont(font);

    connect(form.SCommand1, &QPushButton::clicked, this, &ServiceList::SCommand1_Click);
    connect(form.SCommand2, &QPushButton::clicked, this, &ServiceList::SCommand2_Click);
    connect(form.SCommand3, &QPushButton::clicked, this, &ServiceList::SCommand3_Click);
    // A click shows the service, also one already selected; so does a move with the keys.
    connect(form.lstServices, &QListWidget::itemClicked, this, &ServiceList::lstServices_Click);
    connect(form.lstServices, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && QGuiApplication::mouseButtons() == Qt::NoButton)
            lstServices_Click();
    });
}

QString ServiceList::selectedService() const
{
    const QListWidgetItem* item = m_form.lstServices->currentItem();
    return m_form.lstServices->currentRow() >= 0 && item ? item->text() : QString();
}

QString ServiceList::readService(const QString& service, const QString& valueName)
{
    clsRegistry reg(m_ctx.registry());
    try {
        return RegValueText(reg.GetValue(HKEY_LOCAL_MACHINE, ServicesRegKey + QLatin1Char('\\') + service,
                                         valueName, QString()));
    } catch (const clsRegistryError&) {
        return QString();
    }
}

void ServiceList::FillServiceList()
{
    clsRegistry reg(m_ctx.registry());
    int count = 0;
    DoEvents();

    // Each fill lists the services once, also after a fill that ran during the wait above.
    // Emptied, the list has no service selected, so the buttons have none to act on.
    if (m_form.lstServices->count() > 0) {
        ++m_request;
        m_form.SCommand2->setEnabled(false);
        m_form.SCommand3->setEnabled(false);
    }
    m_form.lstServices->clear();
    platform::RegistryReadBatch batch(m_ctx.registry());
    for (;;) {
        QString name;
        try {
            name = reg.ListSubKey(HKEY_LOCAL_MACHINE, ServicesRegKey, count, QString());
        } catch (const clsRegistryError&) {
            break;
        }
        if (name.isEmpty())
            break;
        // Keys without an account (drivers, templates) are counted, not listed.
        if (!readService(name, QStringLiteral("ObjectName")).isEmpty())
            m_form.lstServices->addItem(name);
        ++count;
        m_form.lblServiceCount->setText(QStringLiteral("当前 ") + QString::number(count)
                                        + QStringLiteral(" 个服务"));
    }
}

void ServiceList::SCommand1_Click()
{
    FillServiceList();
}

void ServiceList::lstServices_Click()
{
    m_form.SCommand3->setEnabled(false);
    m_form.SCommand2->setEnabled(false);
    const quint64 request = ++m_request;
    const QString service = selectedService();
    if (service.isEmpty())
        return;
    const QString description = readService(service, QStringLiteral("Description"));
    m_form.lblDescription->setText(description.isEmpty()
                                       ? QStringLiteral("无法获取此服务的信息.建议禁用此服务")
                                       : description);
    // The state comes when the manager answers; the window goes on meanwhile. An answer for a
    // service that is no longer the one shown, or after a start or stop, is dropped.
    m_form.lblStatus->setText(QString());
    ServiceStatus(QString(), service, [this, request](const QString& state) {
        if (request != m_request)
            return;
        m_form.lblStatus->setText(state);
        if (state == u"已启动")
            m_form.SCommand3->setEnabled(true);
        if (state == u"已停止")
            m_form.SCommand2->setEnabled(true);
    });
}

void ServiceList::startOrStop(bool start)
{
    const QString service = selectedService();
    if (service.isEmpty())
        return;
    ++m_request;
    const QString description = readService(service, QStringLiteral("Description"));
    if (!description.isEmpty())
        m_form.lblDescription->setText(description);
    // Whether it worked is not known until the service is selected again.
    if (start)
        ServiceStart(QString(), service);
    else
        ServiceStop(QString(), service);
    m_form.lblStatus->setText(start ? QStringLiteral("已启动") : QStringLiteral("已停止"));
    (start ? m_form.SCommand2 : m_form.SCommand3)->setEnabled(false);
}

void ServiceList::SCommand2_Click()
{
    startOrStop(true);
}

void ServiceList::SCommand3_Click()
{
    startOrStop(false);
}

void ServiceList::ServiceStatus(const QString& ComputerName, const QString& ServiceName,
                                std::function<void(const QString&)> done)
{
    platform::ServiceManager* manager = m_ctx.platform().serviceManager.get();
    if (!ComputerName.isEmpty() || !manager) {
        done(QString());
        return;
    }
    manager->queryStatus(ServiceName, this, [done = std::move(done)](int state) { done(ServiceStateText(state)); });
}

void ServiceList::ServiceStart(const QString& ComputerName, const QString& ServiceName)
{
    if (platform::ServiceManager* manager = m_ctx.platform().serviceManager.get();
        ComputerName.isEmpty() && manager)
        manager->start(ServiceName);
}

void ServiceList::ServiceStop(const QString& ComputerName, const QString& ServiceName)
{
    if (platform::ServiceManager* manager = m_ctx.platform().serviceManager.get();
        ComputerName.isEmpty() && manager)
        manager->stop(ServiceName);
}
