/*
 * Fetches a remote configuration document. fetch drops any reply under way and checks the address
 * against the service allow-list. It then issues a GET that always goes to the network, with a
 * 30-second transfer timeout and redirects that must be approved. Handlers on the reply approve or
 * abort each redirect and abort when the size cap is passed. handleReply checks the status, size
 * and JSON shape, flattens the members to texts and emits finished. Every path emits finished
 * exactly once, except for a fetch that a later one replaced.
 */
#include "platform/qt/net/RemoteConfiguration.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "platform/foundation/Log.h"
#include "platform/qt/config/PrivateConfigFile.h"

namespace {

// The 64 KiB cap is enforced twice: during the download, and again on the bytes read.
constexpr qint64 kMaxDocumentSize = 64 * 1024;
constexpr int kTransferTimeoutMs = 30000;

// The address as it may be logged: no query, no user.
QByteArray loggable(const QUrl &url) {
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment).toUtf8();
}

}  // namespace

RemoteConfiguration::RemoteConfiguration(QObject *parent)
    : QObject(parent), network_(new QNetworkAccessManager(this)) {}

RemoteConfiguration::~RemoteConfiguration() = default;

void RemoteConfiguration::fetch(const QUrl &address) {
    // The old reply is disconnected from this object before the abort. Its resulting finished then
    // never reaches handleReply, so no stale finished(false) follows.
    if (reply_) {
        QNetworkReply *previous = reply_;
        reply_.clear();
        previous->disconnect(this);
        previous->abort();
        previous->deleteLater();
    }
    if (!PrivateConfigFile::isAllowedServiceUrl(address)) {
        logLine("Remote configuration: refused address %s", loggable(address).constData());
        // Queued so that finished arrives after fetch returns, as it does for a real reply.
        QMetaObject::invokeMethod(
            this, [this] { emit finished(false); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(address);
    // Under this policy each redirect waits for redirectAllowed; the handler emits it only for
    // allowed targets and aborts otherwise.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply *reply = network_->get(request);
    reply_ = reply;
    connect(reply, &QNetworkReply::redirected, this, [reply](const QUrl &target) {
        if (PrivateConfigFile::isAllowedServiceUrl(target)) {
            emit reply->redirectAllowed();
        } else {
            logLine("Remote configuration: refused redirect to %s", loggable(target).constData());
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        // The cap is applied to the bytes actually received, whatever length the server announced.
        if (received > kMaxDocumentSize) {
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { handleReply(reply); });
}

void RemoteConfiguration::handleReply(QNetworkReply *reply) {
    reply->deleteLater();
    // Only the current reply clears reply_, so isFetching stays accurate when an older reply
    // finishes.
    if (reply_ == reply) {
        reply_.clear();
    }
    // With no status attribute, toInt gives 0, which fails the 2xx test.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
        // The network layer's own text repeats the whole address, query included.
        logLine("Remote configuration not loaded from %s: network error %d, status %d",
                loggable(reply->url()).constData(), static_cast<int>(reply->error()), status);
        emit finished(false);
        return;
    }
    // Reading one byte past the cap reveals an oversized body without reading all of it. For
    // example, a 65537-byte body is rejected.
    const QByteArray body = reply->read(kMaxDocumentSize + 1);
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parse);
    if (body.size() > kMaxDocumentSize || parse.error != QJsonParseError::NoError ||
        !document.isObject()) {
        logLine("Remote configuration not loaded from %s: not a JSON object of at most 64 KiB",
                loggable(reply->url()).constData());
        emit finished(false);
        return;
    }
    QHash<QString, QString> parameters;
    const QJsonObject object = document.object();
    // Null, array and object members are dropped. Numbers keep 17 significant digits, so 0.1
    // becomes "0.10000000000000001" and 3 becomes "3".
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonValue value = it.value();
        if (value.isString()) {
            parameters.insert(it.key(), value.toString());
        } else if (value.isBool()) {
            parameters.insert(it.key(),
                              value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        } else if (value.isDouble()) {
            parameters.insert(it.key(), QString::number(value.toDouble(), 'g', 17));
        }
    }
    // The whole set is replaced only after every check has passed, so a failed fetch keeps the
    // previous parameters.
    parameters_ = std::move(parameters);
    emit finished(true);
}
