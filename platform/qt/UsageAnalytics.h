#pragma once

#include <QString>

#include <memory>

// Usage analytics: a provider that records nothing, and the remote configuration, a JSON
// document of texts read from the address set in the configuration (no address: every
// parameter absent). Main thread.
class UsageAnalytics {
public:
    // Starts the provider with the application key.
    static void startWithAppKey(const QString &appKey);
    // Fetches the remote configuration in the background; parameters read as absent until it
    // has arrived.
    static void updateOnlineConfig();
    // The remote configuration's text for the parameter; a null text when absent.
    static QString getConfigParams(const QString &key);
};
