#include "BackendTestServer.h"

#include <QHostAddress>
#include <QTcpSocket>

struct BackendTestServer::Connection {
    QTcpSocket *socket = nullptr;
    QByteArray buffer;
};

BackendTestServer::BackendTestServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
        while (QTcpSocket *socket = server_.nextPendingConnection()) {
            auto connection = std::make_unique<Connection>();
            connection->socket = socket;
            connections_[socket] = std::move(connection);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                const auto found = connections_.find(socket);
                if (found != connections_.end()) {
                    found->second->buffer += socket->readAll();
                    serve(*found->second);
                }
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                socket->deleteLater();
                connections_.erase(socket);
            });
        }
    });
}

BackendTestServer::~BackendTestServer() {
    for (auto &entry : connections_) {
        entry.second->socket->disconnect();
        entry.second->socket->abort();
        delete entry.second->socket;
    }
    connections_.clear();
    server_.close();
}

QUrl BackendTestServer::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()));
}

QUrl BackendTestServer::refusingUrl() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

void BackendTestServer::serve(Connection &connection) {
    for (;;) {
        const int end = connection.buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        const QList<QByteArray> lines = connection.buffer.left(end).split('\n');
        Request request;
        const QList<QByteArray> first = lines.first().trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0) {
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
            }
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (connection.buffer.size() < end + 4 + length) {
            return;
        }
        request.body = connection.buffer.mid(end + 4, length);
        connection.buffer.remove(0, end + 4 + length);
        requests_.append(request);

        QByteArray reply = "HTTP/1.1 " + QByteArray::number(answer_.status) + " Answer\r\n";
        if (!answer_.contentType.isEmpty()) {
            reply += "Content-Type: " + answer_.contentType + "\r\n";
        }
        if (!location_.isEmpty()) {
            reply += "Location: " + location_ + "\r\n";
        }
        reply += "Content-Length: " + QByteArray::number(answer_.body.size()) + "\r\n\r\n";
        reply += answer_.body;
        connection.socket->write(reply);
    }
}
