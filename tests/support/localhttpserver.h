#pragma once

// A small HTTP server on 127.0.0.1 for tests: each path answers with a fixed status and body,
// never answers, or is a 404 page. It records the requests it received.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

class LocalHttpServer final : public QObject {
    Q_OBJECT
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "text/plain";
        bool hang = false;  // read the request, never answer
        QByteArray headers;  // more header lines, each ending in CR LF
    };
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray host;  // the Host header
    };

    explicit LocalHttpServer(QObject* parent = nullptr);
    ~LocalHttpServer() override;

    bool listen();
    quint16 port() const;
    // "127.0.0.1:PORT", as a vendor host setting names this server.
    QString hostAndPort() const;

    void setAnswer(const QByteArray& path, const Answer& answer) { m_answers.insert(path, answer); }
    void setAnswer(const QByteArray& path, int status, const QByteArray& body)
    {
        Answer a;
        a.status = status;
        a.body = body;
        setAnswer(path, a);
    }

    QList<Request> requests;
    int requestsFor(const QByteArray& path) const;

private:
    void onConnection();
    void onData(QTcpSocket* s);

    QTcpServer* m_server;
    QHash<QByteArray, Answer> m_answers;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

// A port on 127.0.0.1 that nothing listens on (bound and let go again).
quint16 closedLocalPort();
