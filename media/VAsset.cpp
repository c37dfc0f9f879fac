#include "media/VAsset.h"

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
    std::lock_guard lock(mutex_);
    return thumbnail_;
}

void VAsset::setThumbnail(const QImage &thumbnail) {
    std::lock_guard lock(mutex_);
    thumbnail_ = thumbnail;
}

QVariantMap VAsset::userInfo() const {
    std::lock_guard lock(mutex_);
    return userInfo_;
}

void VAsset::setUserInfo(const QVariantMap &userInfo) {
    std::lock_guard lock(mutex_);
    userInfo_ = userInfo;
}

// Loads and cache keys: to be built.
void VAsset::clearAllCaches() {}
void VAsset::parseMetadataComplete(CompleteBlock) {}
void VAsset::parseThumbnailWithSize(const QSizeF &, CompleteBlock) {}
void VAsset::loadExtraInfo() {}
void VAsset::updateExtraInfo() {}
void VAsset::clearHeavyData() {}
QString VAsset::metadataCacheKey(const QString &) const {
    return {};
}
QString VAsset::extraInfoCacheKey(const QString &) const {
    return {};
}
QString VAsset::thumbanilCacheKey(const QString &) const {
    return {};
}
bool VAsset::isValidMetadata(const VAssetMetadata *) const {
    return false;
}
