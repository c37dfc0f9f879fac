/*
 * Builds, sends and interprets JSON requests for a session. dataTask resolves the path against the
 * base address, puts parameters in the query or a JSON body, and checks the address and headers. A
 * refused request is reported through failSoon, which queues the failure callback on the thread's
 * network manager. A sent request goes through that thread's manager; a progress handler caps the
 * download size, and the finished handler classifies the reply into a success value or an error
 * built by makeError or answerError. The query encoding recurses through appendPairs.
 */
#include "platform/qt/net/HTTPSessionManager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringList>
#include <algorithm>
#include <limits>

#include "platform/foundation/ErrorKeys.h"
#include "platform/qt/net/ApplicationEnd.h"

namespace {

// The service's answers are small; a server that keeps sending is cut off rather than let
// fill the memory.
constexpr qint64 kMaxResponseBytes = 16 * 1024 * 1024;

// One network manager per thread, deleted when its thread ends; the application object's
// thread's sooner, as the application object's destructor starts, so that the manager's own
// thread is gone before the application instance is.
QNetworkAccessManager *threadNetworkManager() {
    // The thread_local holder deletes the manager when its thread ends. If the application-end
    // routine has already deleted it, the QPointer is null and the delete does nothing.
    struct Holder {
        QPointer<QNetworkAccessManager> manager;
        ~Holder() { delete manager.data(); }
    };
    thread_local Holder holder;
    if (!holder.manager) {
        auto *manager = new QNetworkAccessManager;
        // Redirects keep the request's headers, so they may not leave the origin.
        manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
        // Off the application object's thread this does nothing, so the holder stays the only
        // owner.
        deleteAtApplicationEnd(manager);
        holder.manager = manager;
    }
    return holder.manager;
}

// The description always lands under the localized description key, replacing any entry of that
// key passed in extra.
ErrorPtr makeError(HTTPClientErrorCode code, const QString &description,
                   Error::UserInfo extra = {}) {
    extra[kErrorLocalizedDescriptionKey] = description.toStdString();
    return Error::make(kHTTPClientErrorDomain, code, std::move(extra));
}

// The status is stored as decimal text and the body as raw bytes, so a failure callback can still
// see what the server said.
ErrorPtr answerError(HTTPClientErrorCode code, const QString &description, int status,
                     const QByteArray &body) {
    return makeError(
        code, description,
        {{kHTTPStatusCodeKey, std::to_string(status)}, {kHTTPResponseBodyKey, body.toStdString()}});
}

// Only the media type before the first ';' counts, trimmed and lower-cased. For example,
// "Application/JSON; charset=utf-8" becomes "application/json" and is accepted; an empty header
// gives "" and is refused.
bool isAcceptableContentType(const QString &header) {
    const QString mediaType = header.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return mediaType == QLatin1String("application/json") ||
           mediaType == QLatin1String("text/json") || mediaType == QLatin1String("text/javascript");
}

// A CR, LF or NUL in a header name or value would split or cut the raw header line, so any one of
// them makes the session refuse its requests.
bool hasLineBreakOrNul(const QString &text) {
    for (const QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0) {
            return true;
        }
    }
    return false;
}

QString encoded(const QString &text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Scalars only reach here, so the last case is a string. True becomes "1", false becomes "0", and
// numbers use QVariant's text.
QString scalarText(const QJsonValue &value) {
    if (value.isBool()) {
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    }
    if (value.isDouble()) {
        return value.toVariant().toString();
    }
    return value.toString();
}

// Recurses with the key growing at each level. For example, {"a": {"b": [1, null]}} gives
// "a%5Bb%5D%5B%5D=1" and the bare "a%5Bb%5D%5B%5D", because percent-encoding also encodes the
// brackets. An empty object or array adds no pair.
void appendPairs(const QString &key, const QJsonValue &value, QStringList &pairs) {
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {  // keys come sorted
            appendPairs(key + QLatin1Char('[') + it.key() + QLatin1Char(']'), it.value(), pairs);
        }
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray()) {
            appendPairs(key + QStringLiteral("[]"), item, pairs);
        }
    } else if (value.isNull() || value.isUndefined()) {
        pairs.append(encoded(key));
    } else {
        pairs.append(encoded(key) + QLatin1Char('=') + encoded(scalarText(value)));
    }
}

