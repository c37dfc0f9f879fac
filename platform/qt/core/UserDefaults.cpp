/*
 * Keeps a persistent dictionary mirrored from a property-list file, over an in-memory registration
 * dictionary, and tells per-key observers about changes. Every read first calls refreshLocked,
 * which compares a stat stamp of the file with the last one seen. It rereads the file only when
 * the stamp differs, laying the keys in unsaved_ over what it read. Every change updates
 * persistent_, marks the key in unsaved_ and calls saveLocked. That rereads the file under a lock
 * file, applies unsaved_ on top and writes atomically; success clears unsaved_ and records the new
 * stamp. mutex_ guards the store's state and observersMutex_ the observer table, and neither is
 * held while observers run.
 */
#include "platform/qt/core/UserDefaults.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <vector>

#include "platform/foundation/Log.h"
#include "platform/qt/core/Bundle.h"
#include "platform/qt/core/PropertyList.h"

namespace {

// How long a write waits for another process to finish its own.
constexpr int kLockTimeoutMs = 10000;

// Process-wide slot for the store handed out by standard(); the mutex serialises standard() and
// setStandard().
struct StandardDefaults {
    std::mutex mutex;
    std::shared_ptr<UserDefaults> defaults;
};

// A function-local static is built on first use, thread-safely by the language's rules, whatever
// the order of static initialisation.
StandardDefaults &standardDefaults() {
    static StandardDefaults instance;
    return instance;
}

// Refuses a null key and a key holding a NUL character.
bool isAcceptableKey(const QString &key) {
    return !key.isNull() && !key.contains(QChar(u'\0'));
}

}  // namespace

// Reads nothing; the file is first read by the first call that refreshes.
UserDefaults::UserDefaults(QString path) : path_(std::move(path)) {}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    std::lock_guard lock(standardDefaults().mutex);
    // Creates the default store lazily, so after setStandard(nullptr) the next call here makes a
    // fresh store for standardPath().
    if (!standardDefaults().defaults) {
        standardDefaults().defaults = std::make_shared<UserDefaults>(standardPath());
    }
    return standardDefaults().defaults;
}

void UserDefaults::setStandard(std::shared_ptr<UserDefaults> defaults) {
    std::lock_guard lock(standardDefaults().mutex);
    standardDefaults().defaults = std::move(defaults);
}

QString UserDefaults::standardPath() {
    QString name = Bundle::main()->bundleIdentifier();
    // A missing identifier, or one with a slash that would open a subfolder, falls back to a fixed
    // file name.
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) {
        name = QStringLiteral("pivora");
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/pivora/") + name + QStringLiteral(".plist");
}

QVariant UserDefaults::objectForKey(const QString &key) const {
    // A null key returns an invalid QVariant without touching the lock or the file.
    if (key.isNull()) {
        return {};
    }
    std::lock_guard lock(mutex_);
    // Picks up what other processes wrote since the last read.
    refreshLocked();
    const auto found = persistent_.constFind(key);
    if (found != persistent_.cend()) {
        return *found;
    }
    // value() also gives an invalid QVariant when the registration domain lacks the key.
    return registration_.value(key);
}

bool UserDefaults::setObject(const QVariant &value, const QString &key) {
    // An invalid value means removal: the old value is read first and observers are told
    // afterwards, even when the write to disk failed.
    if (!value.isValid()) {
        if (!isAcceptableKey(key)) {
            return false;
        }
        const QVariant oldValue = objectForKey(key);
        const bool saved = removeKey(key);
        notifyObservers(key, oldValue);
        return saved;
    }
    // Values that are not property-list types come back invalid and are refused just below.
    const QVariant stored = PropertyList::normalized(value);
    if (!isAcceptableKey(key) || !stored.isValid()) {
        logLine("User defaults: refused a value of type %s under \"%s\": not a property-list value",
                value.typeName(), qPrintable(key));
        return false;
    }
    // Read before taking mutex_, because objectForKey locks it itself and std::mutex is not
    // recursive.
    const QVariant oldValue = objectForKey(key);
    bool saved = false;
    {
        std::lock_guard lock(mutex_);
        refreshLocked();
        persistent_.insert(key, stored);
        // Marked before saving, so a failed save leaves the key in unsaved_; refreshLocked then
        // keeps it over the file, and the next save writes it.
        unsaved_.insert(key);
        saved = saveLocked();
    }
    // Called after mutex_ is released, since notifyObservers reads the new value through
    // objectForKey, which locks it again.
    notifyObservers(key, oldValue);
    return saved;
}

