#pragma once

#include <QDateTime>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "media/VAssetExtraInfo.h"
#include "media/VAssetMetadata.h"
#include "platform/qt/image/LazyImage.h"

// One media item, named by its identifier: the absolute string of a file URL or of a
// photo-library URL, or a music-library persistent id in decimal. A browser makes it bare;
// its facts, its user state and its thumbnail are loaded on demand, from the shared object
// cache when it holds them, else parsed on a background queue and then stored there.
//
// Assets are held by std::shared_ptr; work queued by a load holds its asset weakly. The load
// operations are called on the main thread; the loaded fields may be read from any thread,
// and a reader sees either the old or the new value, never a torn one.
class VAsset : public std::enable_shared_from_this<VAsset> {
public:
    using CompleteBlock = std::function<void()>;

    // Type masks.
    static constexpr qint64 kTypeVideo = 1;
    static constexpr qint64 kTypeAudio = 2;
    static constexpr qint64 kTypeAny = 255;

    static std::shared_ptr<VAsset> assetWithId(const QString &identifier);
    static std::shared_ptr<VAsset> assetWithId(const QString &identifier,
                                               const std::optional<QDateTime> &createDate);
    static std::shared_ptr<VAsset> assetWithId(const QString &identifier,
                                               const std::optional<QDateTime> &createDate,
                                               qint64 assetType);
    // Empties the whole shared object cache, memory and disk, whatever stored the entries.
    static void clearAllCaches();

    VAsset() = default;
    VAsset(const VAsset &) = delete;
    VAsset &operator=(const VAsset &) = delete;

    QString id() const;
    void setId(const QString &identifier);
    // The date its browser gave; may be absent.
    std::optional<QDateTime> createAt() const;
    void setCreateAt(const std::optional<QDateTime> &createAt);
    // 1 video, 2 audio, 255 any; 0 when made without one.
    qint64 assetType() const;
    void setAssetType(qint64 assetType);

    // Absent until loaded.
    std::shared_ptr<VAssetMetadata> metadata() const;
    void setMetadata(std::shared_ptr<VAssetMetadata> metadata);
    std::shared_ptr<VAssetExtraInfo> extraInfo() const;
    void setExtraInfo(std::shared_ptr<VAssetExtraInfo> extraInfo);
    // A null image until loaded.
    QImage thumbnail() const;
    void setThumbnail(const QImage &thumbnail);
    // Free for the caller.
    QVariantMap userInfo() const;
    void setUserInfo(const QVariantMap &userInfo);

    // Makes metadata() available, then calls back once on the main queue.
    void parseMetadataComplete(CompleteBlock complete);
    // Makes thumbnail() available, fitted to the size (points), then calls back once on the
    // main queue.
    void parseThumbnailWithSize(const QSizeF &size, CompleteBlock complete);
    // Makes extraInfo() available at once.
    void loadExtraInfo();
    // Stores the current extraInfo().
    void updateExtraInfo();
    // Removes the asset's three cache entries and forgets metadata, extra info and thumbnail.
    void clearHeavyData();

    QString metadataCacheKey(const QString &identifier) const;
    QString extraInfoCacheKey(const QString &identifier) const;
    QString thumbanilCacheKey(const QString &identifier) const;
    // Whether the record may stand for this asset.
    bool isValidMetadata(const VAssetMetadata *metadata) const;

private:
    void setLazyThumbnail(std::shared_ptr<LazyImage> thumbnail);

    mutable std::mutex mutex_;  // guards every field below
    QString id_;
    std::optional<QDateTime> createAt_;
    qint64 assetType_ = 0;
    std::shared_ptr<VAssetMetadata> metadata_;
    std::shared_ptr<VAssetExtraInfo> extraInfo_;
    // Decoded when first read: a cached thumbnail arrives still encoded.
    std::shared_ptr<LazyImage> thumbnail_;
    QVariantMap userInfo_;
};
