#pragma once

#include <QImage>
#include <QSizeF>
#include <QString>

#include <memory>

#include "media/VAssetMetadata.h"

// Turns an asset identifier (a music-library persistent id in decimal, or a URL) into its
// facts and into a thumbnail. Each call asks the sources in a fixed order: the music library,
// the photo library, the media framework's URL asset, sums over its tracks, the media
// extractor for files, and the file system; each fills what it knows.
//
// Every call blocks its thread on file reads and decoding, so it is made from background
// queues, never from the main thread. The parser holds no state; any thread may call it.
class VAssetParserMgr {
public:
    // The shared parser, made on first use.
    static std::shared_ptr<VAssetParserMgr> def();

    // A new record, never null; facts that no source gave keep their empty values.
    std::shared_ptr<VAssetMetadata> parseMetaDataByIdentifier(const QString &identifier);
    // An image fitted to the size (points), or a null image.
    QImage parseThumbnailWithSize(const QSizeF &size, const QString &identifier);
};
