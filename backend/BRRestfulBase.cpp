/*
 * Holds the backend client's one-time setup and builds a fresh HTTP session for each request. Each
 * session's headers carry the key, the secret, the agent text and an optional user identity, and
 * its address check admits only the configured origin. setupAPIKey stores the values, and each
 * client copies them when it is constructed, so setup must come first. send refuses when the
 * client is unconfigured and reports the failure later on the main queue.
 */
#include "backend/BRRestfulBase.h"

#include <QMap>

#include "backend/BRDeviceFacts.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/qt/config/PrivateConfigFile.h"
#include "platform/qt/core/Device.h"
#include "utility/NLUtility.h"

namespace {

// All five texts must be non-empty for a client to count as configured.
struct Setup {
    QString apiKey;
    QString apiSecret;
    QString baseUrl;
    QString accept;
    QString userAgent;
};

// Written once by the set-up, before any client exists; read on the main thread.
std::optional<Setup> &setup() {
    static std::optional<Setup> values;
    return values;
}

bool isComplete(const Setup &values) {
    return !values.apiKey.isEmpty() && !values.apiSecret.isEmpty() && !values.baseUrl.isEmpty() &&
           !values.accept.isEmpty() && !values.userAgent.isEmpty();
}

bool sameOrigin(const QUrl &a, const QUrl &b) {
    return a.scheme() == b.scheme() && a.host() == b.host() &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
               b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

}  // namespace

ErrorPtr BRRestfulBase::notConfiguredError() {
    return Error::make(kErrorDomain, kNotConfigured, {{"error", "Backend not configured"}});
}

void BRRestfulBase::setupAPIKey(const QString &apiKey, const QString &secret,
                                const QString &baseUrl, const QString &accept,
                                const QString &userAgent) {
    // The values are stored even when the address is rejected. isConfigured then returns false, so
    // every client made afterwards stays unconfigured.
    setup() = Setup{apiKey, secret, baseUrl, accept, userAgent};
    if (!baseUrl.isEmpty() && !isAllowedServiceUrl(QUrl(baseUrl, QUrl::StrictMode))) {
        logLine(
            "Backend client: the service address must be https (http only to this machine); "
            "nothing will be sent");
    }
}

// A later setup does not change clients that already exist, since each one copied the values when
// it was built.
bool BRRestfulBase::isConfigured() {
    return setup() && isComplete(*setup()) &&
           isAllowedServiceUrl(QUrl(setup()->baseUrl, QUrl::StrictMode));
}

bool BRRestfulBase::isAllowedServiceUrl(const QUrl &url) {
    return PrivateConfigFile::isAllowedServiceUrl(url);
}

BRRestfulBase::BRRestfulBase() {
    // A client constructed before a valid setup stays unconfigured for its whole life, and each
    // send it makes fails.
    if (!isConfigured()) {
        return;
    }
    const Setup &values = *setup();
    configured_ = true;
    baseUrl_ = QUrl(values.baseUrl, QUrl::StrictMode);
    const std::shared_ptr<const Device> device = Device::current();
    // For example, an agent of "Foo", app version "2.0", system "Linux", version "12" and model
    // "PC" give "Foo/2.0 (Linux 12, PC)".
    userAgent_ = QStringLiteral("%1/%2 (%3 %4, %5)")
                     .arg(values.userAgent, NLUtility::appVersion(), device->systemName(),
                          BRDeviceFacts::systemVersion(), device->model());
    apiKey_ = values.apiKey;
    apiSecret_ = values.apiSecret;
}

BRRestfulBase::~BRRestfulBase() = default;

// Affects only sessions created afterwards, which is every later request, since send makes a new
// session each time. A nullopt drops that header.
void BRRestfulBase::updateUserID(std::optional<QString> userId, std::optional<QString> userToken) {
    userId_ = std::move(userId);
    userToken_ = std::move(userToken);
}

std::shared_ptr<HTTPSessionManager> BRRestfulBase::createHTTPSessionManager() const {
    auto manager = HTTPSessionManager::create(baseUrl_);
    configureHTTPHeaderForManager(*manager);
    // The check captures a copy of the base URL, so any URL it is asked about must be an allowed
    // service address with the same scheme, host and port.
    manager->setAddressCheck([base = baseUrl_](const QUrl &url) {
        return isAllowedServiceUrl(url) && sameOrigin(url, base);
    });
    return manager;
}

void BRRestfulBase::configureHTTPHeaderForManager(HTTPSessionManager &manager) const {
    QMap<QString, QString> headers;
    // Accept is read from the shared setup on each request, unlike the other values, which were
    // copied at construction. A later setupAPIKey therefore changes it for existing clients too.
    headers.insert(QStringLiteral("Accept"), setup() ? setup()->accept : QString());
    headers.insert(QStringLiteral("User-Agent"), userAgent_);
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    headers.insert(QStringLiteral("X-Brumla-API-Key"), apiKey_);
    headers.insert(QStringLiteral("X-Brumla-API-Secret"), apiSecret_);
    if (userId_) {
        headers.insert(QStringLiteral("X-Brumla-User-ID"), *userId_);
    }
    if (userToken_) {
        headers.insert(QStringLiteral("X-Brumla-User-Token"), *userToken_);
    }
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        // Note the argument order: value first, then field name. QMap walks its keys in sorted
        // order.
        manager.setValueForHTTPHeaderField(it.value(), it.key());
    }
}

std::shared_ptr<HTTPDataTask> BRRestfulBase::send(const QByteArray &method, const QString &path,
                                                  const std::optional<QJsonObject> &parameters,
                                                  Success success, Failure failure) {
    // The failure is posted to the main queue, so it never runs inside the caller's send. The
    // caller gets no task back.
    if (!configured_) {
        if (failure) {
            DispatchQueue::main().async(
                [failure = std::move(failure)] { failure(nullptr, notConfiguredError()); });
        }
        return nullptr;
    }
    return createHTTPSessionManager()->dataTask(method, path, parameters, std::move(success),
                                                std::move(failure));
}

std::shared_ptr<HTTPDataTask> BRRestfulBase::GET(const QString &path,
                                                 const std::optional<QJsonObject> &parameters,
                                                 Success success, Failure failure) {
    // GET and the other verbs below differ only in the method text passed to send.
    return send("GET", path, parameters, std::move(success), std::move(failure));
}

std::shared_ptr<HTTPDataTask> BRRestfulBase::POST(const QString &path,
                                                  const std::optional<QJsonObject> &parameters,
                                                  Success success, Failure failure) {
    return send("POST", path, parameters, std::move(success), std::move(failure));
}

std::shared_ptr<HTTPDataTask> BRRestfulBase::PUT(const QString &path,
                                                 const std::optional<QJsonObject> &parameters,
                                                 Success success, Failure failure) {
    return send("PUT", path, parameters, std::move(success), std::move(failure));
}

std::shared_ptr<HTTPDataTask> BRRestfulBase::PATCH(const QString &path,
                                                   const std::optional<QJsonObject> &parameters,
                                                   Success success, Failure failure) {
    return send("PATCH", path, parameters, std::move(success), std::move(failure));
}

std::shared_ptr<HTTPDataTask> BRRestfulBase::DELETE(const QString &path,
                                                    const std::optional<QJsonObject> &parameters,
                                                    Success success, Failure failure) {
    return send("DELETE", path, parameters, std::move(success), std::move(failure));
}
