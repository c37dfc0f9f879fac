#pragma once

#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

#include "media/VAssetMetadata.h"
#include "platform/media/FormatDescription.h"

class URLAsset;

// Turns an asset identifier (a music-library persistent id in decimal, or a URL) into its
// facts and into a thumbnail. Each call asks the sources in a fixed order: the music library,
// the photo library, the media layer's URL asset, sums over its tracks, the media
// extractor for files, and the file system; each fills what it knows.
//
// Every call blocks its thread on file reads and decoding, and on the answers of the photo
// library and of the image generator (each waited for at most kAnswerTimeout), so it is made
// from background queues, never from the main thread. The parser holds no state; any thread
// may call it.
class VAssetParserMgr {
public:
    // How long a parse waits for the photo library's or the image generator's answer.
    static constexpr double kAnswerTimeout = 10;

    // The shared parser, made on first use.
    static std::shared_ptr<VAssetParserMgr> def();

    // A new record, never null; facts that no source gave keep their empty values.
    std::shared_ptr<VAssetMetadata> parseMetaDataByIdentifier(const QString &identifier);
    // An image fitted to the size (points), or a null image.
    QImage parseThumbnailWithSize(const QSizeF &size, const QString &identifier);

    // Metadata steps; each fills the record with what its source knows.
    // The music library's item with the record's persistent id.
    void parseMetaDataFromPersistentIDBySys(VAssetMetadata &asset);
    // The photo library, the URL asset, then sums over the URL asset's tracks.
    void parseMetaDataFromURLBySys(VAssetMetadata &asset);
    void doParseMetaDataFromALAssetsLibraryBySys(VAssetMetadata &asset);
    void doParseMetaDataFromAVURLAssetBySys(VAssetMetadata &asset);
    void doCalcMetaDataFromAVURLAssetBySys(VAssetMetadata &asset);
    // The media extractor; file URLs only.
    void parseMetaDataFromURLByVit(VAssetMetadata &asset);
    // The file's size and creation date.
    void doParseMetaDataFromNSFileManagerBySys(VAssetMetadata &asset);

    // Thumbnail steps; each a null image when its source has none.
    QImage parseThumbnailBySysWithSize(const QSizeF &size, qint64 persistentID);
    QImage parseThumbnailBySysWithSize(const QSizeF &size, const QUrl &url);
    QImage parseThumbnailByVitWithSize(const QSizeF &size, const QUrl &url);

    // The record's track list, given an empty one first when it has none.
    static QList<VAssetVideoTrack> videoTracksForAsset(VAssetMetadata &asset);
    static QList<VAssetAudioTrack> audioTracksForAsset(VAssetMetadata &asset);
    // The first track of the list, one new empty track being added first when it holds none.
    static VAssetVideoTrack firstVideoTrackForAsset(VAssetMetadata &asset);
    static VAssetAudioTrack firstAudioTrackForAsset(VAssetMetadata &asset);

    // The FFmpeg codec id of the first non-zero media subtype; 0 when there is none or it has no
    // FFmpeg counterpart.
    static int32_t parseCodecIDFromCMFormatDescriptions(
        const std::vector<CMFormatDescription> &descriptions);
    // The first sound stream description among them; none when no description has one.
    static std::optional<AudioStreamBasicDescription>
    parseAudioFormatDescriptionFromCMVideoFormatDescriptions(
        const std::vector<CMFormatDescription> &descriptions);

private:
    // The URL asset of the record's URL, made at most once for the steps that share it.
    struct URLAssetSource {
        bool made = false;
        std::shared_ptr<URLAsset> asset;
    };
    static std::shared_ptr<URLAsset> urlAssetFor(const VAssetMetadata &asset,
                                                 URLAssetSource &source);
    void doParseMetaDataFromAVURLAssetBySys(VAssetMetadata &asset, URLAssetSource &source);
    void doCalcMetaDataFromAVURLAssetBySys(VAssetMetadata &asset, URLAssetSource &source);
};
