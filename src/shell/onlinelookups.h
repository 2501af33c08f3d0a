#pragma once

// The main window's online side: the line with the user name and the local and external
// addresses, the external address asked of the vendor's server, the version check, the help
// page, the picture that opens the rule lists, and the vendor page in the last tab.
//
// The server's answers are outside input: each is read (decoded, searched, cut to what the
// window shows) on a worker thread, and the window's thread gets only a short text or a yes.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class AppContext;
class frmMain;

namespace platform {
class HttpGet;
class WebView;
}  // namespace platform

// The vendor's server when none is set: a reserved name that never resolves, so that nothing
// leaves the machine until the user names a server.
inline const QString kDefaultVendorHost = QStringLiteral("sorvanta.invalid");

// What the window shows of the external-address answer `body`: its text (in the ANSI code
// page), cut to OnlineLookups::kMaxShownText characters with a mark after them.
QString shownAddressAnswer(const QByteArray& body);

// Whether the version answer `body` says this version is the latest: its text holds "3.1".
bool isLatestVersionAnswer(const QByteArray& body);

// "http://" + host + path, or an empty address when `host` is not a host name or address,
// with an optional port (a path, a scheme, blanks or anything else in it make it no host).
QUrl vendorUrl(const QString& host, const QString& path);

class OnlineLookups final : public QObject {
    Q_OBJECT
public:
    // Bound of the address and version answers; the rest of a longer body is dropped.
    static constexpr qint64 kBodyLimit = 64 * 1024;
    // Characters of the address answer the window shows; an address takes at most 45.
    static constexpr int kMaxShownText = 256;

    OnlineLookups(frmMain& main, AppContext& ctx);
    ~OnlineLookups() override;

    // The setting `VendorHost`, or the default when it is not set.
    QString VendorHost() const;

    // The start-up load's two requests: the external address and the vendor page.
    void RequestExternalAddress();
    void LoadVendorPage();

    void Timer1_Timer();   // the address line
    void Timer10_Timer();  // the local address
    void Timer6_Timer();   // local address and a new external-address request
    void Inet1_StateChanged(int State);
    void Inet2_StateChanged(int State);
    void Image2_MouseDown();  // help page
    void Image3_Click();      // version check
    void Image4_MouseDown();  // the options dialog's rule lists

    platform::HttpGet* Inet1 = nullptr;  // external address
    platform::HttpGet* Inet2 = nullptr;  // version check
    platform::WebView* WebBrowser = nullptr;

    // Where the line's parts come from; tests replace them.
    std::function<QString()> userName;
    std::function<QString()> localAddress;

private:
    void showVersionAnswer(bool latest);

    frmMain& m;
    AppContext& ctx;
    // Counts the address request's outcomes: an answer still being read when a later outcome
    // came is not shown.
    quint64 m_addressOutcome = 0;
    // The version answer is being read: the check still runs.
    bool m_readingVersion = false;
};
