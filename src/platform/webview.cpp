#include "platform/webview.h"

#include "platform/httpget.h"

#include <QStringDecoder>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>

namespace platform {

WebView::WebView(QTextBrowser* view, QObject* parent)
    : QObject(parent),
      m_view(view),
      m_page(new HttpGet(kPageLimit, this)),
      m_image(new HttpGet(kImageLimit, this))
{
    connect(m_page, &HttpGet::stateChanged, this, &WebView::onPage);
    connect(m_image, &HttpGet::stateChanged, this, &WebView::onImage);
    // Every resource the page names comes from here: the pictures fetched from its server,
    // and otherwise an empty picture, so that the document never turns a name into a file
    // on the local disk.
    m_blank = QImage(1, 1, QImage::Format_ARGB32);
    m_blank.fill(Qt::transparent);
    view->document()->setResourceProvider([this](const QUrl& u) -> QVariant {
        const auto it = m_images.constFind(u);
        return it != m_images.constEnd() ? *it : m_blank;
    });
}

WebView::~WebView()
{
    if (m_view)
        m_view->document()->setResourceProvider({});
}

bool WebView::loading() const
{
    return m_page->busy() || m_image->busy() || !m_pending.isEmpty();
}

void WebView::navigate(const QUrl& url)
{
    m_page->cancel();
    m_image->cancel();
    m_pending.clear();
    m_images.clear();
    m_url = url;
    m_page->get(url);
}

bool WebView::sameServer(const QUrl& u) const
{
    return u.scheme() == m_url.scheme() && u.host().compare(m_url.host(), Qt::CaseInsensitive) == 0
        && u.port(80) == m_url.port(80);
}

void WebView::onPage(int state)
{
    if (!m_view)
        return;
    if (state != HttpGet::icResponseCompleted) {
        m_view->setPlainText(QStringLiteral("无法显示网页"));
        emit pageLoaded(false);
        return;
    }
    const QByteArray& body = m_page->body();
    QStringDecoder decoder = QStringDecoder::decoderForHtml(body);
    const QString html = decoder.isValid() ? decoder.decode(body) : QString::fromUtf8(body);
    QTextDocument* doc = m_view->document();
    doc->setBaseUrl(m_url);
    m_view->setHtml(html);
    doc->setBaseUrl(m_url);

    // The page's pictures, each once, from its own server only.
    for (QTextBlock b = doc->begin(); b.isValid() && m_pending.size() < kMaxImages; b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFormat f = it.fragment().charFormat();
            if (!f.isImageFormat())
                continue;
            const QUrl u = m_url.resolved(QUrl(f.toImageFormat().name()));
            if (sameServer(u) && !m_pending.contains(u) && m_pending.size() < kMaxImages)
                m_pending << u;
        }
    }
    emit pageLoaded(true);
    nextImage();
}

void WebView::nextImage()
{
    while (!m_pending.isEmpty() && !m_image->busy()) {
        m_fetching = m_pending.takeFirst();
        if (m_image->get(m_fetching))
            return;
    }
}

void WebView::onImage(int state)
{
    if (state == HttpGet::icResponseCompleted && m_view) {
        QImage img;
        if (img.loadFromData(m_image->body())) {
            m_images.insert(m_fetching, img);
            QTextDocument* doc = m_view->document();
            doc->markContentsDirty(0, doc->characterCount());
            m_view->viewport()->update();
        }
    }
    nextImage();
}

}  // namespace platform
