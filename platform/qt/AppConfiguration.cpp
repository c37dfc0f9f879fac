/*
 * Reads optional application settings from a private JSON file. A value is kept only when it
 * passes its check, and dropped ones are logged. A missing or unreadable file yields an all-empty
 * configuration.
 */
#include "platform/qt/AppConfiguration.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>

#include "platform/foundation/Log.h"
#include "platform/qt/PrivateConfigFile.h"

namespace {

bool isPlainHost(const QString &host) {
    // Example: "example.org:8080" matches, while "user@host" and the empty string do not.
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]{0,252})(:[0-9]{1,5})?$"));
    return pattern.match(host).hasMatch();
}

}  // namespace

QString AppConfiguration::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/pivora/app.json");
}

AppConfiguration AppConfiguration::load(const QString &path) {
    // An empty argument means the per-user default location.
    const QString file = path.isEmpty() ? defaultPath() : path;
    AppConfiguration configuration;
    QString reason;
    const std::optional<QJsonObject> object = PrivateConfigFile::readObject(file, &reason);
    if (!object) {
        // A missing file is the ordinary case of an installation without these values.
        if (!reason.startsWith(QLatin1String("no configuration file"))) {
            logLine("Application configuration is not used: %s", qUtf8Printable(reason));
        }
        return configuration;
    }
    const QString url = object->value(QLatin1String("remote_config_url")).toString();
    if (!url.isEmpty()) {
        const QUrl address(url, QUrl::StrictMode);
        if (PrivateConfigFile::isAllowedServiceUrl(address)) {
            configuration.remoteConfigUrl = address;
        } else {
            logLine(
                "Application configuration: \"remote_config_url\" must be an https address "
                "(http only to this machine), without user or password; not used");
        }
    }
    // This value and the support address are copied as written; a missing key gives an empty
    // string.
    configuration.twitterHandle = object->value(QLatin1String("twitter_handle")).toString();
    const QString host = object->value(QLatin1String("package_host")).toString();
    if (isPlainHost(host)) {
        configuration.packageHost = host;
    } else if (!host.isEmpty()) {
        logLine("Application configuration: \"package_host\" is not a host name; not used");
    }
    configuration.supportEmail = object->value(QLatin1String("support_email")).toString();
    return configuration;
}

QUrl AppConfiguration::packagePageUrl() const {
    if (packageHost.isEmpty()) {
        return {};
    }
    return QUrl(QStringLiteral("http://%1/onepackage.php?bundleid=tv.taldor.rec").arg(packageHost));
}
