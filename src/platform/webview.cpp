#include "platform/webview.h"

#include "platform/boundedhtml.h"
#include "platform/beside.h"
#include "platform/httpget.h"

#include <QBuffer>
#include <QImageReader>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>

#include <algorithm>
#include <functional>

namespace platform {

namespace {

// The page's document. A text browser turns every name it cannot otherwise answer (file:,
// qrc:, a name relative to a local base, data:) into a read of its own, before anyone else is
// asked; here every name is answered by the view alone.
class PageDocument final : public QTextDocument {
public:
    PageDocument(std::function<QVariant(int, const QUrl&)> answer, QObject* parent)
        : QTextDocument(parent), m_answer(std::move(answer))
    {
    }

protected:
    QVariant loadResource(int type, const QUrl& name) override { return m_answer(type, name); }

private:
    std::function<QVariant(int, const QUrl&)> m_answer;
};

}  // namespace

WebView::WebView(QTextBrowser* view, QObject* parent)
    : QObject(parent),
      m_view(view),
      m_page(new HttpGet(kPageLimit, this)),
      m_image(new HttpGet(kImageLimit, this))
{
    connect(m_page, &HttpGet::stateChanged, this, &WebView::onPage);
    connect(m_image, &HttpGet::stateChanged, this, &WebView::onImage);
    // Every resource the page names comes from here: the pictures fetched from its server,
    // and otherwise an empty picture (a null one would make the layout try the name as a
    // file) or an empty style sheet.
    QPixmap blank(1, 1);
    blank.fill(Qt::transparent);
    auto* doc = new PageDocument(
        [self = QPointer<WebView>(this), blank](int type, const QUrl& u) -> QVariant {
            // Kept as pixmaps: the layout asks for each picture often, and would otherwise
            // convert it each time.
            if (type == QTextDocument::ImageResource)
                return self ? self->m_images.value(u, blank) : blank;
            if (type == QTextDocument::StyleSheetResource)
                return QStringLiteral("");
            return QByteArray("");
        },
        view);
    doc->setDefaultFont(view->document()->defaultFont());
    view->setDocument(doc);
    // A followed link would be read by the browser itself, past the document.
    view->setOpenLinks(false);
    view->setOpenExternalLinks(false);
}

WebView::~WebView() = default;

bool WebView::loading() const
{
    return m_reading || m_unpacking || m_page->busy() || m_image->busy() || !m_pending.isEmpty();
}

void WebView::navigate(const QUrl& url)
{
    m_page->cancel();
    m_image->cancel();
    m_pending.clear();
    m_images.clear();
    m_pixels = 0;
    ++m_load;
    m_reading = false;
    m_unpacking = false;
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
    // Read on a worker; the window's thread gets the bounded result when it is ready.
    m_reading = true;
    runBeside(
        this, [body = m_page->body()] { return boundedHtml(body); },
        [this, load = m_load](const QString& html) {
            if (load == m_load && m_reading) {
                m_reading = false;
                showPage(html);
            }
        });
}

void WebView::showPage(const QString& html)
{
    if (!m_view)
        return;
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
    while (!m_pending.isEmpty() && !m_image->busy() && !m_unpacking) {
        m_fetching = m_pending.takeFirst();
        if (m_image->get(m_fetching))
            return;
    }
}

namespace {

// A picture's file unpacked, when its header gives a size of at most `room` pixels (and at
// most kMaxImagePixels): a small file that would unpack into a huge picture is refused
// before any of it is unpacked.
QImage unpacked(const QByteArray& file, qint64 room)
{
    QBuffer data;
    data.setData(file);
    data.open(QIODevice::ReadOnly);
    QImageReader reader(&data);
    const QSize size = reader.size();
    const qint64 pixels = qint64(size.width()) * size.height();
    QImage img;
    if (!size.isValid() || pixels > std::min(WebView::kMaxImagePixels, room) || !reader.read(&img)
        || qint64(img.width()) * img.height() > std::min(WebView::kMaxImagePixels, room))
        return {};
    return img;
}

}  // namespace

void WebView::onImage(int state)
{
    if (state != HttpGet::icResponseCompleted || !m_view) {
        nextImage();
        return;
    }
    // Unpacked on a worker, like the page; the next picture is fetched once this one is in.
    m_unpacking = true;
    runBeside(this, [file = m_image->body(), room = kMaxPagePixels - m_pixels] { return unpacked(file, room); },
              [this, load = m_load, url = m_fetching](const QImage& img) {
        if (load != m_load || !m_unpacking)
            return;
        m_unpacking = false;
        if (!img.isNull() && m_view) {
            m_pixels += qint64(img.width()) * img.height();
            m_images.insert(url, QPixmap::fromImage(img));
            QTextDocument* doc = m_view->document();
            doc->markContentsDirty(0, doc->characterCount());
            m_view->viewport()->update();
        }
        nextImage();
    });
}

}  // namespace platform
