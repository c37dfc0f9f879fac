#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

class QTcpSocket;

// A stand-in for Twitch on loopback, plain HTTP: the authorisation page with "Authorize" (id
// "authorize", a link whose answer redirects to the redirect address with the token in the
// fragment) and "Decline" (id "decline", straight to the redirect address with an error in the
// query), and the two API answers, which a test sets. It records every request with its
// headers. One request per connection. Main thread.
class FakeTwitch : public QObject {
public:
    struct Request {
        QByteArray method;
        QString path;
        QUrlQuery query;
        QMap<QByteArray, QByteArray> headers;  // names in lower case
    };
    struct Answer {
        int status = 200;
        QByteArray body;
    };

    static constexpr char kToken[] = "faketoken0123456789abcdef";

    FakeTwitch();
    bool listen();

    QUrl base() const;
    QUrl redirectUri() const;

    Answer users;
    Answer streamKey;
    // Requests to these paths wait for their answer until release().
    QStringList held;
    void release();

    const QList<Request> &requests() const { return requests_; }
    QList<Request> requestsTo(const QString &path) const;

private:
    void serve(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Request &request);
    static void reply(QTcpSocket *socket, int status, const QByteArray &type,
                      const QByteArray &body, const QByteArray &extraHeaders = {});

    QTcpServer server_;
    QList<Request> requests_;
    QList<QPair<QPointer<QTcpSocket>, Request>> waiting_;
};
