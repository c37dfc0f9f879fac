#include "media/VAsset.h"

#include <sys/stat.h>

#include <QFile>
#include <QUrl>

#include <cmath>
#include <limits>

#include "media/VAssetParserMgr.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/qt/core/PathText.h"
#include "platform/qt/library/ObjectCache.h"
#include "utility/NLExtensions.h"
#include "utility/NLUtility.h"

namespace {

// The key of one of an asset's cache entries. Local files are known by their name alone, so a
// file keeps its entries when its folder moves.
QString cacheKey(const QString &format, const QString &identifier) {
    const QString base =
        NLString::isLocalhostURL(identifier) ? PathText::lastComponent(identifier) : identifier;
    return format.arg(NLUtility::appInfo(QStringLiteral("CFBundleIdentifier")).toString(),
                      NLString::md5(base));
}

// Which version of a local file the identifier names: "<size>:<modification time in ns>", or
// "missing" when nothing is there; null for items that are not local files. Cached objects of
// a file are used only while this stays the same, so a file replaced under the same name is
// read anew.
QString fileStamp(const QString &identifier) {
    if (!NLString::isLocalhostURL(identifier)) {
        return {};
    }
    const QString path =
        identifier.startsWith(u'/') ? identifier : QUrl(identifier).path(QUrl::FullyDecoded);
    struct stat info {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return QStringLiteral("missing");
    }
    // The time in nanoseconds written as seconds and nine digits, the same text as the number
    // itself, which overflows 64 bits for times past the year 2262 that a file may carry.
    return QStringLiteral("%1:%2%3")
        .arg(static_cast<qint64>(info.st_size))
        .arg(static_cast<qint64>(info.st_mtim.tv_sec))
        .arg(static_cast<qint64>(info.st_mtim.tv_nsec), 9, 10, QLatin1Char('0'));
}

void callOnMain(VAsset::CompleteBlock complete) {
    if (complete) {
        DispatchQueue::main().async(std::move(complete));
    }
}

// A load that the cache could not serve: on the global queue, parse the asset's identifier and
// assign the result; then on the main queue, store what the asset holds and call back. The
// work holds the asset weakly: once it is gone nothing is parsed, assigned or stored, and the
// callback still runs.
template <class Result>
void parseInBackground(
    std::weak_ptr<VAsset> weak, VAsset::CompleteBlock complete,
    std::function<Result(const QString &identifier)> parse,
    std::function<void(VAsset &, Result)> assign,
    std::function<void(VAsset &, const QString &identifier, const QString &stamp)> store) {
    DispatchQueue::global().async([weak = std::move(weak), complete = std::move(complete),
                                   parse = std::move(parse), assign = std::move(assign),
                                   store = std::move(store)]() mutable {
        QString identifier;
        if (const auto self = weak.lock()) {
            identifier = self->id();
        } else {
            callOnMain(std::move(complete));
            return;
        }
        // Taken before the parse: a file that changes meanwhile is read again next time.
        const QString stamp = fileStamp(identifier);
        Result parsed = parse(identifier);
        if (const auto self = weak.lock()) {
            assign(*self, std::move(parsed));
        } else {
            callOnMain(std::move(complete));
            return;
        }
        DispatchQueue::main().async(
            [weak, identifier, stamp, store = std::move(store), complete = std::move(complete)] {
                if (const auto self = weak.lock()) {
                    store(*self, identifier, stamp);
                }
                if (complete) {
                    complete();
                }
            });
    });
}

}  // namespace

std::shared_ptr<VAsset> VAsset::assetWithId(const QString &identifier) {
    return assetWithId(identifier, std::nullopt, 0);
}

std::shared_ptr<VAsset> VAsset::assetWithId(const QString &identifier,
                                            const std::optional<QDateTime> &createDate) {
    return assetWithId(identifier, createDate, 0);
}

std::shared_ptr<VAsset> VAsset::assetWithId(const QString &identifier,
                                            const std::optional<QDateTime> &createDate,
                                            qint64 assetType) {
    auto asset = std::make_shared<VAsset>();
    asset->id_ = identifier;
    asset->createAt_ = createDate;
    asset->assetType_ = assetType;
    return asset;
}

QString VAsset::id() const {
    std::lock_guard lock(mutex_);
    return id_;
}

void VAsset::setId(const QString &identifier) {
    std::lock_guard lock(mutex_);
    id_ = identifier;
}

std::optional<QDateTime> VAsset::createAt() const {
    std::lock_guard lock(mutex_);
    return createAt_;
}

void VAsset::setCreateAt(const std::optional<QDateTime> &createAt) {
    std::lock_guard lock(mutex_);
    createAt_ = createAt;
}

qint64 VAsset::assetType() const {
    std::lock_guard lock(mutex_);
    return assetType_;
}

void VAsset::setAssetType(qint64 assetType) {
    std::lock_guard lock(mutex_);
    assetType_ = assetType;
}

std::shared_ptr<VAssetMetadata> VAsset::metadata() const {
    std::lock_guard lock(mutex_);
    return metadata_;
}

void VAsset::setMetadata(std::shared_ptr<VAssetMetadata> metadata) {
    std::lock_guard lock(mutex_);
    metadata_ = std::move(metadata);
}

std::shared_ptr<VAssetExtraInfo> VAsset::extraInfo() const {
    std::lock_guard lock(mutex_);
    return extraInfo_;
}

void VAsset::setExtraInfo(std::shared_ptr<VAssetExtraInfo> extraInfo) {
    std::lock_guard lock(mutex_);
    extraInfo_ = std::move(extraInfo);
}

