#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>

#include <memory>

class QSslConfiguration;
class QTcpSocket;

namespace Kx::Test {

// A small HTTP/1.1 server on 127.0.0.1 for tests: canned answers by path,
// optional Basic authentication per path, and a log of every request. One
// request per connection (the answer closes it). Lives on the thread that
// made it.
class LocalHttpServer : public QObject
{
    Q_OBJECT
public:
    struct Response
    {
        int status = 200;
        QByteArray contentType = "application/octet-stream";
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        // "user:password" a request must carry, else 401 with a challenge.
        QByteArray basicAuth;
        QByteArray realm = "Corvane test";
        // Never answer (the client waits or gives up).
        bool hold = false;
    };
    struct Request
    {
        QByteArray method;
        QByteArray target;                  // path and query as sent
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        QByteArray path() const { return target.split('?').value(0); }
    };

    explicit LocalHttpServer(QObject *parent = nullptr);
    ~LocalHttpServer() override;

    // Listens on a free port of 127.0.0.1.
    bool listen();
    // The same over TLS with the configuration's certificate and key.
    bool listen(const QSslConfiguration &tls);
    quint16 port() const { return mServer ? mServer->serverPort() : 0; }
    // "http://127.0.0.1:<port>" ("https://" over TLS).
    QString baseURL() const;

    // The answer for a path (without query); others get 404.
    void setResponse(const QByteArray &path, const Response &response);
    static Response plist(const QByteArray &body);
    static Response text(const QByteArray &body, int status = 200);

    const QList<Request> &requests() const { return mRequests; }
    QList<QByteArray> requestedPaths() const;

signals:
    void requestReceived(const Kx::Test::LocalHttpServer::Request &request);

private:
    void serve(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Request &request);

    bool listenOn(std::unique_ptr<QTcpServer> server);

    std::unique_ptr<QTcpServer> mServer;
    bool mTls = false;
    QHash<QByteArray, Response> mResponses;
    QList<Request> mRequests;
    QHash<QTcpSocket *, QByteArray> mPending;
};

} // namespace Kx::Test
