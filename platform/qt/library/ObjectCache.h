#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QString>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/qt/image/LazyImage.h"
#include "platform/qt/json/JSONModel.h"

// What ObjectCache keeps before it drops its least recently used entries.
struct ObjectCacheLimits {
    // The sum of the entries' costs in memory: a record's JSON text, an image's pixels.
    qint64 memoryCost = 64LL * 1024 * 1024;
    // The sum of the entries' file sizes.
    qint64 diskSize = 256LL * 1024 * 1024;
};

// The process-wide memory-and-disk object cache, keyed by strings. It holds records of the
// JSON-to-model mapper and images. Each entry lives in memory and in one file of its own in the
// cache folder, so that it survives the process; both sides drop their least recently used
// entries beyond a size limit.
//
// An entry may carry a validator: a text that says which version of its source the object was
// made from (a file's size and modification time, say). A read that names a validator finds
// only an entry stored with that same validator; a read that names none finds any.
//
// On disk an entry is a small envelope: a header naming the format, the key, the kind of the
// object ("record:<ClassName>" or "image") and the validator, then the payload (the record's
// JSON text, the image as PNG). The file's name is a digest of the key, so no key can name a path;
// a file that does not read back as the envelope of its key is a miss and is removed.
//
// Every function may be called from any thread. Records go in and come out as copies: the
// cache never hands out an object that another thread may be using.
class ObjectCache {
public:
    using Limits = ObjectCacheLimits;

    // A cache whose files live in `folder` (made, private to the user, on the first write).
    explicit ObjectCache(QString folder, Limits limits = {});
    ObjectCache(const ObjectCache &) = delete;
    ObjectCache &operator=(const ObjectCache &) = delete;

    // The instance in use: one over defaultFolder() unless a test installed another.
    static std::shared_ptr<ObjectCache> sharedInstance();
    // Installs a cache; an empty pointer goes back to the default one.
    static void setCurrent(std::shared_ptr<ObjectCache> cache);
    // The user's cache folder for this program's objects ("pivora/objects" under the XDG cache
    // folder).
    static QString defaultFolder();

    QString folder() const { return folder_; }

    // The record stored under the key, memory first and then disk (a disk hit goes back into
    // memory); none when nothing is stored, what is stored is not a C, or a validator is given
    // and the entry was stored with another (or none). Such a miss leaves the entry stored.
    template <class C>
    std::shared_ptr<C> recordForKey(const QString &key, const QString &validator = {});
    // The image stored under the key; a null image when there is none (or it no longer
    // decodes: then the entry goes).
    QImage imageForKey(const QString &key, const QString &validator = {});
    // The same image, still encoded when it came from disk: its pixels are decoded when first
    // asked for. Null when there is none.
    std::shared_ptr<LazyImage> lazyImageForKey(const QString &key, const QString &validator = {});

    // Stores a copy of the record, or the image, in memory and on disk, with the validator (an
    // empty one: none). An empty key, an absent record or a null image stores nothing (and
    // leaves what the key held).
    template <class C>
    void setRecord(const QString &key, const C *record, const QString &validator = {});
    void setImage(const QString &key, const QImage &image, const QString &validator = {});

    // Forgets one key, in memory and on disk.
    void removeObjectForKey(const QString &key);
    // Forgets every entry, in memory and on disk, whoever stored it. (Another ObjectCache over
    // the same folder still answers from its own memory; the process shares one instance.)
    void removeAllObjects();

private:
    // One decoded object: a record or an image, with its kind as the envelope names it.
    struct Object {
        QString kind;
        QString validator;
        std::shared_ptr<const JSONModel> record;
        std::shared_ptr<LazyImage> image;
    };
    struct MemoryEntry {
        Object object;
        qint64 cost = 0;
        std::list<QString>::iterator use;
    };
    struct DiskEntry {
        qint64 size = 0;
        std::list<QString>::iterator use;
    };
    using Decoder = std::shared_ptr<const JSONModel> (*)(const QString &text);

    template <class C>
    static std::shared_ptr<const JSONModel> decodeRecord(const QString &text) {
        return JSONModel::importText<C>(text, nullptr);
    }

    // The object under the key if it is of that kind ("record:<Class>" or "image") and, when a
    // validator is given, stored with it; a record kind is read from disk with the decoder.
    std::optional<Object> objectForKey(const QString &key, const QString &kind,
                                       const QString &validator, Decoder decoder);
    void storeObject(const QString &key, Object object, const QByteArray &payload);

    // Under mutex_.
    void putInMemory(const QString &key, Object object, qint64 cost);
    void removeFromMemory(const QString &key);
    void loadDiskIndex();
    void touchOnDisk(const QString &fileName, qint64 size);
    void removeFromDisk(const QString &fileName);
    QString fileNameForKey(const QString &key) const;
    QString pathOf(const QString &fileName) const;

    const QString folder_;
    const Limits limits_;
    std::mutex mutex_;
    // Most recently used first.
    std::list<QString> memoryUse_;
    QHash<QString, MemoryEntry> memory_;
    qint64 memoryCost_ = 0;
    // By file name; learnt from the folder when an entry is first written or removed, which is
    // when the folder's size matters. Reads leave it alone: a read entry's file time marks its
    // use, which the index reads when it is made.
    bool diskIndexed_ = false;
    std::list<QString> diskUse_;
    QHash<QString, DiskEntry> disk_;
    qint64 diskSize_ = 0;
};

template <class C>
std::shared_ptr<C> ObjectCache::recordForKey(const QString &key, const QString &validator) {
    const QString kind = QStringLiteral("record:") + QLatin1String(C::staticMetaObject.className());
    const std::optional<Object> object = objectForKey(key, kind, validator, &decodeRecord<C>);
    if (!object || !object->record) {
        return nullptr;
    }
    return std::make_shared<C>(*static_cast<const C *>(object->record.get()));
}

template <class C>
void ObjectCache::setRecord(const QString &key, const C *record, const QString &validator) {
    if (key.isEmpty() || !record) {
        return;
    }
    Object object;
    object.kind = QStringLiteral("record:") + QLatin1String(C::staticMetaObject.className());
    object.validator = validator;
    object.record = std::make_shared<const C>(*record);
    const QByteArray payload = record->toJSONString().toUtf8();
    storeObject(key, std::move(object), payload);
}