// Status is checked before content type. kHTTPClientBadBody here means "2xx with an acceptable
// type, parse next", and the caller turns it into a success when the body parses. A 404 with JSON
// gives BadStatus; a 200 with text/html gives BadContentType.
HTTPClientErrorCode classify(int status, bool contentTypeOk) {
    if (status < 200 || status > 299) {
        return kHTTPClientBadStatus;
    }
    return contentTypeOk ? kHTTPClientBadBody : kHTTPClientBadContentType;
}

}  // namespace

// The constructor is private, and sessions must be owned by a shared_ptr because the callbacks
// capture shared_from_this().
std::shared_ptr<HTTPSessionManager> HTTPSessionManager::create(QUrl baseUrl) {
    return std::shared_ptr<HTTPSessionManager>(new HTTPSessionManager(std::move(baseUrl)));
}

void HTTPSessionManager::setValueForHTTPHeaderField(const QString &value, const QString &field) {
    headers_.insert(field, value);
}

// Zero or less gives 60000 ms. Anything above INT_MAX ms is clamped, so the int cast when the
// request is built always fits.
void HTTPSessionManager::setTimeoutInterval(std::chrono::milliseconds interval) {
    // The network layer counts in int milliseconds.
    const std::chrono::milliseconds longest{std::numeric_limits<int>::max()};
    timeoutInterval_ =
        interval.count() <= 0 ? kDefaultTimeoutInterval : std::min(interval, longest);
}

// Top-level keys come in QJsonObject order, which is sorted, and each one is expanded recursively.
QString HTTPSessionManager::queryStringFromParameters(const QJsonObject &parameters) {
    QStringList pairs;
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        appendPairs(it.key(), it.value(), pairs);
    }
    return pairs.join(QLatin1Char('&'));
}

// With no failure callback nothing is queued. Posting to the thread's manager runs the callback on
// the next event-loop turn, never inside dataTask. The captured self keeps the session alive until
// then.
void HTTPSessionManager::failSoon(const std::shared_ptr<HTTPDataTask> &task, Failure failure,
                                  ErrorPtr error) {
    if (!failure) {
        return;
    }
    QMetaObject::invokeMethod(
        threadNetworkManager(),
        [self = shared_from_this(), task, failure = std::move(failure), error = std::move(error)] {
            failure(task, error);
        },
        Qt::QueuedConnection);
}

