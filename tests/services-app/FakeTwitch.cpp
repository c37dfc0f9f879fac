/*
 * Fakes Twitch over plain HTTP on loopback for tests. Every accepted socket is owned by this
 * object and handed to serve once its request head has fully arrived; serve parses the request
 * line and headers into a Request and records it. It then answers at once, or parks the request in
 * waiting_ while its path is listed in held, until release() answers it. answer picks the reply by
 * path, and reply writes one response and closes the connection.
 */
#include "tests/services-app/FakeTwitch.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <utility>

FakeTwitch::FakeTwitch() {
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        // Drains every pending connection, since one newConnection signal may stand for several.
        while (QTcpSocket *socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            // deleteLater frees a socket once its peer goes, which turns its QPointer in waiting_
            // null.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

bool FakeTwitch::listen() {
    // Port 0 lets the system pick a free port; base and redirectUri read it back, so they only
    // hold a real port after listen succeeds.
    return server_.listen(QHostAddress::LocalHost, 0);
}

QUrl FakeTwitch::base() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()));
}

QUrl FakeTwitch::redirectUri() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/auth").arg(server_.serverPort()));
}

QList<FakeTwitch::Request> FakeTwitch::requestsTo(const QString &path) const {
    QList<Request> matching;
    for (const Request &request : requests_) {
        if (request.path == path) {
            matching.append(request);
        }
    }
    return matching;
}

void FakeTwitch::serve(QTcpSocket *socket) {
    // The whole head has to be in before it is read; GETs carry no body.
    const QByteArray pending = socket->peek(64 * 1024);
    // peek leaves the bytes unread, so a later readyRead sees the whole head again; the "served"
    // flag keeps a further readyRead from recording the same request twice.
    if (!pending.contains("\r\n\r\n") || socket->property("served").toBool()) {
        return;
    }
    socket->setProperty("served", true);
    const QByteArray head = socket->readAll();
    // Lines split on '\n' keep their '\r', which trimmed drops: "GET /helix/users?id=1 HTTP/1.1"
    // gives method "GET", path "/helix/users" and query id=1.
    const QList<QByteArray> lines = head.left(head.indexOf("\r\n\r\n")).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    Request request;
    request.method = requestLine.value(0);
    const QUrl target(QString::fromLatin1(requestLine.value(1)));
    request.path = target.path();
    request.query = QUrlQuery(target);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        // A line whose colon is missing or first has no header name and is skipped.
        if (colon > 0) {
            request.headers.insert(line.left(colon).trimmed().toLower(),
                                   line.mid(colon + 1).trimmed());
        }
    }
    requests_.append(request);
    if (held.contains(request.path)) {
        waiting_.append({socket, request});
        return;
    }
    answer(socket, request);
}

void FakeTwitch::release() {
    held.clear();
    // waiting_ is emptied before any answer is written, so requests parked during the loop are not
    // lost.
    const auto waiting = std::exchange(waiting_, {});
    for (const auto &[socket, request] : waiting) {
        // Null when the client disconnected while its request was held.
        if (socket) {
            answer(socket, request);
        }
    }
}

void FakeTwitch::answer(QTcpSocket *socket, const Request &request) {
    const QByteArray redirect = redirectUri().toEncoded();
    if (request.path == QLatin1String("/oauth2/authorize")) {
        const QByteArray page =
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Authorize</title></head>"
            "<body style=\"font-family: sans-serif; margin: 2em;\">"
            "<h2>Pivora wants to access your account</h2>"
            "<p>Read your stream key</p>"
            "<p><a id=\"authorize\" href=\"/oauth2/allow\">Authorize</a> "
            "<a id=\"decline\" href=\"" +
            redirect +
            "?error=access_denied&amp;error_description=The+user+denied+you+access\">"
            "Decline</a></p></body></html>";
        reply(socket, 200, "text/html; charset=utf-8", page);
    } else if (request.path == QLatin1String("/oauth2/allow")) {
        const QByteArray location = redirect + "#access_token=" + kToken +
                                    "&scope=channel%3Aread%3Astream_key&token_type=bearer";
        reply(socket, 302, "text/plain", "", "Location: " + location + "\r\n");
    } else if (request.path == QLatin1String("/helix/users")) {
        reply(socket, users.status, "application/json", users.body);
    } else if (request.path == QLatin1String("/helix/streams/key")) {
        reply(socket, streamKey.status, "application/json", streamKey.body);
    } else {
        reply(socket, 404, "text/plain", "not here");
    }
}

void FakeTwitch::reply(QTcpSocket *socket, int status, const QByteArray &type,
                       const QByteArray &body, const QByteArray &extraHeaders) {
    // extraHeaders must end each of its own lines with CRLF, as the Location header does.
    socket->write("HTTP/1.1 " + QByteArray::number(status) + " Fake\r\nContent-Type: " + type +
                  "\r\nContent-Length: " + QByteArray::number(body.size()) +
                  "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body);
    socket->disconnectFromHost();
}
