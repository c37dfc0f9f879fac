/*
 * Loads the application's deployment values from a private JSON file and checks each value before
 * taking it. The Twitch base addresses start at their defaults. PrivateConfigFile::readObject()
 * reads and checks the file. Service addresses must pass PrivateConfigFile::isAllowedServiceUrl.
 * The Twitter page must be https, the package host a plain host name, and the client id letters
 * and digits. Each refused value is logged by its key and left empty or at its default. The other
 * values are taken as the file gives them.
 */
#include "platform/qt/config/AppConfiguration.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>

#include "platform/foundation/Log.h"
#include "platform/qt/config/PrivateConfigFile.h"

namespace {

bool isPlainHost(const QString &host) {
    // A letter or digit first, then up to 252 letters, digits, dots or dashes, then an optional
    // colon with one to five digits. An empty string never matches.
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]{0,252})(:[0-9]{1,5})?$"));
    return pattern.match(host).hasMatch();
}

// The address under the key when the file names an allowed one; otherwise the fallback, and a
// refused address is logged by its key only.
QUrl serviceUrl(const QJsonObject &object, const char *key, const QUrl &fallback) {
    // A missing key or a value that is not a string gives an empty text, and so the fallback
    // without a log.
    const QString text = object.value(QLatin1String(key)).toString();
    if (text.isEmpty()) {
        return fallback;
    }
    // A string that does not parse strictly gives an invalid URL, which isAllowedServiceUrl
    // refuses.
    const QUrl address(text, QUrl::StrictMode);
    if (PrivateConfigFile::isAllowedServiceUrl(address)) {
        return address;
    }
    logLine(
        "Application configuration: \"%s\" must be an https address (http only to this "
        "machine), without user or password; not used",
        key);
    return fallback;
}

const QUrl kTwitchAuthBase(QStringLiteral("https://id.twitch.tv"));
const QUrl kTwitchApiBase(QStringLiteral("https://api.twitch.tv"));

}  // namespace

QString AppConfiguration::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/pivora/app.json");
}

AppConfiguration AppConfiguration::load(const QString &path) {
    const QString file = path.isEmpty() ? defaultPath() : path;
    AppConfiguration configuration;
    // The defaults are set before the file is read, so an unreadable file still leaves the Twitch
    // bases usable.
    configuration.twitchAuthBaseUrl = kTwitchAuthBase;
    configuration.twitchApiBaseUrl = kTwitchApiBase;
    QString reason;
    const std::optional<QJsonObject> object = PrivateConfigFile::readObject(file, &reason);
    if (!object) {
        // A missing file is the ordinary case of an installation without these values.
        if (!reason.startsWith(QLatin1String("no configuration file"))) {
            logLine("Application configuration is not used: %s", qUtf8Printable(reason));
        }
        return configuration;
    }
    configuration.remoteConfigUrl = serviceUrl(*object, "remote_config_url", QUrl());
    // Taken as they are: a missing key or a value that is not a string gives an empty string.
    configuration.analyticsAppKey = object->value(QLatin1String("analytics_app_key")).toString();
    configuration.twitterHandle = object->value(QLatin1String("twitter_handle")).toString();
    // Only a web page: the desktop would open any other kind of address as well.
    const QUrl twitterUrl(object->value(QLatin1String("twitter_url")).toString(), QUrl::StrictMode);
    // A refused Twitter address is not logged and leaves twitterUrl empty.
    if (twitterUrl.isValid() && twitterUrl.scheme() == QLatin1String("https") &&
        !twitterUrl.host().isEmpty()) {
        configuration.twitterUrl = twitterUrl;
    }
    configuration.adUnitId = object->value(QLatin1String("ad_unit_id")).toString();
    configuration.testDeviceId = object->value(QLatin1String("test_device_id")).toString();
    configuration.bannerAdUnitId = object->value(QLatin1String("banner_ad_unit_id")).toString();
    const QString host = object->value(QLatin1String("package_host")).toString();
    if (isPlainHost(host)) {
        configuration.packageHost = host;
    } else if (!host.isEmpty()) {
        logLine("Application configuration: \"package_host\" is not a host name; not used");
    }
    configuration.supportEmail = object->value(QLatin1String("support_email")).toString();

    // One to 64 ASCII letters or digits; anything else, such as a dash or a 65th character, is
    // refused.
    static const QRegularExpression clientIdPattern(QStringLiteral("^[A-Za-z0-9]{1,64}$"));
    const QString clientId = object->value(QLatin1String("twitch_client_id")).toString();
    if (clientIdPattern.match(clientId).hasMatch()) {
        configuration.twitchClientId = clientId;
    } else if (!clientId.isEmpty()) {
        logLine(
            "Application configuration: \"twitch_client_id\" is not letters and digits; not used");
    }
    configuration.twitchRedirectUri = serviceUrl(*object, "twitch_redirect_uri", QUrl());
    configuration.twitchAuthBaseUrl = serviceUrl(*object, "twitch_auth_base", kTwitchAuthBase);
    configuration.twitchApiBaseUrl = serviceUrl(*object, "twitch_api_base", kTwitchApiBase);
    return configuration;
}

QUrl AppConfiguration::packagePageUrl() const {
    if (packageHost.isEmpty()) {
        return {};
    }
    // The host, with any port, goes into the address as it stands.
    return QUrl(QStringLiteral("http://%1/onepackage.php?bundleid=tv.taldor.rec").arg(packageHost));
}
