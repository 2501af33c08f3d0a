#pragma once

#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QUrl>

class QTextBrowser;

namespace platform {

class HttpGet;

// Shows a web page in a text browser, in the place of an embedded web browser: the page's
// HTML is laid out as rich text and no script runs; its pictures are fetched from the same
// server only, and nothing on the local disk is ever read for it, whatever the page names
// (style sheets, backgrounds, file:, qrc: and data: names come out empty). A page that cannot
// be fetched leaves a short notice. The page is read and bounded on a worker thread
// (boundedHtml), and the view lays out only that bounded copy, so that no page, however
// large or deeply nested, holds up the window's thread for long; its pictures are unpacked
// on a worker too, within their bounds.
class WebView final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kPageLimit = 4 * 1024 * 1024;
    static constexpr qint64 kImageLimit = 2 * 1024 * 1024;
    static constexpr int kMaxImages = 64;
    // Pictures are kept unpacked: at most this many pixels each, and for the whole page.
    static constexpr qint64 kMaxImagePixels = 4 * 1024 * 1024;
    static constexpr qint64 kMaxPagePixels = 16 * 1024 * 1024;

    explicit WebView(QTextBrowser* view, QObject* parent = nullptr);
    ~WebView() override;

    // Loads `url` into the view; a load still running is dropped.
    void navigate(const QUrl& url);

    const QUrl& url() const { return m_url; }
    // The page still being read, or its pictures still to fetch or being fetched.
    bool loading() const;
    HttpGet* pageRequest() const { return m_page; }

signals:
    // The page is shown (ok) or the notice is (not ok); pictures may still follow.
    void pageLoaded(bool ok);

private:
    void onPage(int state);
    void showPage(const QString& html);
    void onImage(int state);
    void nextImage();
    bool sameServer(const QUrl& u) const;

    QPointer<QTextBrowser> m_view;
    HttpGet* m_page = nullptr;
    HttpGet* m_image = nullptr;
    QUrl m_url;
    QList<QUrl> m_pending;
    QUrl m_fetching;
    QHash<QUrl, QPixmap> m_images;
    qint64 m_pixels = 0;
    // Each page read on the worker carries the load it belongs to; a later load drops it.
    quint64 m_load = 0;
    bool m_reading = false;
    bool m_unpacking = false;  // the picture fetched last is being unpacked
};

}  // namespace platform
