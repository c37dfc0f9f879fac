/*
 * A two-level cache of images and records by string key. The first level is a memory LRU bounded
 * by cost, and the second a folder of files bounded by total size. Each file is named by the
 * SHA-256 of its key and holds an envelope: magic, key, kind, validator, then the payload. Reads
 * try memory and then the file, move hits to the front of both use lists, and mark use in the
 * file's time for other processes sharing the folder. Writes go to memory first and then
 * atomically to disk. The disk index is built from modification times, once, when a store or
 * removal first needs it. Both lists evict from the back, and one mutex guards all state.
 */
#include "platform/qt/library/ObjectCache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/foundation/FileHandle.h"
#include "platform/foundation/Log.h"
#include "platform/qt/core/CurrentService.h"

namespace {

// A file whose first line differs from this is treated as unreadable and removed.
const QByteArray kMagic = QByteArrayLiteral("PIVORA-OBJECT 2");
const QString kImageKind = QStringLiteral("image");

// The end chunk that closes every PNG file.
const QByteArray kPNGEnd = QByteArray::fromHex("0000000049454e44ae426082");

// What the image's pixels take once decoded, 32 bits each.
qint64 imageCost(const std::shared_ptr<LazyImage> &image) {
    // Widened to 64 bits before multiplying, so large images do not overflow: for example 100×50
    // costs 20000.
    return qint64(image->size().width()) * image->size().height() * 4;
}
// A file name is the SHA-256 of the key in hexadecimal.
constexpr qsizetype kFileNameLength = 64;

CurrentService<ObjectCache> &currentObjectCache() {
    // The factory makes a cache on the default folder with the default limits.
    static CurrentService<ObjectCache> instance(
        [] { return std::make_shared<ObjectCache>(ObjectCache::defaultFolder()); });
    return instance;
}

// Only 64 lowercase hex digits count, so any other file in the folder stays out of the index and
// its size.
bool isEntryFileName(const QString &name) {
    return name.size() == kFileNameLength && std::all_of(name.cbegin(), name.cend(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

// Three newline-ended header lines follow the magic line. Key and validator are percent-encoded so
// a newline in them cannot end a line early; for example "a b" becomes "a%20b". Kind is written as
// it is.
QByteArray envelope(const QString &key, const QString &kind, const QString &validator,
                    const QByteArray &payload) {
    QByteArray data = kMagic;
    data += '\n';
    data += QUrl::toPercentEncoding(key);
    data += '\n';
    data += kind.toUtf8();
    data += '\n';
    data += QUrl::toPercentEncoding(validator);
    data += '\n';
    data += payload;
    return data;
}

struct Envelope {
    QString key;
    QString kind;
    QString validator;
    QByteArray payload;
};

// Takes the file's bytes: the payload keeps their buffer instead of a copy.
std::optional<Envelope> openEnvelope(QByteArray data) {
    // Each header line ends at the next '\n'. The payload is everything after the fourth one and
    // may itself hold newlines.
    const qsizetype magicEnd = data.indexOf('\n');
    if (magicEnd < 0 || data.left(magicEnd) != kMagic) {
        return std::nullopt;
    }
    const qsizetype keyEnd = data.indexOf('\n', magicEnd + 1);
    if (keyEnd < 0) {
        return std::nullopt;
    }
    const qsizetype kindEnd = data.indexOf('\n', keyEnd + 1);
    if (kindEnd < 0) {
        return std::nullopt;
    }
    const qsizetype validatorEnd = data.indexOf('\n', kindEnd + 1);
    if (validatorEnd < 0) {
        return std::nullopt;
    }
    Envelope result;
    result.key = QString::fromUtf8(
        QByteArray::fromPercentEncoding(data.mid(magicEnd + 1, keyEnd - magicEnd - 1)));
    result.kind = QString::fromUtf8(data.mid(keyEnd + 1, kindEnd - keyEnd - 1));
    result.validator = QString::fromUtf8(
        QByteArray::fromPercentEncoding(data.mid(kindEnd + 1, validatorEnd - kindEnd - 1)));
    result.payload = std::move(data.remove(0, validatorEnd + 1));
    return result;
}

}  // namespace

ObjectCache::ObjectCache(QString folder, Limits limits)
    : folder_(std::move(folder)), limits_(limits) {}

std::shared_ptr<ObjectCache> ObjectCache::sharedInstance() {
    return currentObjectCache().get();
}

void ObjectCache::setCurrent(std::shared_ptr<ObjectCache> cache) {
    currentObjectCache().set(std::move(cache));
}

QString ObjectCache::defaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/pivora/objects");
}

// An image that no longer decodes is removed so later lookups miss it, but the null image is still
// returned.
QImage ObjectCache::imageForKey(const QString &key, const QString &validator) {
    const std::shared_ptr<LazyImage> lazy = lazyImageForKey(key, validator);
    if (!lazy) {
        return {};
    }
    const QImage image = lazy->image();
    if (image.isNull()) {
        logLine("Object cache: removing an image that no longer decodes");
        removeObjectForKey(key);
    }
    return image;
}

std::shared_ptr<LazyImage> ObjectCache::lazyImageForKey(const QString &key,
                                                        const QString &validator) {
    const std::optional<Object> object = objectForKey(key, kImageKind, validator, nullptr);
    return object ? object->image : nullptr;
}

void ObjectCache::setImage(const QString &key, const QImage &image, const QString &validator) {
    // An empty key or a null image stores nothing.
    if (key.isEmpty() || image.isNull()) {
        return;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Disk holds a lossless PNG, while memory keeps a lazy image made from the given image.
    if (!image.save(&buffer, "PNG")) {
        logLine("Object cache: can't encode the image for a key");
        return;
    }
    Object object;
    object.kind = kImageKind;
    object.validator = validator;
    object.image = LazyImage::withImage(image);
    storeObject(key, std::move(object), png);
}

std::optional<ObjectCache::Object> ObjectCache::objectForKey(const QString &key,
                                                             const QString &kind,
                                                             const QString &validator,
                                                             Decoder decoder) {
    // Empty keys are never stored, so they are never found.
    if (key.isEmpty()) {
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    const QString fileName = fileNameForKey(key);
    // Another process may have stored a newer version on disk than the one in memory: a
    // memory entry of another validator sends the read on to the file.
    if (auto found = memory_.find(key);
        found != memory_.end() && (validator.isEmpty() || found->object.validator == validator)) {
        // A memory hit of another kind is a miss, and no file is read.
        if (found->object.kind != kind) {
            return std::nullopt;
        }
        // Moves the key to the front of the memory list without copying it.
        memoryUse_.splice(memoryUse_.begin(), memoryUse_, found->use);
        if (auto onDisk = disk_.find(fileName); onDisk != disk_.end()) {
            diskUse_.splice(diskUse_.begin(), diskUse_, onDisk->use);
        } else if (!diskIndexed_) {
            // The index, once made, learns the use from the file's time.
            utimensat(AT_FDCWD, QFile::encodeName(pathOf(fileName)).constData(), nullptr, 0);
        }
        return found->object;
    }

    // A missing file also drops any index entry left for it.
    const std::unique_ptr<FileHandle> file =
        FileHandle::fileHandleForReadingAtPath(QFile::encodeName(pathOf(fileName)).toStdString());
    if (!file) {
        if (disk_.contains(fileName)) {
            removeFromDisk(fileName);
        }
        return std::nullopt;
    }
    struct stat info {};
    // No entry this cache wrote is larger than its whole disk limit.
    if (::fstat(file->fileDescriptor(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > limits_.diskSize) {
        // A failed stat, something other than a regular file, or an oversize file is dropped and
        // reads as a miss.
        removeFromDisk(fileName);
        return std::nullopt;
    }
    // Sized to the file, then cut to what was actually read, so a file shortened meanwhile gives a
    // short envelope, not an uninitialized tail.
    QByteArray data(static_cast<qsizetype>(info.st_size), Qt::Uninitialized);
    data.truncate(static_cast<qsizetype>(
        file->readDataOfLength(reinterpret_cast<uint8_t *>(data.data()), data.size())));
    const qint64 fileSize = data.size();
    const std::optional<Envelope> stored = openEnvelope(std::move(data));
    // A file whose envelope does not open, or that holds another key, does not belong to this key
    // and is removed.
    if (!stored || stored->key != key) {
        logLine("Object cache: removing an unreadable entry");
        removeFromDisk(fileName);
        return std::nullopt;
    }
    // A different kind or validator is a miss, but the file stays in place.
    if (stored->kind != kind || (!validator.isEmpty() && stored->validator != validator)) {
        return std::nullopt;
    }
    Object object;
    object.kind = kind;
    object.validator = stored->validator;
    // A record costs its payload size and an image its decoded size. An image with no end chunk
    // costs 0 and is removed just below.
    qint64 cost = stored->payload.size();
    if (kind == kImageKind) {
        // Decoded only when drawn, so a file cut short is caught here by its missing end
        // chunk, not later by a half-drawn picture.
        if (stored->payload.endsWith(kPNGEnd)) {
            object.image = LazyImage::withData(stored->payload);
        }
        cost = object.image ? imageCost(object.image) : 0;
    } else if (decoder) {
        // The decoder gets the payload as UTF-8 text.
        object.record = decoder(QString::fromUtf8(stored->payload));
    }
    if (!object.image && !object.record) {
        logLine("Object cache: removing an entry whose object no longer reads");
        removeFromDisk(fileName);
        return std::nullopt;
    }
    // Recently used on disk too, so that a later process evicts it last.
    ::futimens(file->fileDescriptor(), nullptr);
    // Before the index exists, only the file's time records this use.
    if (diskIndexed_) {
        touchOnDisk(fileName, fileSize);
    }
    // putInMemory skips an object costlier than the whole memory limit, but it is still returned.
    putInMemory(key, object, cost);
    return object;
}

void ObjectCache::storeObject(const QString &key, Object object, const QByteArray &payload) {
    // Same cost rule as the read path, so memory accounting agrees either way.
    const qint64 cost = object.image ? imageCost(object.image) : payload.size();
    const QByteArray data = envelope(key, object.kind, object.validator, payload);
    std::lock_guard lock(mutex_);
    const QString fileName = fileNameForKey(key);
    // Memory first, so the object stays readable even if the disk write fails.
    putInMemory(key, std::move(object), cost);

    // touchOnDisk accounts only against the index, so it must exist first. Building it now also
    // trims old files before this one is counted.
    loadDiskIndex();
    // An envelope over the whole disk limit is not written, and any older file for the key goes
    // too, so a stale version cannot be read.
    if (data.size() > limits_.diskSize) {
        removeFromDisk(fileName);
        return;
    }
    if (!QDir().mkpath(folder_)) {
        logLine("Object cache: can't make the cache folder");
        return;
    }
    // Only the owner may read the folder.
    chmod(QFile::encodeName(folder_).constData(), 0700);
    // QSaveFile writes a temporary file and renames it on commit, so readers see either the old
    // file or the new one, whole.
    QSaveFile file(pathOf(fileName));
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        logLine("Object cache: can't write an entry: %s", qPrintable(file.errorString()));
        // The older file goes too, so disk does not hold a version other than the one now in
        // memory.
        removeFromDisk(fileName);
        return;
    }
    // Counts the whole envelope, not just the payload.
    touchOnDisk(fileName, data.size());
}

void ObjectCache::removeObjectForKey(const QString &key) {
    if (key.isEmpty()) {
        return;
    }
    std::lock_guard lock(mutex_);
    removeFromMemory(key);
    loadDiskIndex();
    removeFromDisk(fileNameForKey(key));
}

void ObjectCache::removeAllObjects() {
    std::lock_guard lock(mutex_);
    memory_.clear();
    memoryUse_.clear();
    memoryCost_ = 0;
    // Every file of the folder, those of other processes and unfinished writes included.
    const QDir dir(folder_);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        QFile::remove(dir.filePath(name));
    }
    disk_.clear();
    diskUse_.clear();
    diskSize_ = 0;
    // The folder is now empty, so an empty index is complete and no scan is needed.
    diskIndexed_ = true;
}

void ObjectCache::putInMemory(const QString &key, Object object, qint64 cost) {
    // Replacing an entry takes out its old cost first.
    removeFromMemory(key);
    // An object costlier than the whole limit is not kept, and its old entry is already gone.
    if (cost > limits_.memoryCost) {
        return;
    }
    memoryUse_.push_front(key);
    memory_.insert(key, MemoryEntry{std::move(object), cost, memoryUse_.begin()});
    memoryCost_ += cost;
    // Evicts least recent first. The new entry sits at the front and costs no more than the limit,
    // so it survives. For example, with a limit of 100 holding 30 and 50, adding 40 makes 120, and
    // dropping the oldest 30 leaves 90.
    while (memoryCost_ > limits_.memoryCost && !memoryUse_.empty()) {
        removeFromMemory(memoryUse_.back());
    }
}

void ObjectCache::removeFromMemory(const QString &key) {
    const auto found = memory_.find(key);
    if (found == memory_.end()) {
        return;
    }
    memoryCost_ -= found->cost;
    memoryUse_.erase(found->use);
    memory_.erase(found);
}

void ObjectCache::loadDiskIndex() {
    if (diskIndexed_) {
        return;
    }
    // Set before the scan, so the index is built at most once even when the folder is empty or
    // missing.
    diskIndexed_ = true;
    struct Found {
        QString name;
        qint64 size;
        timespec used;
    };
    std::vector<Found> found;
    const QDir dir(folder_);
    // Without QDir::Hidden, dot files are never listed.
    for (const QString &name : dir.entryList(QDir::Files)) {
        struct stat info {};
        if (isEntryFileName(name) &&
            ::stat(QFile::encodeName(pathOf(name)).constData(), &info) == 0 &&
            S_ISREG(info.st_mode)) {
            found.push_back({name, static_cast<qint64>(info.st_size), info.st_mtim});
        }
    }
    // Newest modification time first, comparing seconds and then nanoseconds, so appending leaves
    // the list running from most to least recent.
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec > b.used.tv_sec
                                              : a.used.tv_nsec > b.used.tv_nsec;
    });
    for (const Found &entry : found) {
        diskUse_.push_back(entry.name);
        disk_.insert(entry.name, DiskEntry{entry.size, std::prev(diskUse_.end())});
        diskSize_ += entry.size;
    }
    // A folder already over the limit is trimmed oldest first.
    while (diskSize_ > limits_.diskSize && !diskUse_.empty()) {
        removeFromDisk(diskUse_.back());
    }
}

void ObjectCache::touchOnDisk(const QString &fileName, qint64 size) {
    if (auto found = disk_.find(fileName); found != disk_.end()) {
        // A rewrite adjusts the total by the difference: a file going from 300 to 500 bytes adds
        // 200.
        diskSize_ += size - found->size;
        found->size = size;
        diskUse_.splice(diskUse_.begin(), diskUse_, found->use);
    } else {
        diskUse_.push_front(fileName);
        disk_.insert(fileName, DiskEntry{size, diskUse_.begin()});
        diskSize_ += size;
    }
    // The touched entry is at the front and never exceeds the limit (both callers check), so only
    // older ones are evicted.
    while (diskSize_ > limits_.diskSize && !diskUse_.empty()) {
        removeFromDisk(diskUse_.back());
    }
}

void ObjectCache::removeFromDisk(const QString &fileName) {
    // The file is deleted even when it is not indexed, so removal works before the index exists.
    QFile::remove(pathOf(fileName));
    const auto found = disk_.find(fileName);
    if (found == disk_.end()) {
        return;
    }
    diskSize_ -= found->size;
    diskUse_.erase(found->use);
    disk_.erase(found);
}

QString ObjectCache::fileNameForKey(const QString &key) const {
    // A 32-byte digest gives 64 lowercase hex characters, the form isEntryFileName accepts.
    return QString::fromLatin1(
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString ObjectCache::pathOf(const QString &fileName) const {
    return folder_ + u'/' + fileName;
}
