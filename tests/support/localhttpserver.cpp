/*
 * Serves fixed HTTP answers on the loopback address. Each accepted socket's bytes collect in its
 * own buffer until a blank line ends the request head. The request line and Host header are then
 * recorded, and the answer set for that path, or a 404 page, is written before the connection is
 * closed. A socket's buffer lives until the socket disconnects.
 */
#include "support/localhttpserver.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

LocalHttpServer::LocalHttpServer(QObject* parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &LocalHttpServer::onConnection);
}

LocalHttpServer::~LocalHttpServer() = default;

bool LocalHttpServer::listen()
{
    // Port 0 lets the system pick a free port; port() reads back which one it chose.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 LocalHttpServer::port() const
{
    return m_server->serverPort();
}

QString LocalHttpServer::hostAndPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

int LocalHttpServer::requestsFor(const QByteArray& path) const
{
    int n = 0;
    for (const Request& r : requests)
        n += r.path == path ? 1 : 0;
    return n;
}

void LocalHttpServer::onConnection()
{
    // One newConnection signal can stand for several sockets, so every pending one is taken.
    while (QTcpSocket* s = m_server->nextPendingConnection()) {
        connect(s, &QTcpSocket::readyRead, this, [this, s] { onData(s); });
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
            // The buffer goes with the socket, so m_buffers never keys on a socket that
            // deleteLater frees.
            m_buffers.remove(s);
            s->deleteLater();
        });
    }
}

void LocalHttpServer::onData(QTcpSocket* s)
{
    QByteArray& buf = m_buffers[s];
    buf += s->readAll();
    const qsizetype end = buf.indexOf("\r\n\r\n");
    // Until CR LF CR LF has arrived, the bytes stay buffered for the next readyRead.
    if (end < 0)
        return;
    const QList<QByteArray> lines = buf.left(end).split('\n');
    buf.remove(0, end + 4);
    // "GET /a HTTP/1.1\r" gives the method "GET" and the path "/a"; trimming removes the CR that
    // splitting on '\n' leaves behind.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    Request req{first.value(0), first.value(1), {}};
    for (const QByteArray& l : lines) {
        if (l.toLower().startsWith("host:"))
            req.host = l.mid(5).trimmed();
    }
    requests << req;

    Answer a;
    const auto it = m_answers.constFind(req.path);
    if (it != m_answers.constEnd()) {
        a = *it;
    } else {
        a.status = 404;
        a.contentType = "text/html";
        a.body = "<html><body><h1>404 Not Found</h1></body></html>";
    }
    // The request is already recorded; the socket stays open with nothing written.
    if (a.hang)
        return;
    // Content-Length and "Connection: close" mark where the body ends. The extra headers go last,
    // before the blank line.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + " X\r\nContent-Type: "
        + a.contentType + "\r\nContent-Length: " + QByteArray::number(a.body.size())
        + "\r\nConnection: close\r\n" + a.headers + "\r\n";
    s->write(head);
    s->write(a.body);
    s->disconnectFromHost();
}

quint16 closedLocalPort()
{
    // The port the system hands out for port 0 is read, then the port is let go again.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
