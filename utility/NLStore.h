#pragma once

#include <QString>
#include <QVariant>

// Small values kept in the standard user defaults, under the key as given (no prefix, no domain
// of its own). The Twitch stream key ("TwitchStreamKey") is a secret and lives in the secret
// store instead, as a text; a plain copy left in the user defaults moves there when it is
// first read. No state; any thread.
class NLStore {
public:
    NLStore() = delete;

    static constexpr const char *kTwitchStreamKey = "TwitchStreamKey";

    // A null key does nothing. An invalid value removes the key: storing nothing is how a key
    // is deleted. Otherwise the value replaces any earlier one.
    static void setObject(const QVariant &object, const QString &key);
    // The stored value; invalid for a null key (the defaults are not read) or a missing value.
    static QVariant objectForKey(const QString &key);
};