std::shared_ptr<HTTPDataTask> HTTPSessionManager::dataTask(
    const QByteArray &method, const QString &path, const std::optional<QJsonObject> &parameters,
    Success success, Failure failure) {
    // GET, DELETE and HEAD carry parameters in the query; every other method sends them as a body.
    const bool inQuery = method == "GET" || method == "DELETE" || method == "HEAD";
    QUrl url = baseUrl_.resolved(QUrl(path));
    // An existing query is kept and extended. For example, the path "items?x=1" with {"y":2} gives
    // "x=1&y=2". Empty parameters add nothing.
    if (inQuery && parameters && !parameters->isEmpty()) {
        const QString query = queryStringFromParameters(*parameters);
        url.setQuery(
            url.hasQuery() ? url.query(QUrl::FullyEncoded) + QLatin1Char('&') + query : query,
            QUrl::StrictMode);
    }
    // Every header is checked before anything is sent; one bad header refuses the whole request.
    bool headersOk = true;
    for (auto it = headers_.begin(); it != headers_.end(); ++it) {
        headersOk = headersOk && !hasLineBreakOrNul(it.key()) && !hasLineBreakOrNul(it.value());
    }
    // When the headers are fine, any refusal, including an invalid or relative address, is
    // reported as "Refused request address".
    if (!url.isValid() || url.isRelative() || !headersOk ||
        (addressCheck_ && !addressCheck_(url))) {
        failSoon(nullptr, std::move(failure),
                 makeError(kHTTPClientInvalidRequest,
                           headersOk ? QStringLiteral("Refused request address")
                                     : QStringLiteral("Invalid header value")));
        return nullptr;
    }

    QNetworkRequest request(url);
    // The transfer timeout fires after a stretch with no bytes moving, not after a total duration.
    request.setTransferTimeout(static_cast<int>(timeoutInterval_.count()));
    for (auto it = headers_.begin(); it != headers_.end(); ++it) {
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    }
    QByteArray body;
    // A body method with no parameters sends an empty body. With parameters, the whole object is
    // sent as compact JSON.
    if (!inQuery && parameters) {
        body = QJsonDocument(*parameters).toJson(QJsonDocument::Compact);
    }

    auto task = std::make_shared<HTTPDataTask>(method, url);
    QNetworkReply *reply = threadNetworkManager()->sendCustomRequest(request, method, body);
    task->setReply(reply);
    // The flag is shared by both handlers. It lets the finished handler tell a size-cap abort from
    // other aborts, and it stops abort being called twice.
    auto tooLarge = std::make_shared<bool>(false);
    // Using the reply as the context object makes both connections end with the reply.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, tooLarge](qint64 received, qint64) {
                         if (received > kMaxResponseBytes && !*tooLarge) {
                             *tooLarge = true;
                             reply->abort();
                         }
                     });
    QObject::connect(
        reply, &QNetworkReply::finished, reply,
        [self = shared_from_this(), task, reply, tooLarge, success = std::move(success),
         failure = std::move(failure)] {
            // deleteLater frees the reply only after this handler returns, so reading it below is
            // still fine.
            reply->deleteLater();
            const QVariant statusAttribute =
                reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // An aborted reply may be closed; it then yields no data.
            const QByteArray data = reply->isOpen() ? reply->readAll() : QByteArray();
            ErrorPtr error;
            QJsonValue response;
            // The size flag is tested first because the aborted reply also reports a network
            // error. Errors at or above ContentAccessDenied with a status attribute are treated as
            // real HTTP answers, such as a 404.
            if (*tooLarge) {
                error = makeError(
                    kHTTPClientTransportFailed,
                    QStringLiteral("Response larger than %1 bytes").arg(kMaxResponseBytes),
                    {{kHTTPNetworkErrorKey, std::to_string(int(reply->error()))}});
            } else if (!statusAttribute.isValid() ||
                       (reply->error() != QNetworkReply::NoError &&
                        reply->error() < QNetworkReply::ContentAccessDenied)) {
                // No complete answer: connection, TLS, time-out, cancellation.
                error = makeError(kHTTPClientTransportFailed, reply->errorString(),
                                  {{kHTTPNetworkErrorKey, std::to_string(int(reply->error()))}});
            } else {
                // The status is recorded only when an answer arrived, so a transport failure
                // leaves it at 0.
                const int status = statusAttribute.toInt();
                task->setStatusCode(status);
                const bool contentTypeOk = isAcceptableContentType(
                    reply->header(QNetworkRequest::ContentTypeHeader).toString());
                QJsonParseError parse{};
                const QJsonDocument document = QJsonDocument::fromJson(data, &parse);
                const HTTPClientErrorCode code = classify(status, contentTypeOk);
                // An empty 2xx body fails to parse, so it takes the Invalid JSON branch.
                if (code == kHTTPClientBadBody && parse.error == QJsonParseError::NoError) {
                    response = document.isObject() ? QJsonValue(document.object())
                                                   : QJsonValue(document.array());
                } else if (code == kHTTPClientBadStatus) {
                    error = answerError(code,
                                        QStringLiteral("Request failed with status %1").arg(status),
                                        status, data);
                } else if (code == kHTTPClientBadContentType) {
                    error = answerError(code, QStringLiteral("Unacceptable content type"), status,
                                        data);
                } else {
                    error = answerError(code,
                                        QStringLiteral("Invalid JSON: %1").arg(parse.errorString()),
                                        status, data);
                }
            }
            // Exactly one of the two callbacks is chosen; if it is absent, the request ends
            // silently.
            if (error) {
                if (failure) {
                    failure(task, error);
                }
            } else if (success) {
                success(task, response);
            }
        });
    // The callbacks hold this same task, so a status read through it later matches what they saw.
    return task;
}
