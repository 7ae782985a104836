/*
 * Serves canned HTTP answers on the loopback address and logs what was asked. Both listen()
 * variants end in listenOn(), which passes new connections to serve(); that gathers bytes per
 * socket until parseRequest() finds a whole request, then logs it, emits requestReceived and calls
 * answer(). There the response stored for the path is looked up, and the connection is closed once
 * it is written. Everything runs from the event loop of the object's thread, so that loop must run
 * for a client to be answered.
 */
#include "LocalHttpServer.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpSocket>

namespace Kx::Test {

namespace {

QByteArray reasonFor(int status)
{
    switch (status) {
    case 200: return "OK";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    // Other codes still work: 503 goes out as "503 Status".
    default: return "Status";
    }
}

// Parses a whole request from the bytes so far; false while more are due.
bool parseRequest(const QByteArray &bytes, LocalHttpServer::Request *request)
{
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    // Splitting at the line feed leaves a carriage return on the lines, which trimmed() takes off.
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request->method = first.value(0);
    request->target = first.value(1);
    request->headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request->headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // Without a Content-Length the body counts as empty and the request is whole at the blank
    // line. With `end` at 50 and a length of 10, the body starts at 54 and parsing waits for 64
    // bytes.
    const qsizetype length = request->headers.value("content-length", "0").toLongLong();
    if (bytes.size() - (end + 4) < length)
        return false;
    request->body = bytes.mid(end + 4, length);
    return true;
}

} // namespace

LocalHttpServer::LocalHttpServer(QObject *parent)
    : QObject(parent)
{
}

LocalHttpServer::~LocalHttpServer() = default;

bool LocalHttpServer::listen()
{
    mTls = false;
    return listenOn(std::make_unique<QTcpServer>());
}

bool LocalHttpServer::listen(const QSslConfiguration &tls)
{
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(tls);
    mTls = true;
    return listenOn(std::move(server));
}

bool LocalHttpServer::listenOn(std::unique_ptr<QTcpServer> server)
{
    // Listening again replaces the former server; stored responses and logged requests stay.
    mServer = std::move(server);
    // A TLS connection is pending only once its handshake is done.
    connect(mServer.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *socket = mServer->nextPendingConnection())
            serve(socket);
    });
    // Port 0 lets the system pick a free one, which port() then reports. The signal is connected
    // before this, so no connection is missed.
    return mServer->listen(QHostAddress::LocalHost, 0);
}

QString LocalHttpServer::baseURL() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(mTls ? QLatin1String("https") : QLatin1String("http")).arg(port());
}

void LocalHttpServer::setResponse(const QByteArray &path, const Response &response)
{
    // The key is matched against the path without its query; setting a path again replaces its
    // answer.
    mResponses.insert(path, response);
}

LocalHttpServer::Response LocalHttpServer::plist(const QByteArray &body)
{
    Response response;
    response.contentType = "application/xml";
    response.body = body;
    return response;
}

LocalHttpServer::Response LocalHttpServer::text(const QByteArray &body, int status)
{
    Response response;
    response.status = status;
    response.contentType = "text/plain";
    response.body = body;
    return response;
}

QList<QByteArray> LocalHttpServer::requestedPaths() const
{
    QList<QByteArray> paths;
    for (const Request &request : mRequests)
        paths.append(request.path());
    return paths;
}

void LocalHttpServer::serve(QTcpSocket *socket)
{
    // The socket comes as a child of the server; taking it over lets it outlive a server that is
    // replaced.
    socket->setParent(this);
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        mPending.remove(socket);
        socket->deleteLater();
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        // A request may come in several pieces, so they add up here. `bytes` refers into the hash
        // and must not be used after the remove() below.
        QByteArray &bytes = mPending[socket];
        bytes += socket->readAll();
        Request request;
        if (!parseRequest(bytes, &request))
            return;
        mPending.remove(socket);
        // Logged before the signal, so a slot already finds it in requests(). As answer() looks up
        // the response last, a directly connected slot can still set it for this very request.
        mRequests.append(request);
        emit requestReceived(request);
        answer(socket, request);
    });
}

void LocalHttpServer::answer(QTcpSocket *socket, const Request &request)
{
    Response response;
    const auto found = mResponses.constFind(request.path());
    if (found == mResponses.constEnd()) {
        response = text("not found", 404);
    } else {
        response = *found;
    }
    // Checked before the authentication, so a held path sends no challenge either; the connection
    // stays open until the client ends it.
    if (response.hold)
        return;
    if (!response.basicAuth.isEmpty() &&
        request.headers.value("authorization") != "Basic " + response.basicAuth.toBase64()) {
        Response challenge = text("authentication required", 401);
        // Takes the realm from the stored response before the challenge replaces it, body and
        // headers included.
        challenge.headers.append({"WWW-Authenticate", "Basic realm=\"" + response.realm + "\""});
        response = challenge;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonFor(response.status) + "\r\n";
    head += "Content-Type: " + response.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    for (const auto &header : std::as_const(response.headers))
        head += header.first + ": " + header.second + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head + response.body);
    // Closes only after the written data has gone out; the disconnected handler in serve() then
    // deletes the socket.
    socket->disconnectFromHost();
}

} // namespace Kx::Test
