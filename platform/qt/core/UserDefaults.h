#pragma once

#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <sys/types.h>

// The user-defaults store: a persistent domain kept in a property-list file, over a
// registration domain that lives only in memory. Reads look in the persistent domain, then in
// the registration domain.
//
// Every change is written through to the file at once, atomically (a new file renamed over the
// old), under a lock file so that several processes can share the store: each write merges
// this process's changes into what is on disk, so no process loses another's keys. Reads pick
// up changes that other processes made. Safe to use from any thread.
class UserDefaults {
public:
    // The store at the path (a binary property list holding one dictionary).
    explicit UserDefaults(QString path);

    // The program's store: "<config>/pivora/<bundle identifier>.plist" in the user's config
    // folder. Made on first use; tests install another with setStandard().
    static std::shared_ptr<UserDefaults> standard();
    // Replaces the program's store; an empty pointer goes back to the default file.
    static void setStandard(std::shared_ptr<UserDefaults> defaults);
    static QString standardPath();

    // Invalid when neither domain holds the key.
    QVariant objectForKey(const QString &key) const;
    // Stores a property-list value (see PropertyList::isValid) under the key; an invalid
    // QVariant removes the key instead. True once the change is on disk. False when the value
    // or the key (null, or NUL inside) is refused, in which case nothing changes, and when the
    // file could not be written: the change then stays visible here and is written with the
    // next change or synchronize().
    bool setObject(const QVariant &value, const QString &key);
    void removeObjectForKey(const QString &key);

    // Observes one key: the observer is called after each change made through this object
    // (setObject(), removeObjectForKey()) with the key's value before and after it, on the
    // thread that made the change. Changes that other processes make are not seen. Returns a
    // token (never 0) for removeObserver().
    using KeyObserver =
        std::function<void(const QString &key, const QVariant &oldValue, const QVariant &newValue)>;
    int addObserver(const QString &key, KeyObserver observer);
    void removeObserver(int token);

    // Sets the registration domain's values; they are never written to disk.
    void registerDefaults(const QVariantMap &defaults);

    // Both domains, the persistent one winning.
    QVariantMap dictionaryRepresentation() const;
    // The persistent domain alone.
    QVariantMap persistentDomain() const;

    // Writes unsaved changes and reads the file again. False when writing failed.
    bool synchronize();

    const QString &path() const { return path_; }

private:
    struct Stamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        qint64 size = 0;
        // Kept apart: seconds times 10^9 overflows for a file dated past 2262.
        qint64 modifiedSeconds = 0;
        qint64 modifiedNanoseconds = 0;
        bool operator==(const Stamp &) const = default;
    };

    Stamp stampOfFile() const;
    // Reloads the persistent domain when the file changed since it was last read or written.
    void refreshLocked() const;
    QVariantMap readFileLocked(bool *broken) const;
    bool saveLocked();
    bool removeKey(const QString &key);
    void notifyObservers(const QString &key, const QVariant &oldValue) const;

    QString path_;
    mutable std::mutex mutex_;
    mutable QVariantMap persistent_;
    mutable Stamp stamp_;
    mutable bool loaded_ = false;
    QVariantMap registration_;
    // Keys changed here that the file does not hold yet; their values are in persistent_.
    QSet<QString> unsaved_;

    mutable std::mutex observersMutex_;
    std::map<int, std::pair<QString, KeyObserver>> observers_;
    int lastObserverToken_ = 0;
};
