#include "utility/NLStore.h"

#include "platform/qt/UserDefaults.h"

void NLStore::setObject(const QVariant &object, const QString &key) {
    if (key.isNull()) {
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
    return UserDefaults::standard()->objectForKey(key);
}
