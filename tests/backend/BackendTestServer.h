#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <functional>
#include <memory>

// A small HTTP/1.1 server on a loopback port for the backend client's tests: it records every
// request and answers each with the answer the test set (by default 200 with an empty JSON
// object). Keep-alive connections are served request after request. Main thread; the test's
// event loop drives it.
class BackendTestServer {
public:
    struct Request {
        QByteArray method;
        // The request target as sent: path and query.
        QByteArray target;
        // Header names in lower case.
        QMap<QByteArray, QByteArray> headers;
        QByteArray body;

        QByteArray path() const { return target.split('?').first(); }
        QByteArray query() const {
            const int mark = target.indexOf('?');
            return mark < 0 ? QByteArray() : target.mid(mark + 1);
        }
    };
    struct Answer {
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body = "{}";
    };

    BackendTestServer();
    ~BackendTestServer();

    // "http://127.0.0.1:<port>".
    QUrl baseUrl() const;
    // Every request so far, in arrival order.
    const QList<Request> &requests() const { return requests_; }

    void setAnswer(Answer answer) { answer_ = std::move(answer); }
    void setAnswer(int status, QByteArray body,
                   QByteArray contentType = QByteArrayLiteral("application/json")) {
        answer_ = Answer{status, std::move(contentType), std::move(body)};
    }

    // Sent as the "Location" header of every answer while not empty (for redirects).
    void setLocation(QByteArray location) { location_ = std::move(location); }

    // A loopback address where nothing listens.
    static QUrl refusingUrl();

private:
    struct Connection;
    void serve(Connection &connection);

    QTcpServer server_;
    QList<Request> requests_;
    Answer answer_;
    QByteArray location_;
    std::map<void *, std::unique_ptr<Connection>> connections_;
};
