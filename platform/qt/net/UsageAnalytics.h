#pragma once

#include <QString>

class RemoteConfiguration;

// Usage analytics: a provider that records nothing, and the remote configuration, a JSON
// document of texts read from the address set in the application configuration
// (AppConfiguration's "remote_config_url"; no address: every parameter absent). Main thread.
class UsageAnalytics {
public:
    // Starts the provider with the application key. Nothing is recorded or sent; the key is
    // not logged.
    static void startWithAppKey(const QString &appKey);
    // Fetches the remote configuration in the background; parameters read as absent until it
    // has arrived. Without a configured address nothing is fetched.
    static void updateOnlineConfig();
    // The remote configuration's text for the parameter, read anew at every call; a null text
    // when absent.
    static QString getConfigParams(const QString &key);

    // The remote configuration in use: the one installed, else the program's own (made on
    // first use, deleted as the application object goes).
    static RemoteConfiguration *remoteConfiguration();
    // Installs a remote configuration that the caller owns and keeps alive while installed;
    // nullptr goes back to the program's own.
    static void setRemoteConfiguration(RemoteConfiguration *configuration);
};
