#pragma once

#include <QString>
#include <QUrl>

// The application's deployment values that are not secrets but steer what it shows and fetches,
// from a JSON file in the user's config folder that only its owner may read or write
// (PrivateConfigFile):
//
//   { "analytics_app_key": "...", "remote_config_url": "https://...",
//     "twitter_handle": "@...", "twitter_url": "https://...", "ad_unit_id": "...",
//     "test_device_id": "...", "package_host": "packages.example", "support_email":
//     "support@example", "twitch_client_id": "...", "twitch_redirect_uri": "https://.../auth",
//     "twitch_auth_base": "https://id.twitch.tv", "twitch_api_base": "https://api.twitch.tv" }
//
// Every value is optional. A missing or refused file gives none of them, so no remote
// configuration is fetched (every ad switch off), the share text names no account and the
// share sheet offers the text alone, and the Twitch login has no client id and cannot start.
// Read anew on every load(); main thread.
class AppConfiguration {
public:
    // The usage-analytics application key.
    QString analyticsAppKey;
    // Empty unless the file names an address that PrivateConfigFile::isAllowedServiceUrl takes.
    QUrl remoteConfigUrl;
    // The maker's account handle on Twitter, as it is written in the share text.
    QString twitterHandle;
    // The maker's page on Twitter; empty unless an https address.
    QUrl twitterUrl;
    // The full-screen ad's unit id, and the device the ad service is to treat as a test device.
    QString adUnitId;
    QString testDeviceId;
    // The recordings list's banner rows.
    QString bannerAdUnitId;
    // The package repository's host name; empty unless it is a plain host name (letters,
    // digits, dots and dashes, an optional port).
    QString packageHost;
    // The support mail's recipient.
    QString supportEmail;
    // The application's registered Twitch client id; empty unless it is letters and digits.
    QString twitchClientId;
    // Where Twitch sends the user back after consent; empty unless an address that
    // PrivateConfigFile::isAllowedServiceUrl takes.
    QUrl twitchRedirectUri;
    // Twitch's authorisation host and API host, "https://id.twitch.tv" and
    // "https://api.twitch.tv" unless the file names others that isAllowedServiceUrl takes.
    QUrl twitchAuthBaseUrl;
    QUrl twitchApiBaseUrl;

    // "<config folder>/pivora/app.json".
    static QString defaultPath();

    // The values of the file at the path (the default path when empty). A refused value or
    // file is logged once per load, without the values.
    static AppConfiguration load(const QString &path = QString());

    // The product's package page, "http://<packageHost>/onepackage.php?bundleid=tv.taldor.rec";
    // empty without a package host.
    QUrl packagePageUrl() const;
};
