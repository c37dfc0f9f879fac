#pragma once

#include <QString>

// Strings kept as secrets under one scope: each is the item whose service text is the scope's
// prefix, a full stop and the key ("prefix.key"), holding the string's UTF-8 bytes. Nothing
// is cached: every call goes to SecretVault::current(). Any thread may call; calls block until
// the store answers.
class SecretStore {
public:
    explicit SecretStore(QString prefix);

    // "prefix.key".
    QString serviceForKey(const QString &key) const;

    // Stores the string under the key in one step that replaces the old item; a null string
    // deletes the item. False when the store failed (the old item, or none, stays) and for a
    // null key.
    bool setString(const QString &string, const QString &key) const;
    // The stored string; null when there is none, when it is not UTF-8 text, when the store
    // failed, and for a null key.
    QString stringForKey(const QString &key) const;

private:
    QString prefix_;
};
