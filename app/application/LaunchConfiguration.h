#pragma once

#include <QString>

// The deployment values that start-up and the home screen read from the application's
// configuration file in the user's config folder (not the backend's):
//
//   { "analytics_app_key": "...", "package_host": "...", "twitter_url": "https://...",
//     "ad_unit_id": "...", "banner_ad_unit_id": "...", "test_device_id": "..." }
//
// Every value is optional; a missing file or value leaves it empty and its feature off. Main
// thread.
class LaunchConfiguration {
public:
    QString analyticsAppKey;
    QString packageHost;
    QString twitterUrl;
    QString adUnitId;
    // The recordings list's banner rows.
    QString bannerAdUnitId;
    QString testDeviceId;

    // "<config folder>/pivora/app.json".
    static QString defaultPath();
    // Read once, on first use, from the default path.
    static const LaunchConfiguration &current();
    // The values of the file; empty ones when it is missing or does not parse (logged).
    static LaunchConfiguration load(const QString &path);

    // The package page: "http://<package host>/onepackage.php?bundleid=tv.taldor.rec"; empty
    // without a host.
    QString storeUrl() const;
};
