#include "utility/NLStore.h"

#include "platform/qt/core/UserDefaults.h"
#include "utility/NLUtility.h"

namespace {

bool isSecret(const QString &key) {
    return key == QLatin1String(NLStore::kTwitchStreamKey);
}

}  // namespace

void NLStore::setObject(const QVariant &object, const QString &key) {
    if (key.isNull()) {
        return;
    }
    if (isSecret(key)) {
        NLUtility::setLockboxAppString(object.isValid() ? object.toString() : QString(), key);
        UserDefaults::standard()->removeObjectForKey(key);
        return;
    }
    if (!object.isValid()) {
        UserDefaults::standard()->removeObjectForKey(key);
        return;
    }
    UserDefaults::standard()->setObject(object, key);
}

QVariant NLStore::objectForKey(const QString &key) {
    if (key.isNull()) {
        return {};
    }
    if (isSecret(key)) {
        const QString secret = NLUtility::getLockboxAppStringForKey(key);
        if (!secret.isNull()) {
            return secret;
        }
        // A copy kept in the clear by an earlier version: into the secret store with it, and
        // out of the plain file only once the store has it.
        const QVariant plain = UserDefaults::standard()->persistentDomain().value(key);
        if (!plain.isValid()) {
            return {};
        }
        NLUtility::setLockboxAppString(plain.toString(), key);
        if (NLUtility::getLockboxAppStringForKey(key) == plain.toString()) {
            UserDefaults::standard()->removeObjectForKey(key);
        }
        return plain.toString();
    }
    return UserDefaults::standard()->objectForKey(key);
}
