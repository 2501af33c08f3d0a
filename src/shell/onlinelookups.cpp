/*
 * Drives the main window's network parts: the address line, the external address lookup, the
 * version check and the links to a host read from the registry. Three main-window timers refresh
 * the status label, the local address and the external address fetched by Inet1; Inet2 fetches the
 * version page. Response bodies are handed to runBeside, and its callback writes the result back
 * to the window. Every request URL comes from vendorUrl, which returns an empty URL for a host
 * that fails its checks.
 */
#include "shell/onlinelookups.h"

#include "firewall/frmOptions.h"
#include "platform/ansicodec.h"
#include "platform/beside.h"
#include "platform/boundedhtml.h"
#include "platform/desktop.h"
#include "platform/httpget.h"
#include "platform/sysinfo.h"
#include "platform/webview.h"
#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "shell/modReg.h"
#include "shell/mousehandler.h"
#include "shell/msgbox.h"

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>

namespace {

const QString kResultTitle = QStringLiteral("查询结果");

const QString kVersion = QStringLiteral("3.1");

}  // namespace

QString shownAddressAnswer(const QByteArray& body)
{
    // No character takes more than four bytes: the rest of the body is never shown.
    const qsizetype bytes = 4 * (qsizetype(OnlineLookups::kMaxShownText) + 1);
    return platform::boundedText(platform::ansiCodec().toUnicode(QByteArrayView(body).first(std::min(body.size(), bytes))),
                                 OnlineLookups::kMaxShownText);
}

bool isLatestVersionAnswer(const QByteArray& body)
{
    // The whole body is decoded, and the answer is only whether kVersion appears anywhere in it.
    return platform::ansiCodec().toUnicode(body).contains(kVersion);
}

