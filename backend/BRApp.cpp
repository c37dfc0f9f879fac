/*
 * Keeps one lazily made BRApp for the running application and fills in its backend fields on
 * request.
 */
#include "backend/BRApp.h"

#include "utility/NLUtility.h"

PIVORA_JSON_MODEL_REGISTER(BRApp)

BRApp::~BRApp() = default;

std::shared_ptr<BRApp> BRApp::me() {
    // Built on the first call only; later calls return the same object, so updateMyself's changes
    // are seen by every holder.
    static std::shared_ptr<BRApp> current;
    if (!current) {
        current = std::make_shared<BRApp>();
        current->setBundleId(NLUtility::appBundleId());
        current->setVersion(NLUtility::appVersion());
    }
    return current;
}

void BRApp::updateMyself(const QString &appId, const QString &name, const QString &displayName,
                         const QString &storeUrl) {
    const std::shared_ptr<BRApp> app = me();
    app->setAppId(appId);
    app->setName(name);
    app->setDisplayName(displayName);
    // Parsed strictly; an invalid or empty URL is stored as none.
    const QUrl url(storeUrl, QUrl::StrictMode);
    app->setStoreUrl(url.isValid() && !url.isEmpty() ? std::optional<QUrl>(url) : std::nullopt);
}