void UserDefaults::removeObjectForKey(const QString &key) {
    setObject(QVariant(), key);
}

int UserDefaults::addObserver(const QString &key, KeyObserver observer) {
    std::lock_guard lock(observersMutex_);
    // Pre-incremented from 0, so the first token is 1 and no token is 0.
    const int token = ++lastObserverToken_;
    // Several observers may watch the same key; each gets its own token.
    observers_.emplace(token, std::make_pair(key, std::move(observer)));
    return token;
}

void UserDefaults::removeObserver(int token) {
    std::lock_guard lock(observersMutex_);
    observers_.erase(token);
}

void UserDefaults::notifyObservers(const QString &key, const QVariant &oldValue) const {
    // Matching observers are copied under observersMutex_ and called after it is released, so an
    // observer may add or remove observers without deadlock. They run in token order, which is the
    // order they were added.
    std::vector<KeyObserver> called;
    {
        std::lock_guard lock(observersMutex_);
        for (const auto &entry : observers_) {
            // An empty std::function is skipped.
            if (entry.second.first == key && entry.second.second) {
                called.push_back(entry.second.second);
            }
        }
    }
    // The new value is not read when nobody listens.
    if (called.empty()) {
        return;
    }
    // Read once for all observers and through both domains, so after a removal they see the
    // registered default when there is one, not an invalid value.
    const QVariant newValue = objectForKey(key);
    for (const KeyObserver &observer : called) {
        observer(key, oldValue, newValue);
    }
}

// The key goes into unsaved_ with no entry in persistent_, which refreshLocked and saveLocked both
// treat as a deletion.
bool UserDefaults::removeKey(const QString &key) {
    std::lock_guard lock(mutex_);
    refreshLocked();
    persistent_.remove(key);
    unsaved_.insert(key);
    return saveLocked();
}

// Merges rather than replaces: a given key overwrites an earlier registration, and other
// registered keys stay. Nothing is refreshed or saved.
void UserDefaults::registerDefaults(const QVariantMap &defaults) {
    std::lock_guard lock(mutex_);
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        registration_.insert(it.key(), it.value());
    }
}

QVariantMap UserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    refreshLocked();
    // Persistent values are inserted over the registered ones; e.g. a key registered as 1 and
    // stored as 2 shows 2.
    QVariantMap all = registration_;
    for (auto it = persistent_.cbegin(); it != persistent_.cend(); ++it) {
        all.insert(it.key(), it.value());
    }
    return all;
}

QVariantMap UserDefaults::persistentDomain() const {
    std::lock_guard lock(mutex_);
    refreshLocked();
    return persistent_;
}

bool UserDefaults::synchronize() {
    std::lock_guard lock(mutex_);
    // Clearing loaded_ makes refreshLocked reread the file even when the stamp is unchanged; with
    // nothing pending, no write happens and the result is true.
    loaded_ = false;
    refreshLocked();
    return unsaved_.isEmpty() || saveLocked();
}

UserDefaults::Stamp UserDefaults::stampOfFile() const {
    struct stat info {};
    // A missing file, or one stat fails on, gives the default stamp, so two missing files compare
    // equal and a file that appears or vanishes differs.
    if (stat(QFile::encodeName(path_).constData(), &info) != 0) {
        return {};
    }
    return {true,
            info.st_dev,
            info.st_ino,
            static_cast<qint64>(info.st_size),
            static_cast<qint64>(info.st_mtim.tv_sec),
            static_cast<qint64>(info.st_mtim.tv_nsec)};
}

