#include "backend/BRInstallation.h"

#include <QUuid>

#include "utility/NLUtility.h"

PIVORA_JSON_MODEL_REGISTER(BRInstallation)

namespace {
[[maybe_unused]] const bool sharedRecordsRegistered = [] {
    BRJSONModel::registerShared<BRApp>();
    BRJSONModel::registerShared<BRUser>();
    BRJSONModel::registerShared<BRDevice>();
    return true;
}();
}  // namespace

BRInstallation::~BRInstallation() = default;

std::shared_ptr<BRInstallation> BRInstallation::currentInstallation() {
    static std::shared_ptr<BRInstallation> current;
    if (!current) {
        current = std::make_shared<BRInstallation>();
        current->setToken(getToken());
        current->setApp(BRApp::me());
        current->setUser(BRUser::me());
        current->setDevice(BRDevice::currentDevice());
    }
    return current;
}

std::shared_ptr<BRInstallation> BRInstallation::updateCurrentInstallation(
    const QString &pushToken) {
    const std::shared_ptr<BRInstallation> installation = currentInstallation();
    installation->setApnToken(pushToken);
    return installation;
}

QString BRInstallation::getToken() {
    const QString key = QLatin1String(kInstallationTokenKey);
    const QString stored = NLUtility::getLockboxAppStringForKey(key);
    if (!stored.isNull()) {
        return stored;
    }
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    NLUtility::setLockboxAppString(token, key);
    return token;
}
