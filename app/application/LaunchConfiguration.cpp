/*
 * Reads optional deployment settings from a JSON file into a plain value object. current() caches
 * the default file's values in a function-local static, so the file is read once, on the first
 * call, and later edits are not seen while the process runs. load() returns an all-empty
 * configuration for a missing, unreadable or non-object file. storeUrl() builds the package
 * address only from a host that passes a shape check.
 */
#include "app/application/LaunchConfiguration.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include "platform/foundation/Log.h"

QString LaunchConfiguration::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/pivora/app.json");
}

const LaunchConfiguration &LaunchConfiguration::current() {
    // Built on the first call only; every later call returns this same object.
    static const LaunchConfiguration configuration = load(defaultPath());
    return configuration;
}

LaunchConfiguration LaunchConfiguration::load(const QString &path) {
    LaunchConfiguration configuration;
    QFile file(path);
    if (!file.exists()) {
        return configuration;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        logLine("Application configuration unreadable: %s", qPrintable(file.errorString()));
        return configuration;
    }
    QJsonParseError error{};
    // At most 1 MiB (1 << 20 bytes) is read, so a longer file is parsed only up to that size.
    const QJsonDocument document = QJsonDocument::fromJson(file.read(1 << 20), &error);
    // A valid top-level array is rejected here too; then the logged reason is Qt's no-error text.
    if (!document.isObject()) {
        logLine("Application configuration ignored: %s", qPrintable(error.errorString()));
        return configuration;
    }
    const QJsonObject object = document.object();
    // toString() gives an empty string for a missing key and for a non-string value such as a
    // number.
    configuration.analyticsAppKey = object.value(QLatin1String("analytics_app_key")).toString();
    configuration.packageHost = object.value(QLatin1String("package_host")).toString();
    configuration.twitterUrl = object.value(QLatin1String("twitter_url")).toString();
    configuration.adUnitId = object.value(QLatin1String("ad_unit_id")).toString();
    configuration.bannerAdUnitId = object.value(QLatin1String("banner_ad_unit_id")).toString();
    configuration.testDeviceId = object.value(QLatin1String("test_device_id")).toString();
    return configuration;
}

QString LaunchConfiguration::storeUrl() const {
    // A plain host name with an optional port: nothing that would change the address's shape.
    static const QRegularExpression plainHost(QStringLiteral("^[A-Za-z0-9.-]+(:[0-9]{1,5})?$"));
    // For example "example.org:8080" passes, while an empty host, "host/path" or "user@host" fails
    // and yields an empty address.
    if (!plainHost.match(packageHost).hasMatch()) {
        return {};
    }
    const QUrl url(
        QStringLiteral("http://%1/onepackage.php?bundleid=tv.taldor.rec").arg(packageHost));
    return url.isValid() ? url.toString() : QString();
}
