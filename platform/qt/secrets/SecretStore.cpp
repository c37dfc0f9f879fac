/*
 * Turns each key into the service text "prefix.key" and hands the string's UTF-8 bytes to
 * whichever vault is current at the time of the call; a null string removes the entry instead of
 * storing one.
 */
#include "platform/qt/secrets/SecretStore.h"

#include <QStringDecoder>

#include "platform/qt/secrets/SecretVault.h"

SecretStore::SecretStore(QString prefix) : prefix_(std::move(prefix)) {}

QString SecretStore::serviceForKey(const QString &key) const {
    return prefix_ + QLatin1Char('.') + key;
}

bool SecretStore::setString(const QString &string, const QString &key) const {
    if (key.isNull()) {
        return false;
    }
    const auto vault = SecretVault::current();
    return string.isNull() ? vault->remove(serviceForKey(key))
                           : vault->store(serviceForKey(key), string.toUtf8());
}

QString SecretStore::stringForKey(const QString &key) const {
    if (key.isNull()) {
        return {};
    }
    const auto bytes = SecretVault::current()->lookup(serviceForKey(key));
    if (!bytes) {
        return {};
    }
    // Bytes that are not valid UTF-8 set hasError(), so they come back as a null string rather
    // than as text with replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(*bytes);
    if (decoder.hasError()) {
        return {};
    }
    // An empty secret is an empty string, not none.
    return text.isNull() ? QString(QLatin1String("")) : text;
}
