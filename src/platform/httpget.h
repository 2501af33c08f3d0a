#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace platform {

// One HTTP GET at a time, in the shape of an Internet transfer control: a request ends in
// one of two states, reported through stateChanged(). A complete answer is any answer the
// server gave, error pages included; a failure is everything else (no such host, refused,
// reset, a protocol error, the time limit). The body is kept up to a bound and the rest is
// dropped, so a broken or hostile server cannot exhaust memory. Only the host named in the
// address is ever contacted: no proxy, no redirect followed.
class HttpGet final : public QObject {
    Q_OBJECT
public:
    enum State : int { icError = 11, icResponseCompleted = 12 };

    static constexpr int kDefaultTimeoutMs = 30000;
    static constexpr qint64 kReadBuffer = 256 * 1024;

    explicit HttpGet(qint64 bodyLimit, QObject* parent = nullptr);
    ~HttpGet() override;

    // Starts a request. False, with nothing reported, while another one runs. An address that
    // cannot be requested (not http, no host, a host under the reserved ".invalid") is
    // reported as a failure, later, like any other.
    bool get(const QUrl& url);
    bool busy() const { return m_busy; }
    // Drops the request that runs, with nothing reported.
    void cancel();

    // The whole request, connecting included, ends as a failure after this long.
    void setTimeout(int ms) { m_timeoutMs = ms; }
    int timeout() const { return m_timeoutMs; }
    qint64 bodyLimit() const { return m_limit; }

    // The answer of the last complete request: its body (at most bodyLimit() bytes) and its
    // HTTP status.
    const QByteArray& body() const { return m_body; }
    int httpStatus() const { return m_status; }

signals:
    void stateChanged(int state);

private:
    void onReadyRead();
    void onFinished();
    void onTimeout();
    void finish(int state);
    void dropReply();

    QNetworkAccessManager* m_nam = nullptr;
    QPointer<QNetworkReply> m_reply;
    QTimer* m_deadline = nullptr;
    qint64 m_limit;
    int m_timeoutMs = kDefaultTimeoutMs;
    bool m_busy = false;
    QByteArray m_body;
    int m_status = 0;
};

// True when `url` may be requested: http with a host that can exist.
bool isRequestableUrl(const QUrl& url);

}  // namespace platform
