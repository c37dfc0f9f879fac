#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkReply;

// The handle of one request of an HTTPSessionManager: what was asked, and the answer's status
// once it is in. Made, read and cancelled on the thread that sent the request; the session
// owns the network reply and frees it when the request is over.
class HTTPDataTask {
public:
    HTTPDataTask(QByteArray method, QUrl url) : method_(std::move(method)), url_(std::move(url)) {}

    const QByteArray &method() const { return method_; }
    // The address the request went to, query included.
    const QUrl &url() const { return url_; }
    // The answer's HTTP status; 0 until it arrives or when none came.
    int statusCode() const { return statusCode_; }
    // Stops the request; its failure callback then gets the cancellation error.
    void cancel();

    void setStatusCode(int statusCode) { statusCode_ = statusCode; }
    void setReply(QNetworkReply *reply);

private:
    QByteArray method_;
    QUrl url_;
    int statusCode_ = 0;
    QPointer<QNetworkReply> reply_;
};