void UserDefaults::refreshLocked() const {
    const Stamp stamp = stampOfFile();
    // Any difference in device, inode, size or modification time triggers a reread; a loaded store
    // with an unchanged stamp skips the file.
    if (loaded_ && stamp == stamp_) {
        return;
    }
    bool broken = false;
    QVariantMap disk = readFileLocked(&broken);
    // Changes not yet written stay on top of what the file says.
    for (const QString &key : unsaved_) {
        // Example: unsaved_ {a, b}, persistent_ holding a=1 but no b, file a=0 b=2 c=3 gives a=1
        // c=3.
        const auto mine = persistent_.constFind(key);
        if (mine != persistent_.cend()) {
            disk.insert(key, *mine);
        } else {
            disk.remove(key);
        }
    }
    // Replaced wholesale, so keys another process removed vanish here as well.
    persistent_ = disk;
    stamp_ = stamp;
    loaded_ = true;
}

QVariantMap UserDefaults::readFileLocked(bool *broken) const {
    *broken = false;
    QFile file(path_);
    // A missing file is an empty domain and not broken, so the first save simply creates it.
    if (!file.exists()) {
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        logLine("User defaults: can't read %s: %s", qPrintable(path_),
                qPrintable(file.errorString()));
        *broken = true;
        return {};
    }
    QString error;
    const QVariant root = PropertyList::read(file.readAll(), &error);
    // Unparsable data and a root that is not a dictionary both count as broken; saveLocked then
    // moves such a file aside instead of writing over it.
    if (root.typeId() != QMetaType::QVariantMap) {
        logLine("User defaults: %s is not a dictionary property list", qPrintable(path_));
        *broken = true;
        return {};
    }
    return root.toMap();
}

bool UserDefaults::saveLocked() {
    const QFileInfo info(path_);
    QDir folder = info.absoluteDir();
    // The folder and its parents are made, and only a folder made here is set to owner-only; an
    // existing folder's permissions are left alone.
    if (!folder.exists()) {
        if (!folder.mkpath(QStringLiteral("."))) {
            logLine("User defaults: can't make the folder %s", qPrintable(folder.path()));
            return false;
        }
        QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner);
    }

    // Serialises writers across processes that use the same lock-file name; the lock is released
    // when it goes out of scope, on every return below.
    QLockFile lock(path_ + QStringLiteral(".lock"));
    // On timeout the change stays in persistent_ and unsaved_, so a later save retries it.
    if (!lock.tryLock(kLockTimeoutMs)) {
        logLine("User defaults: %s is locked by another process; the change stays unsaved",
                qPrintable(path_));
        return false;
    }

    // What other processes wrote since our last read, with our changes on top.
    bool broken = false;
    QVariantMap merged = readFileLocked(&broken);
    if (broken) {
        // Kept aside rather than overwritten, so that nothing in it is lost for good.
        const QString aside = path_ + QStringLiteral(".broken");
        // Any earlier copy is removed first, as QFile::rename does not overwrite; only the newest
        // broken file is kept.
        QFile::remove(aside);
        if (!QFile::rename(path_, aside)) {
            logLine("User defaults: can't move the unreadable %s aside; not writing over it",
                    qPrintable(path_));
            return false;
        }
        logLine("User defaults: kept the unreadable file as %s", qPrintable(aside));
    }
    // The same overlay as in refreshLocked; std::as_const keeps the range loop from detaching the
    // set.
    for (const QString &key : std::as_const(unsaved_)) {
        const auto mine = persistent_.constFind(key);
        if (mine != persistent_.cend()) {
            merged.insert(key, *mine);
        } else {
            merged.remove(key);
        }
    }

    // Always written as a binary property list, whatever form the file had before.
    const QByteArray bytes = PropertyList::write(merged, PropertyList::Format::Binary);
    QSaveFile file(path_);
    // Any failing step, an empty serialisation included, returns before commit(), and an
    // uncommitted QSaveFile is discarded, so the old file stays as it was.
    if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(bytes) != bytes.size() || !file.commit()) {
        logLine("User defaults: can't write %s: %s", qPrintable(path_),
                qPrintable(file.errorString()));
        return false;
    }
    // The cache now equals what was written, and the fresh stamp keeps the next refresh from
    // rereading the file.
    persistent_ = merged;
    stamp_ = stampOfFile();
    loaded_ = true;
    // Cleared only after a successful commit.
    unsaved_.clear();
    return true;
}