QUrl vendorUrl(const QString& host, const QString& path)
{
    // A DNS name or dotted address, or a bracketed IPv6 address, then an optional port.
    static const QRegularExpression hostPattern(QStringLiteral(
        "^(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}"
        "[A-Za-z0-9])?)*|\\[[0-9A-Fa-f:.]{2,45}\\])(?::([0-9]{1,5}))?$"));
    // Hosts over 260 characters are refused before the pattern runs.
    if (host.isEmpty() || host.size() > 260)
        return {};
    const QRegularExpressionMatch match = hostPattern.match(host);
    if (!match.hasMatch())
        return {};
    // The pattern accepts up to five digits, so this range check refuses the rest: "host:0" and
    // "host:70000" both give an empty QUrl.
    if (match.hasCaptured(1)) {
        const int port = match.captured(1).toInt();
        if (port < 1 || port > 65535)
            return {};
    }
    // In StrictMode a path with characters that QUrl would otherwise correct makes the URL
    // invalid, and it is refused below.
    QUrl url(QStringLiteral("http://") + host + path, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    return url;
}

OnlineLookups::OnlineLookups(frmMain& main, AppContext& context)
    : QObject(&main),
      Inet1(new platform::HttpGet(kBodyLimit, &main)),
      Inet2(new platform::HttpGet(kBodyLimit, &main)),
      WebBrowser(new platform::WebView(main.WebBrowser1, this)),
      userName(platform::userName),
      localAddress(platform::localAddress),
      m(main),
      ctx(context)
{
    Inet1->setObjectName(QStringLiteral("Inet1"));
    Inet2->setObjectName(QStringLiteral("Inet2"));
    // Put on the window so its own code reaches the same fetchers.
    m.Inet1 = Inet1;
    m.Inet2 = Inet2;

    QFont bold = m.Label15->font();
    bold.setBold(true);
    m.Label15->setFont(bold);
    m.Label15->setAlignment(Qt::AlignCenter);
    m.Text3->setReadOnly(true);
    m.Text3->setText(QStringLiteral("127.0.0.1"));
    m.Text4->setReadOnly(true);
    // Leaves room for the longest shown answer plus the cut mark, so a cut answer is never
    // shortened again by the box.
    m.Text4->setMaxLength(kMaxShownText + int(platform::BoundedHtml::kCutMark.size()));
    m.Text4->setText(QStringLiteral("获取外网IP中...\r\n"));

    connect(Inet1, &platform::HttpGet::stateChanged, this, &OnlineLookups::Inet1_StateChanged);
    connect(Inet2, &platform::HttpGet::stateChanged, this, &OnlineLookups::Inet2_StateChanged);
    connect(m.Timer1, &QTimer::timeout, this, &OnlineLookups::Timer1_Timer);
    connect(m.Timer10, &QTimer::timeout, this, &OnlineLookups::Timer10_Timer);
    connect(m.Timer6, &QTimer::timeout, this, &OnlineLookups::Timer6_Timer);

    onMouseDown(m.Image2, [this] { Image2_MouseDown(); });
    onMouseDown(m.Image4, [this] { Image4_MouseDown(); });
    // A click: the left button pressed and let go over the picture.
    m.Image3->installEventFilter(new MouseHandler(m.Image3, QEvent::MouseButtonRelease,
                                                  [this](QMouseEvent* e) {
                                                      if (e->button() == Qt::LeftButton
                                                          && m.Image3->rect().contains(
                                                              e->position().toPoint()))
                                                          Image3_Click();
                                                  }));

    // The three run from the window's creation to the end of the run.
    m.Timer1->start();
    m.Timer10->start();
    m.Timer6->start();
}

OnlineLookups::~OnlineLookups() = default;

QString OnlineLookups::VendorHost() const
{
    const QString host = GetRegString(ctx.registry(), HKEY_LOCAL_MACHINE, OptionsKey,
                                      QStringLiteral("VendorHost"));
    // Read at every request, so a change to the registry value takes effect at the next request.
    // An empty or missing value gives the built-in host.
    return host.isEmpty() ? kDefaultVendorHost : host;
}

void OnlineLookups::RequestExternalAddress()
{
    Inet1->get(vendorUrl(VendorHost(), QStringLiteral("/ip.asp")));
}

void OnlineLookups::LoadVendorPage()
{
    WebBrowser->navigate(vendorUrl(VendorHost(), QStringLiteral("/VRT/VRT.asp")));
}

void OnlineLookups::Timer1_Timer()
{
    // The label shows whatever the boxes hold at the tick, including the placeholder text while
    // the external address is still being fetched.
    m.Label15->setText(QStringLiteral("当前用户:") + userName() + QStringLiteral(" 内网IP:")
                       + m.Text3->text() + QStringLiteral(" 外网IP:") + m.Text4->text());
}

namespace {

// The address rarely changes; a text box lays its text out again at every setText.
void setAddress(QLineEdit* box, const QString& address)
{
    if (box->text() != address)
        box->setText(address);
}

}  // namespace

void OnlineLookups::Timer10_Timer()
{
    setAddress(m.Text3, localAddress());
}

void OnlineLookups::Timer6_Timer()
{
    setAddress(m.Text3, localAddress());
    // Each tick starts a fresh lookup, and its answer arrives through Inet1_StateChanged.
    RequestExternalAddress();
}

void OnlineLookups::Inet1_StateChanged(int State)
{
    // Every state change bumps the counter, not only completion, so a body still being decoded
    // when a newer state arrives is dropped. For example, an error at outcome 5 that follows a
    // completion at 4 keeps the error text.
    const quint64 outcome = ++m_addressOutcome;
    switch (State) {
    case platform::HttpGet::icError:
        m.Text4->setText(QStringLiteral("重新尝试获取IP"));
        break;
    case platform::HttpGet::icResponseCompleted:
        platform::runBeside(
            this, [body = Inet1->body()] { return shownAddressAnswer(body); },
            [this, outcome](const QString& text) {
                if (outcome == m_addressOutcome)
                    m.Text4->setText(text);
            });
        break;
    default:
        break;
    }
}

void OnlineLookups::Image3_Click()
{
    // A click is ignored while a version answer is being read.
    if (m_readingVersion)
        return;
    Inet2->get(vendorUrl(VendorHost(), QStringLiteral("/VRT/UPDAT.asp")));
}

void OnlineLookups::Inet2_StateChanged(int State)
{
    switch (State) {
    case platform::HttpGet::icError:
        MsgBox(ctx,
               QStringLiteral("连接不到防火墙服务器.请确认连接后重试.若有疑问请到 ") + VendorHost()
                   + QStringLiteral(" 咨询释疑."),
               vbOKOnly, kResultTitle);
        break;
    case platform::HttpGet::icResponseCompleted:
        // Stays set until the result callback runs.
        m_readingVersion = true;
        platform::runBeside(
            this, [body = Inet2->body()] { return isLatestVersionAnswer(body); },
            [this](bool latest) {
                // Cleared before the message box opens; otherwise the flag would stay set until
                // the modal box is dismissed.
                m_readingVersion = false;
                showVersionAnswer(latest);
            });
        break;
    default:
        break;
    }
}

void OnlineLookups::showVersionAnswer(bool latest)
{
    const QString host = VendorHost();
    const QString askThere = QStringLiteral("若有疑问请到 ") + host + QStringLiteral(" 咨询释疑.");
    if (latest) {
        MsgBox(ctx, QStringLiteral("此版本为最新版本无须升级.") + askThere, vbOKOnly, kResultTitle);
        return;
    }
    MsgBox(ctx, QStringLiteral("自动下载最新版本防火墙.") + askThere, vbOKOnly, kResultTitle);
    // The download is opened only after the box is dismissed, and only if the built URL passes
    // isRequestableUrl.
    const QUrl download = vendorUrl(host, QStringLiteral("/VRT/UPDAT.RAR"));
    if (platform::isRequestableUrl(download))
        platform::openUrl(download.toString());
}

void OnlineLookups::Image2_MouseDown()
{
    // The help page is the site's root.
    const QUrl help = vendorUrl(VendorHost(), QString());
    if (platform::isRequestableUrl(help))
        platform::openUrl(help.toString());
}

void OnlineLookups::Image4_MouseDown()
{
    // Opens the options form straight on its rules tab.
    ctx.optionsForm()->showOnTab(frmOptions::TabRules);
}
