#include "platform/qt/UsageAnalytics.h"

// To be built: the provider and the remote configuration.
void UsageAnalytics::startWithAppKey(const QString &) {}
void UsageAnalytics::updateOnlineConfig() {}
QString UsageAnalytics::getConfigParams(const QString &) {
    return {};
}
