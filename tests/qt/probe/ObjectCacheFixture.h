#pragma once

#include <QColor>
#include <QImage>
#include <QUrl>

#include "media/VAssetMetadata.h"
#include "media/VAssetVideoTrack.h"

// What the object cache tests and their second process store and expect back.
namespace objectcachefixture {

inline VAssetMetadata metadata() {
    VAssetMetadata record;
    record.setUrl(QUrl(QStringLiteral("file:///recordings/clip%20one.mov")));
    record.setName(QStringLiteral("clip one.mov"));
    record.setDuration(12.5);
    VAssetVideoTrack video;
    video.setWidth(1280);
    video.setHeight(720);
    video.setFps(30);
    video.setCodecName(QStringLiteral("h264"));
    record.setVideoTracks(QList<VAssetVideoTrack>{video});
    return record;
}

// Opaque pixels with one half-transparent one, which PNG keeps exactly.
inline QImage thumbnail() {
    QImage image(24, 16, QImage::Format_ARGB32);
    image.fill(QColor(10, 200, 30));
    image.setPixelColor(3, 2, QColor(250, 5, 120, 128));
    return image;
}

inline const QString kMetadataKey = QStringLiteral("clip-Asset-Metadata");
inline const QString kThumbnailKey = QStringLiteral("clip-Asset-Thumbnail");

}  // namespace objectcachefixture