QImage VAsset::thumbnail() const {
    std::shared_ptr<LazyImage> thumbnail;
    {
        std::lock_guard lock(mutex_);
        thumbnail = thumbnail_;
    }
    // Decoded outside the lock: other fields stay readable meanwhile.
    return thumbnail ? thumbnail->image() : QImage();
}

void VAsset::setThumbnail(const QImage &thumbnail) {
    setLazyThumbnail(LazyImage::withImage(thumbnail));
}

void VAsset::setLazyThumbnail(std::shared_ptr<LazyImage> thumbnail) {
    std::lock_guard lock(mutex_);
    thumbnail_ = std::move(thumbnail);
}

QVariantMap VAsset::userInfo() const {
    std::lock_guard lock(mutex_);
    return userInfo_;
}

void VAsset::setUserInfo(const QVariantMap &userInfo) {
    std::lock_guard lock(mutex_);
    userInfo_ = userInfo;
}

void VAsset::clearAllCaches() {
    ObjectCache::sharedInstance()->removeAllObjects();
}

QString VAsset::metadataCacheKey(const QString &identifier) const {
    return cacheKey(QStringLiteral("%1-Asset-Metadata-12-%2"), identifier);
}

QString VAsset::extraInfoCacheKey(const QString &identifier) const {
    return cacheKey(QStringLiteral("%1-Asset-ExtraInfo-15-%2"), identifier);
}

QString VAsset::thumbanilCacheKey(const QString &identifier) const {
    return cacheKey(QStringLiteral("%1-Asset-Thumbnail-12-%2"), identifier);
}

bool VAsset::isValidMetadata(const VAssetMetadata *metadata) const {
    // A duration that is not a number is no more known than one of 0.
    if (!metadata || metadata->duration() == 0 || !std::isfinite(metadata->duration())) {
        return false;
    }
    if (!metadata->url() && !metadata->persistentId()) {
        return false;
    }
    const QString identifier = id();
    if (metadata->persistentId()) {
        return *metadata->persistentId() == NLString::longLongValue(identifier);
    }
    return identifier == metadata->url()->toString(QUrl::FullyEncoded);
}

void VAsset::parseMetadataComplete(CompleteBlock complete) {
    const QString ownId = id();
    std::shared_ptr<VAssetMetadata> cached =
        ObjectCache::sharedInstance()->recordForKey<VAssetMetadata>(metadataCacheKey(ownId),
                                                                    fileStamp(ownId));
    if (isValidMetadata(cached.get())) {
        setMetadata(std::move(cached));
        callOnMain(std::move(complete));
        return;
    }
    parseInBackground<std::shared_ptr<VAssetMetadata>>(
        weak_from_this(), std::move(complete),
        [](const QString &identifier) {
            return VAssetParserMgr::def()->parseMetaDataByIdentifier(identifier);
        },
        [](VAsset &asset, std::shared_ptr<VAssetMetadata> parsed) {
            asset.setMetadata(std::move(parsed));
        },
        [](VAsset &asset, const QString &identifier, const QString &stamp) {
            if (const auto metadata = asset.metadata()) {
                ObjectCache::sharedInstance()->setRecord(asset.metadataCacheKey(identifier),
                                                         metadata.get(), stamp);
            }
        });
}

void VAsset::parseThumbnailWithSize(const QSizeF &size, CompleteBlock complete) {
    const QString ownId = id();
    std::shared_ptr<LazyImage> cached =
        ObjectCache::sharedInstance()->lazyImageForKey(thumbanilCacheKey(ownId), fileStamp(ownId));
    if (cached) {
        DispatchQueue::main().async(
            [weak = weak_from_this(), cached, complete = std::move(complete)] {
                if (const auto self = weak.lock()) {
                    self->setLazyThumbnail(cached);
                }
                if (complete) {
                    complete();
                }
            });
        return;
    }
    parseInBackground<QImage>(
        weak_from_this(), std::move(complete),
        [size](const QString &identifier) {
            return VAssetParserMgr::def()->parseThumbnailWithSize(size, identifier);
        },
        [](VAsset &asset, QImage parsed) { asset.setThumbnail(parsed); },
        [](VAsset &asset, const QString &identifier, const QString &stamp) {
            // No thumbnail stores nothing: the next request parses again.
            ObjectCache::sharedInstance()->setImage(asset.thumbanilCacheKey(identifier),
                                                    asset.thumbnail(), stamp);
        });
}

void VAsset::loadExtraInfo() {
    if (auto stored =
            ObjectCache::sharedInstance()->recordForKey<VAssetExtraInfo>(extraInfoCacheKey(id()))) {
        setExtraInfo(std::move(stored));
        return;
    }
    setExtraInfo(std::make_shared<VAssetExtraInfo>());
    updateExtraInfo();
}

void VAsset::updateExtraInfo() {
    if (const auto info = extraInfo()) {
        ObjectCache::sharedInstance()->setRecord(extraInfoCacheKey(id()), info.get());
    }
}

void VAsset::clearHeavyData() {
    const QString identifier = id();
    if (!identifier.isEmpty()) {
        const auto cache = ObjectCache::sharedInstance();
        cache->removeObjectForKey(metadataCacheKey(identifier));
        cache->removeObjectForKey(thumbanilCacheKey(identifier));
        cache->removeObjectForKey(extraInfoCacheKey(identifier));
    }
    std::lock_guard lock(mutex_);
    metadata_.reset();
    extraInfo_.reset();
    thumbnail_.reset();
}
