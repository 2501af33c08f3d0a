#include "platform/httpget.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace platform {

namespace {

// Errors that Qt reports for an answer the server did give (a 404 page, a 500 page): the
// answer is complete all the same.
bool isServerAnswer(QNetworkReply::NetworkError e)
{
    return e == QNetworkReply::NoError
        || (e >= QNetworkReply::ContentAccessDenied && e <= QNetworkReply::UnknownContentError)
        || (e >= QNetworkReply::InternalServerError && e <= QNetworkReply::UnknownServerError);
}

}  // namespace

bool isRequestableUrl(const QUrl& url)
{
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty())
        return false;
    if (!url.userInfo().isEmpty())
        return false;
    // Names under .invalid never resolve; asking a resolver about them only leaks them.
    const QString host = url.host().toLower();
    if (host == QLatin1String("invalid") || host.endsWith(QLatin1String(".invalid"))
        || host.endsWith(QLatin1String(".invalid.")))
        return false;
    return true;
}

HttpGet::HttpGet(qint64 bodyLimit, QObject* parent)
    : QObject(parent),
      m_nam(new QNetworkAccessManager(this)),
      m_deadline(new QTimer(this)),
      m_limit(bodyLimit)
{
    m_nam->setProxy(QNetworkProxy::NoProxy);
    m_nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, &HttpGet::onTimeout);
}

HttpGet::~HttpGet()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        delete m_reply.data();
    }
}

bool HttpGet::get(const QUrl& url)
{
    if (m_busy)
        return false;
    m_busy = true;
    m_body.clear();
    m_status = 0;
    if (!isRequestableUrl(url)) {
        // Reported from the event loop, as a refused connection would be.
        m_deadline->start(0);
        return true;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    m_reply = m_nam->get(request);
    // Read from the connection only as fast as the body is taken: a fast server would
    // otherwise fill memory with all it sends before the bound is seen.
    m_reply->setReadBufferSize(kReadBuffer);
    connect(m_reply, &QNetworkReply::readyRead, this, &HttpGet::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &HttpGet::onFinished);
    m_deadline->start(m_timeoutMs);
    return true;
}

void HttpGet::onReadyRead()
{
    if (!m_reply)
        return;
    const qint64 room = m_limit - m_body.size();
    if (room > 0)
        m_body += m_reply->read(room);
    if (m_body.size() >= m_limit) {
        // Enough: the rest of the body is dropped, the answer counts as complete.
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        m_status = status.toInt();
        finish(status.isValid() ? icResponseCompleted : icError);
    }
}

void HttpGet::onFinished()
{
    if (!m_reply)
        return;
    onReadyRead();
    if (!m_reply)
        return;  // the bound was reached and reported
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    m_status = status.toInt();
    const bool complete = status.isValid() && isServerAnswer(m_reply->error());
    finish(complete ? icResponseCompleted : icError);
}

void HttpGet::onTimeout()
{
    if (m_busy)
        finish(icError);
}

void HttpGet::cancel()
{
    if (!m_busy)
        return;
    dropReply();
    m_body.clear();
    m_status = 0;
    m_busy = false;
}

void HttpGet::dropReply()
{
    m_deadline->stop();
    if (m_reply) {
        QNetworkReply* reply = m_reply.data();
        m_reply.clear();
        reply->disconnect(this);
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
}

void HttpGet::finish(int state)
{
    if (!m_busy)
        return;  // cancelled meanwhile
    dropReply();
    if (state != icResponseCompleted) {
        m_body.clear();
        m_status = 0;
    }
    m_busy = false;
    emit stateChanged(state);
}

}  // namespace platform
