#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/Error.h"
#include "platform/qt/net/HTTPDataTask.h"

// Errors of the HTTP client, in the domain "HTTPClient". The message map holds a description
// under kErrorLocalizedDescriptionKey and, once an answer came, its status and body.
inline constexpr const char *kHTTPClientErrorDomain = "HTTPClient";
enum HTTPClientErrorCode {
    // The request could not be made: its address does not resolve, is refused by the
    // session's address check, or a header value holds a line break.
    kHTTPClientInvalidRequest = -1000,
    // No answer: refused connection, TLS failure, time-out, cancellation, an answer of more
    // than 16 MiB. The network layer's own code is under kHTTPNetworkErrorKey.
    kHTTPClientTransportFailed = -1001,
    // A status outside 200-299.
    kHTTPClientBadStatus = -1011,
    // A content type other than "application/json", "text/json" or "text/javascript".
    kHTTPClientBadContentType = -1016,
    // A body that does not parse as JSON.
    kHTTPClientBadBody = -1017,
};
inline constexpr const char *kHTTPStatusCodeKey = "HTTPStatusCode";
inline constexpr const char *kHTTPResponseBodyKey = "HTTPResponseBody";
inline constexpr const char *kHTTPNetworkErrorKey = "NetworkError";

// One HTTP session for JSON services: a base address, the headers that every request of the
// session carries, JSON in both directions. Parameters travel as the query string for GET and
// DELETE and as a JSON body for POST, PUT and PATCH.
//
// Threads: made and used on one thread that runs a Qt event loop; requests go through that
// thread's network manager and their callbacks run on it, exactly one of success or failure
// per request, never inside the call. A request keeps its session alive until its callback
// has run. Requests still under way when the application object goes away end with it, and no
// callback runs for them. A response is a success only with a status of 200-299, a JSON content
// type and a body that parses as a JSON object or array.
class HTTPSessionManager : public std::enable_shared_from_this<HTTPSessionManager> {
public:
    using Success =
        std::function<void(const std::shared_ptr<HTTPDataTask> &task, const QJsonValue &response)>;
    using Failure =
        std::function<void(const std::shared_ptr<HTTPDataTask> &task, const ErrorPtr &error)>;
    // Says whether a request may go to the full address (base and path resolved, query
    // included).
    using AddressCheck = std::function<bool(const QUrl &url)>;

    static std::shared_ptr<HTTPSessionManager> create(QUrl baseUrl);

    const QUrl &baseUrl() const { return baseUrl_; }

    // The request encoder's headers: set on every request of the session. "User-Agent" set
    // here replaces the network layer's own.
    void setValueForHTTPHeaderField(const QString &value, const QString &field);
    const QMap<QString, QString> &HTTPRequestHeaders() const { return headers_; }

    // A request whose address fails the check is not sent; its failure callback gets
    // kHTTPClientInvalidRequest. No check: every address goes.
    void setAddressCheck(AddressCheck check) { addressCheck_ = std::move(check); }

    // How long a request may go without any bytes moving, connecting included, before it
    // fails with kHTTPClientTransportFailed; 60 seconds unless set. Zero or less is taken as
    // the default, so a server that never answers cannot hold a callback back for ever.
    std::chrono::milliseconds timeoutInterval() const { return timeoutInterval_; }
    void setTimeoutInterval(std::chrono::milliseconds interval);

    // Runs the method on the path, resolved against the base address as a relative reference
    // (RFC 3986). Returns the request's task, or none when the request could not be made; the
    // failure callback is then called on the next turn of the event loop.
    std::shared_ptr<HTTPDataTask> dataTask(const QByteArray &method, const QString &path,
                                           const std::optional<QJsonObject> &parameters,
                                           Success success, Failure failure);

    // The form encoding of parameters: keys in ascending order, "key=value" pairs joined by
    // "&", nested objects as "key[member]", arrays as "key[]", null as the bare key, true and
    // false as 1 and 0; every key and value percent-encoded.
    static QString queryStringFromParameters(const QJsonObject &parameters);

private:
    static constexpr std::chrono::milliseconds kDefaultTimeoutInterval{60000};

    explicit HTTPSessionManager(QUrl baseUrl) : baseUrl_(std::move(baseUrl)) {}

    void failSoon(const std::shared_ptr<HTTPDataTask> &task, Failure failure, ErrorPtr error);

    QUrl baseUrl_;
    QMap<QString, QString> headers_;
    AddressCheck addressCheck_;
    std::chrono::milliseconds timeoutInterval_ = kDefaultTimeoutInterval;
};
