#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

#include "platform/foundation/Error.h"
#include "platform/qt/net/HTTPSessionManager.h"

// The backend service's HTTP client: the process-wide set-up, the request headers, and the
// five HTTP verbs, each request in a session of its own.
//
// Threads: main thread only (the set-up is written before any client exists and read
// afterwards); callbacks run on the main thread, exactly one per request, never inside the call.
// Security: the service is reached over https only (plain http only to a loopback address);
// a request whose address leaves the service's origin is not sent. A client made without a
// complete, acceptable set-up is not configured: its requests send nothing and fail with
// kNotConfigured.
class BRRestfulBase {
public:
    using Success = HTTPSessionManager::Success;
    using Failure = HTTPSessionManager::Failure;

    // The client's errors: domain "BRRestfulDomain", one message under "Error" (-101) or
    // "error" (the others).
    static constexpr const char *kErrorDomain = "BRRestfulDomain";
    enum ErrorCode {
        kInvalidParameters = -101,
        kInvalidClassType = -102,
        kInvalidResponseData = -103,
        kNotConfigured = -104,
    };
    static ErrorPtr notConfiguredError();

    // Stores the five values for every client made afterwards; a later call replaces all
    // five. A base address the client refuses (see isAllowedServiceUrl) leaves it not
    // configured and logs why, without the values.
    static void setupAPIKey(const QString &apiKey, const QString &secret, const QString &baseUrl,
                            const QString &accept, const QString &userAgent);
    // True when all five set-up values are present and the base address is acceptable.
    static bool isConfigured();
    // https with a host, or http to a loopback address ("localhost", 127.0.0.0/8, ::1); no
    // user or password in the address.
    static bool isAllowedServiceUrl(const QUrl &url);

    BRRestfulBase();
    virtual ~BRRestfulBase();
    BRRestfulBase(const BRRestfulBase &) = delete;
    BRRestfulBase &operator=(const BRRestfulBase &) = delete;

    // Whether this client was made with a usable set-up.
    bool configured() const { return configured_; }
    const QUrl &baseUrl() const { return baseUrl_; }
    // "<agent name>/<app version> (<system name> <system version>, <model>)".
    const QString &userAgent() const { return userAgent_; }
    const QString &apiKey() const { return apiKey_; }
    const QString &apiSecret() const { return apiSecret_; }
    // Sent as "X-Brumla-User-ID" and "X-Brumla-User-Token" while set (an empty text is set).
    const std::optional<QString> &userId() const { return userId_; }
    void setUserId(std::optional<QString> userId) { userId_ = std::move(userId); }
    const std::optional<QString> &userToken() const { return userToken_; }
    void setUserToken(std::optional<QString> userToken) { userToken_ = std::move(userToken); }
    void updateUserID(std::optional<QString> userId, std::optional<QString> userToken);

    // Each returns the request's task, or none when no request was made (not configured, or
    // the address is refused); the failure callback is then called on the next turn of the
    // event loop with no task.
    std::shared_ptr<HTTPDataTask> GET(const QString &path,
                                      const std::optional<QJsonObject> &parameters, Success success,
                                      Failure failure);
    std::shared_ptr<HTTPDataTask> POST(const QString &path,
                                       const std::optional<QJsonObject> &parameters,
                                       Success success, Failure failure);
    std::shared_ptr<HTTPDataTask> PUT(const QString &path,
                                      const std::optional<QJsonObject> &parameters, Success success,
                                      Failure failure);
    std::shared_ptr<HTTPDataTask> PATCH(const QString &path,
                                        const std::optional<QJsonObject> &parameters,
                                        Success success, Failure failure);
    std::shared_ptr<HTTPDataTask> DELETE(const QString &path,
                                         const std::optional<QJsonObject> &parameters,
                                         Success success, Failure failure);

    // A new session for one request: base address, JSON both ways, this client's headers,
    // requests held to the base address's origin.
    std::shared_ptr<HTTPSessionManager> createHTTPSessionManager() const;
    void configureHTTPHeaderForManager(HTTPSessionManager &manager) const;

private:
    std::shared_ptr<HTTPDataTask> send(const QByteArray &method, const QString &path,
                                       const std::optional<QJsonObject> &parameters,
                                       Success success, Failure failure);

    bool configured_ = false;
    QUrl baseUrl_;
    QString userAgent_;
    QString apiKey_;
    QString apiSecret_;
    std::optional<QString> userId_;
    std::optional<QString> userToken_;
};
