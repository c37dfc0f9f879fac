#pragma once

#include <QString>

// The application's deployment values that are not the backend's: a JSON file in the user's
// config folder,
//
//   { "analytics_app_key": "...", "package_host": "...", "twitter_url": "https://...",
//     "ad_unit_id": "...", "test_device_id": "..." }
//
// Every value is optional; a missing file or value leaves it empty and its feature off. Main
// thread.
class AppConfiguration {
public:
    QString analyticsAppKey;
    QString packageHost;
    QString twitterUrl;
    QString adUnitId;
    QString testDeviceId;

    // "<config folder>/pivora/application.json".
    static QString defaultPath();
    // Read once, on first use, from the default path.
    static const AppConfiguration &current();
    // The values of the file; empty ones when it is missing or does not parse (logged).
    static AppConfiguration load(const QString &path);

    // The package page: "http://<package host>/onepackage.php?bundleid=tv.taldor.rec"; empty
    // without a host.
    QString storeUrl() const;
};
