/*
 * Keeps two guarded slots: a remote configuration installed by a caller, and the program's own,
 * made lazily. remoteConfiguration prefers the installed one. Because both are QPointers, a
 * deleted installed configuration falls back to the program's own, and a deleted own one is made
 * again.
 */
#include "platform/qt/net/UsageAnalytics.h"

#include <QPointer>

#include "platform/foundation/Log.h"
#include "platform/qt/config/AppConfiguration.h"
#include "platform/qt/net/ApplicationEnd.h"
#include "platform/qt/net/RemoteConfiguration.h"

namespace {

QPointer<RemoteConfiguration> &installed() {
    static QPointer<RemoteConfiguration> configuration;
    return configuration;
}

QPointer<RemoteConfiguration> &own() {
    static QPointer<RemoteConfiguration> configuration;
    return configuration;
}

}  // namespace

void UsageAnalytics::startWithAppKey(const QString &) {
    logLine("Usage analytics: nothing is recorded");
}

void UsageAnalytics::updateOnlineConfig() {
    // The application configuration is loaded again on each call, so a changed address takes
    // effect at the next update.
    const QUrl address = AppConfiguration::load().remoteConfigUrl;
    if (address.isEmpty()) {
        logLine("Remote configuration: no address configured; every switch stays off");
        return;
    }
    remoteConfiguration()->fetch(address);
}

QString UsageAnalytics::getConfigParams(const QString &key) {
    return remoteConfiguration()->value(key);
}

RemoteConfiguration *UsageAnalytics::remoteConfiguration() {
    if (installed()) {
        return installed();
    }
    if (!own()) {
        // deleteAtApplicationEnd does nothing off the application object's thread; this object is
        // then never deleted by it.
        own() = new RemoteConfiguration;
        deleteAtApplicationEnd(own());
    }
    return own();
}

void UsageAnalytics::setRemoteConfiguration(RemoteConfiguration *configuration) {
    installed() = configuration;
}
