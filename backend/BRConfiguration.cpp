/*
 * Reads the backend client's four values from a private JSON file. The whole file is refused when
 * any value is empty or when the base URL is not one the client allows. Accepted values are handed
 * to BRRestfulBrumla.
 */
#include "backend/BRConfiguration.h"

#include <QJsonObject>
#include <QStandardPaths>
#include <QUrl>

#include "backend/BRRestfulBrumla.h"
#include "platform/foundation/Log.h"
#include "platform/qt/config/PrivateConfigFile.h"

namespace {

// Fills reason only when the caller passed one, and always yields none, so callers can return its
// result directly.
std::optional<BRConfiguration> refuse(QString *reason, const QString &text) {
    if (reason) {
        *reason = text;
    }
    return std::nullopt;
}

}  // namespace

QString BRConfiguration::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/pivora/backend.json");
}

std::optional<BRConfiguration> BRConfiguration::load(const QString &path, QString *reason) {
    const std::optional<QJsonObject> document = PrivateConfigFile::readObject(path, reason);
    if (!document) {
        return std::nullopt;
    }
    const QJsonObject &object = *document;
    BRConfiguration configuration;
    // The table ties each JSON key to its field so that one loop reads and checks all four; the
    // first empty one, e.g. "api_secret", stops loading with that key named in the reason.
    const struct {
        const char *key;
        QString *value;
    } members[] = {{"api_key", &configuration.apiKey},
                   {"api_secret", &configuration.apiSecret},
                   {"base_url", &configuration.baseUrl},
                   {"agent_name", &configuration.agentName}};
    for (const auto &member : members) {
        *member.value = object.value(QLatin1String(member.key)).toString();
        if (member.value->isEmpty()) {
            return refuse(
                reason,
                QStringLiteral("%1 has no text \"%2\"").arg(path, QLatin1String(member.key)));
        }
    }
    // Checked only after all four fields are present; the text is parsed in strict mode before the
    // check.
    if (!BRRestfulBase::isAllowedServiceUrl(QUrl(configuration.baseUrl, QUrl::StrictMode))) {
        return refuse(reason, QStringLiteral("%1: \"base_url\" must be an https address (http "
                                             "only to this machine), without user or password")
                                  .arg(path));
    }
    return configuration;
}

bool BRConfiguration::setupClient(const QString &path) {
    QString reason;
    const std::optional<BRConfiguration> configuration = load(path, &reason);
    if (!configuration) {
        // Only the reason is logged, which names the path and key but never a value.
        logLine("Backend registration is off: %s", qUtf8Printable(reason));
        return false;
    }
    BRRestfulBrumla::setupAPIKey(configuration->apiKey, configuration->apiSecret,
                                 configuration->baseUrl, QStringLiteral("application/json"),
                                 configuration->agentName);
    return true;
}
