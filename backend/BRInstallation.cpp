/*
 * Keeps the process-wide current installation, made from the stored token together with the shared
 * app, user and device records. currentInstallation builds it synchronously on first use.
 * currentInstallationInBackground reads the token off the main thread first, then builds the
 * installation on the main thread. At load, the shared pointer types of the three records are
 * registered so that an installation can be converted to and from JSON.
 */
#include "backend/BRInstallation.h"

#include <QUuid>

#include "platform/qt/secrets/SecretVault.h"
#include "utility/NLUtility.h"

PIVORA_JSON_MODEL_REGISTER(BRInstallation)

namespace {
// Runs during static initialization of this file; registerShared itself registers each type only
// once.
[[maybe_unused]] const bool sharedRecordsRegistered = [] {
    BRJSONModel::registerShared<BRApp>();
    BRJSONModel::registerShared<BRUser>();
    BRJSONModel::registerShared<BRDevice>();
    return true;
}();
}  // namespace

BRInstallation::~BRInstallation() = default;

namespace {

// A function-local static avoids depending on the order in which other files initialize their
// statics.
std::shared_ptr<BRInstallation> &current() {
    static std::shared_ptr<BRInstallation> installation;
    return installation;
}

// Replaces whatever is current; its callers call it only when nothing is current yet.
void makeCurrent(const QString &token) {
    auto installation = std::make_shared<BRInstallation>();
    installation->setToken(token);
    installation->setApp(BRApp::me());
    installation->setUser(BRUser::me());
    installation->setDevice(BRDevice::currentDevice());
    current() = std::move(installation);
}

}  // namespace

std::shared_ptr<BRInstallation> BRInstallation::currentInstallation() {
    if (!current()) {
        makeCurrent(getToken());
    }
    return current();
}

void BRInstallation::currentInstallationInBackground(
    QObject *context, std::function<void(const std::shared_ptr<BRInstallation> &)> done) {
    // When the installation already exists, done runs at once inside this call, not later.
    if (current()) {
        done(current());
        return;
    }
    SecretVault::runInBackground<QString>(
        context, [] { return getToken(); },
        [done = std::move(done)](QString token) {
            // An earlier read may have made it meanwhile; the token is the same.
            if (!current()) {
                makeCurrent(token);
            }
            done(current());
        });
}

std::shared_ptr<BRInstallation> BRInstallation::updateCurrentInstallation(
    const QString &pushToken) {
    // Creates the installation if needed, so the push token is never set on an empty pointer.
    const std::shared_ptr<BRInstallation> installation = currentInstallation();
    installation->setApnToken(pushToken);
    return installation;
}

QString BRInstallation::getToken() {
    const QString key = QLatin1String(kInstallationTokenKey);
    const QString stored = NLUtility::getLockboxAppStringForKey(key);
    // Only a null result counts as absent, so a stored empty text is returned as the token.
    if (!stored.isNull()) {
        return stored;
    }
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    NLUtility::setLockboxAppString(token, key);
    return token;
}
