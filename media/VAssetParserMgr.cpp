/*
 * Builds a media item's metadata record and its thumbnail by asking several sources in turn. Every
 * step reads and writes the same VAssetMetadata, so later steps see, and may overwrite, what
 * earlier ones set. Answer turns the callbacks of the photo library and the image generator into
 * blocking waits bounded by kAnswerTimeout. A URLAssetSource lets the two URL-asset steps of one
 * pass share one asset. The helpers at the top turn unparsable, negative or non-finite numbers
 * into 0 or none, and keep FIFOs and devices away from the extractor.
 */
#include "media/VAssetParserMgr.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "media/FMAppleFFmpegMap.h"
#include "media/MEExtractor.h"
#include "platform/media/AssetImageGenerator.h"
#include "platform/media/MediaAsset.h"
#include "platform/qt/library/MediaLibraryURL.h"
#include "platform/qt/library/MusicLibrary.h"
#include "platform/qt/library/PhotoLibrary.h"
#include "utility/NLExtensions.h"
#include "utility/NLImage.h"
#include "utility/NLUtility.h"

namespace {

// Facts read from files may be NaN, infinite, negative or too large for their integer type;
// any of those is unknown, 0.
double knownAmount(double value) {
    // NaN, infinities, negatives and -0 each fail one of the two tests, so -3.5 and NaN give 0
    // while 2.5 stays 2.5.
    return std::isfinite(value) && value > 0 ? value : 0;
}

quint64 truncatedUInt64(double value) {
    // Unknown cases become 0 first; the rest truncate toward zero, so 1234.9 gives 1234.
    value = knownAmount(value);
    // 2^64 as a double; everything below it truncates to a quint64.
    return value < 18446744073709551616.0 ? static_cast<quint64>(value) : 0;
}

int truncatedInt32(double value) {
    value = knownAmount(value);
    // 2147483648.0 is 2^31, one past int's largest value. At or above it the result is 0, so 3e9
    // gives 0 while 1920.7 gives 1920.
    return value < 2147483648.0 ? static_cast<int>(value) : 0;
}

// A missing key, a value that is not a whole number and an actual 0 all give 0.
qint64 entryInt64(const MEMetaDictionary &entries, const QString &key) {
    bool ok = false;
    const qint64 value = entries.value(key).toLongLong(&ok);
    return ok ? value : 0;
}

// Negative values count as unknown: -1 gives 0, while 48000 stays 48000.
quint64 entryAmount(const MEMetaDictionary &entries, const QString &key) {
    const qint64 value = entryInt64(entries, key);
    return value > 0 ? quint64(value) : 0;
}

// Same rules as entryInt64 but for int. Negative values pass through, so a rotation of -90 stays
// -90.
int entryInt32(const MEMetaDictionary &entries, const QString &key) {
    bool ok = false;
    const int value = entries.value(key).toInt(&ok);
    return ok ? value : 0;
}

// A size or a count: what is not above 0 is unknown.
int entryCount(const MEMetaDictionary &entries, const QString &key) {
    return std::max(0, entryInt32(entries, key));
}

// None only when the key is missing; a present but empty entry gives an empty string.
std::optional<QString> entryText(const MEMetaDictionary &entries, const QString &key) {
    const auto found = entries.constFind(key);
    return found != entries.constEnd() ? std::optional<QString>(*found) : std::nullopt;
}

// The extractor opens whatever path it is given and would block for ever on a FIFO or a
// device; only plain files (or paths with nothing there, which fail at once) go to it.
bool extractorMayOpen(const QUrl &url) {
    // A URL without a path part falls back to its whole text. stat follows links, so a link to a
    // plain file passes, and a failed stat for any reason also passes.
    const QString path = url.path().isEmpty() ? url.toString() : url.path();
    struct stat info {};
    return stat(QFile::encodeName(path).constData(), &info) != 0 || S_ISREG(info.st_mode);
}

// One answer from another thread, waited for at most the parser's bound. The state is shared
// with the answering side, which may come after the wait gave up.
template <typename T>
class Answer {
public:
    // Only the first answer counts; later calls return without touching the value. The notify
    // comes after the lock is released, so the woken waiter can take the mutex at once.
    void give(T value) {
        {
            std::lock_guard lock(mutex_);
            if (given_) {
                return;
            }
            given_ = true;
            value_ = std::move(value);
        }
        ready_.notify_all();
    }
    // The value, or the empty value when none came in time.
    T wait() {
        std::unique_lock lock(mutex_);
        // kAnswerTimeout is in seconds, so 10 gives a ten-second bound.
        const auto bound = std::chrono::duration<double>(VAssetParserMgr::kAnswerTimeout);
        // The predicate guards against spurious wake-ups and returns at once if the answer came
        // before the wait began.
        ready_.wait_for(lock, bound, [this] { return given_; });
        // On timeout the default T() comes back, which for both uses here is a null item or a null
        // image.
        return given_ ? value_ : T();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    // Tells "no answer yet" apart from an answer that equals T().
    bool given_ = false;
    T value_{};
};

// A size limit from points: a side that is not a positive number is no limit.
QSizeF knownSize(const QSizeF &size) {
    // For example, (120, -5) becomes (120, 0).
    return QSizeF(knownAmount(size.width()), knownAmount(size.height()));
}

}  // namespace

// A function-local static, built once even when several threads call first at the same moment;
// every call returns the same pointer.
std::shared_ptr<VAssetParserMgr> VAssetParserMgr::def() {
    static const auto parser = std::make_shared<VAssetParserMgr>();
    return parser;
}

std::shared_ptr<VAssetMetadata> VAssetParserMgr::parseMetaDataByIdentifier(
    const QString &identifier) {
    // The record is filled in place through this reference, and each step below reads what earlier
    // steps wrote.
    auto metadata = std::make_shared<VAssetMetadata>();
    VAssetMetadata &asset = *metadata;

    // Any identifier that reads as a non-zero number is taken as a persistent id, and its decimal
    // form becomes the provisional name.
    const qint64 persistentID = NLString::longLongValue(identifier);
    if (persistentID != 0) {
        asset.setPersistentId(persistentID);
        asset.setName(QString::number(persistentID));
        parseMetaDataFromPersistentIDBySys(asset);
    }

    // The URL pass runs only when the persistent-id pass found no duration, so a music-library
    // item with a known length skips it. A string without "://" never gets a URL here.
    if (asset.duration() == 0 && identifier.contains(QStringLiteral("://"))) {
        const QUrl url(identifier);
        // An invalid URL clears both url and name, so every later URL-based step skips the record.
        if (url.isValid()) {
            asset.setUrl(url);
            asset.setName(url.fileName());
        } else {
            asset.setUrl(std::nullopt);
            asset.setName(std::nullopt);
        }
        if (asset.url()) {
            parseMetaDataFromURLBySys(asset);
            // Only local files reach the extractor, and it runs after the system steps, so its
            // title, duration, bitrate and any non-empty track lists replace theirs.
            if (asset.url()->isLocalFile()) {
                parseMetaDataFromURLByVit(asset);
            }
        }
    }

    // Title fallback: it runs only when no step gave a non-blank title and the raw suffix, not
    // lower-cased, is one the system player handles.
    if (!NLString::isNotBlank(asset.title().value_or(QString())) && asset.url() &&
        FMAppleFFmpegMap::isApplePlayerCompatibleExtension(
            QFileInfo(asset.url()->path()).suffix())) {
        asset.setTitle(NLUtility::parseMediaTitleFromAVMetadataItemByURL(*asset.url()));
    }

    // For example, "/a/Clip.MOV" gives "mov", and a path without a dot gives an empty string.
    if (!NLString::isNotBlank(asset.extension().value_or(QString())) && asset.url()) {
        asset.setExtension(QFileInfo(asset.url()->path()).suffix().toLower());
    }

    if (asset.url()) {
        // Runs last, so whenever the path exists the file system's size replaces any size that
        // earlier steps gave or estimated.
        doParseMetaDataFromNSFileManagerBySys(asset);
    }
    return metadata;
}

void VAssetParserMgr::parseMetaDataFromPersistentIDBySys(VAssetMetadata &asset) {
    // A record without a persistent id asks for item 0.
    const auto item = NLUtility::getMPMediaItemFromPersistentID(asset.persistentId().value_or(0));
    if (!item) {
        return;
    }
    // A non-zero duration set here is what lets parseMetaDataByIdentifier skip its URL pass.
    asset.setDuration(knownAmount(item->playbackDuration()));
    const QUrl url = item->assetURL();
    // An item without an asset URL leaves the record URL-less, so only its duration and title are
    // used.
    asset.setUrl(url.isEmpty() ? std::nullopt : std::optional<QUrl>(url));
    asset.setTitle(item->title());
    if (asset.url()) {
        parseMetaDataFromURLBySys(asset);
    }
}

void VAssetParserMgr::parseMetaDataFromURLBySys(VAssetMetadata &asset) {
    // One source serves both URL-asset steps, so the asset is built at most once per pass. The
    // photo-library step runs first, and the width it writes feeds the next step's skip check.
    URLAssetSource source;
    doParseMetaDataFromALAssetsLibraryBySys(asset);
    doParseMetaDataFromAVURLAssetBySys(asset, source);
    doCalcMetaDataFromAVURLAssetBySys(asset, source);
}

void VAssetParserMgr::doParseMetaDataFromALAssetsLibraryBySys(VAssetMetadata &asset) {
    if (!asset.url()) {
        return;
    }
    const QString name = asset.name().value_or(QString());
    // The step is skipped when the record already has a name other than the URL's file name, a
    // size and a first-track width. The width test calls firstVideoTrackForAsset, which adds an
    // empty first video track to a record that has none, even when the step then returns.
    if (NLString::isNotBlank(name) && name != asset.url()->fileName() && asset.size() != 0 &&
        firstVideoTrackForAsset(asset).width() != 0) {
        return;
    }
    // Held by shared_ptr in both callbacks, so an answer arriving after the wait gave up still
    // writes to live state. An error answers with null.
    auto answer = std::make_shared<Answer<std::shared_ptr<PhotoLibraryItem>>>();
    PhotoLibrary::shared()->assetForURL(
        *asset.url(), [answer](std::shared_ptr<PhotoLibraryItem> item) { answer->give(item); },
        [answer](ErrorPtr) { answer->give(nullptr); });
    const std::shared_ptr<PhotoLibraryItem> item = answer->wait();
    // No item, a timeout or no default representation each leave the record untouched.
    const auto representation = item ? item->defaultRepresentation() : nullptr;
    if (!representation) {
        return;
    }
    // Taken before the list is read back. This call ensures at least one video track exists, so
    // tracks[0] below is in range.
    VAssetVideoTrack track = firstVideoTrackForAsset(asset);
    asset.setName(representation->filename());
    const int64_t size = representation->size();
    // A size of zero or below from the representation stays unknown, 0.
    asset.setSize(size >= 1 ? quint64(size) : 0);
    const QSizeF dimensions = representation->dimensions();
    track.setWidth(truncatedInt32(dimensions.width()));
    track.setHeight(truncatedInt32(dimensions.height()));
    QList<VAssetVideoTrack> tracks = videoTracksForAsset(asset);
    // Only the first track's width and height change; its other fields and any further tracks are
    // kept.
    tracks[0] = track;
    asset.setVideoTracks(tracks);
}

std::shared_ptr<URLAsset> VAssetParserMgr::urlAssetFor(const VAssetMetadata &asset,
                                                       URLAssetSource &source) {
    // made is set even when no asset results, so a URL that yields no asset is not tried again in
    // the same pass.
    if (!source.made) {
        source.made = true;
        source.asset = asset.url() ? MediaLibraryURL::URLAssetWithURL(*asset.url()) : nullptr;
    }
    return source.asset;
}

void VAssetParserMgr::doParseMetaDataFromAVURLAssetBySys(VAssetMetadata &asset) {
    // A fresh source per call, so used on its own this overload builds its own URL asset.
    URLAssetSource source;
    doParseMetaDataFromAVURLAssetBySys(asset, source);
}

void VAssetParserMgr::doParseMetaDataFromAVURLAssetBySys(VAssetMetadata &asset,
                                                         URLAssetSource &assetSource) {
    const VAssetVideoTrack firstVideo = firstVideoTrackForAsset(asset);
    const VAssetAudioTrack firstAudio = firstAudioTrackForAsset(asset);
    // The whole step is skipped when the duration and the first tracks' codec, width and sample
    // rate are all known. The two calls above add an empty first video and audio track when the
    // record has none, and these stay if the asset lists no track of that kind.
    if (asset.duration() != 0 && firstVideo.codecId() != 0 && firstVideo.width() != 0 &&
        firstAudio.codecId() != 0 && firstAudio.sampleRate() != 0) {
        return;
    }
    const auto urlAsset = urlAssetFor(asset, assetSource);
    if (!urlAsset) {
        return;
    }
    // The duration is overwritten whenever the step runs; NaN or negative seconds give 0.
    asset.setDuration(knownAmount(CMTimeGetSeconds(urlAsset->duration())));

    QList<VAssetVideoTrack> videoTracks;
    for (const AssetTrack &trackFacts : urlAsset->tracksWithMediaType(kMediaTypeVideo)) {
        VAssetVideoTrack track;
        track.setCodecId(parseCodecIDFromCMFormatDescriptions(trackFacts.formatDescriptions));
        track.setCodecName(FMAppleFFmpegMap::FCodecNameForID(track.codecId()));
        track.setBitrate(truncatedUInt64(trackFacts.estimatedDataRate));
        track.setSize(
            trackFacts.totalSampleDataLength > 0 ? quint64(trackFacts.totalSampleDataLength) : 0);
        track.setWidth(truncatedInt32(trackFacts.naturalWidth));
        track.setHeight(truncatedInt32(trackFacts.naturalHeight));
        track.setFps(knownAmount(trackFacts.nominalFrameRate));
        // atan2(b, a) of the preferred transform gives its rotation angle, and the product turns
        // radians into degrees: b = 1, a = 0 gives π/2, which becomes 90.
        const double radians =
            std::atan2(trackFacts.preferredTransform.b, trackFacts.preferredTransform.a);
        const double degrees = radians * 180 * 0.3183098861837907;
        // A NaN angle from a NaN transform becomes 0.
        track.setRotation(std::isfinite(degrees) ? degrees : 0);
        videoTracks.append(track);
    }
    QList<VAssetAudioTrack> audioTracks;
    for (const AssetTrack &trackFacts : urlAsset->tracksWithMediaType(kMediaTypeAudio)) {
        VAssetAudioTrack track;
        // The sound format comes from the same descriptions; without one, sample rate and channels
        // stay 0.
        const auto description =
            parseAudioFormatDescriptionFromCMVideoFormatDescriptions(trackFacts.formatDescriptions);
        track.setCodecId(parseCodecIDFromCMFormatDescriptions(trackFacts.formatDescriptions));
        track.setCodecName(FMAppleFFmpegMap::FCodecNameForID(track.codecId()));
        track.setBitrate(truncatedUInt64(trackFacts.estimatedDataRate));
        track.setSize(
            trackFacts.totalSampleDataLength > 0 ? quint64(trackFacts.totalSampleDataLength) : 0);
        if (description) {
            // For example, 44100.0 gives 44100, and 2.0 channels gives 2.
            track.setSampleRate(truncatedUInt64(description->mSampleRate));
            track.setChannels(truncatedInt32(description->mChannelsPerFrame));
        }
        audioTracks.append(track);
    }
    // A non-empty list replaces the whole existing list, including any width the photo-library
    // step wrote into its first track. An empty list leaves the record as it was.
    if (!videoTracks.isEmpty()) {
        asset.setVideoTracks(videoTracks);
    }
    if (!audioTracks.isEmpty()) {
        asset.setAudioTracks(audioTracks);
    }
}

void VAssetParserMgr::doCalcMetaDataFromAVURLAssetBySys(VAssetMetadata &asset) {
    // A fresh source per call, as in the single-argument overload of the URL-asset step.
    URLAssetSource source;
    doCalcMetaDataFromAVURLAssetBySys(asset, source);
}

void VAssetParserMgr::doCalcMetaDataFromAVURLAssetBySys(VAssetMetadata &asset,
                                                        URLAssetSource &source) {
    // Runs only to fill gaps: a record whose size and bitrate are both known is left alone.
    if (!asset.url() || (asset.size() != 0 && asset.bitrate() != 0)) {
        return;
    }
    const auto urlAsset = urlAssetFor(asset, source);
    if (!urlAsset) {
        return;
    }
    double rate = 0;
    // The bitrate estimate is the sum of every track's data rate, of any kind, with bad values
    // counting as 0.
    for (const AssetTrack &track : urlAsset->tracks()) {
        rate += knownAmount(track.estimatedDataRate);
    }
    const double seconds = knownAmount(CMTimeGetSeconds(urlAsset->duration()));
    // Each value is written only while it is still 0, so a size from the photo library survives.
    if (asset.bitrate() == 0) {
        asset.setBitrate(truncatedUInt64(rate));
    }
    if (asset.size() == 0) {
        // Bits per second times seconds, over 8, gives bytes: 2,000,000 bps for 60 s gives
        // 15,000,000.
        asset.setSize(truncatedUInt64(rate * seconds * 0.125));
    }
}

void VAssetParserMgr::parseMetaDataFromURLByVit(VAssetMetadata &asset) {
    // Repeats the caller's file test, so the step holds when it is called on its own too.
    if (!asset.url() || !asset.url()->isLocalFile() || !extractorMayOpen(*asset.url())) {
        return;
    }
    // Held only for this step: the extractor keeps the process-wide FFmpeg lock while alive.
    const auto extractor = MEExtractor::initWithURL(*asset.url());
    if (!extractor) {
        return;
    }
    // The first container dictionary, or an empty one when there is none; missing keys then give 0
    // or none.
    const MEMetaDictionary container = extractor->firstDecrpMetas().value_or(MEMetaDictionary());
    // The title is replaced even by none when the key is missing, which lets the later title
    // fallback run.
    asset.setTitle(entryText(container, QStringLiteral("title")));
    const qint64 milliseconds = entryInt64(container, QStringLiteral("duration"));
    // The extractor gives milliseconds, so 90500 becomes 90.5 seconds. The duration and the
    // bitrate are overwritten, so a 0 here erases the values of the system steps.
    asset.setDuration(milliseconds > 0 ? double(milliseconds) / 1000.0 : 0);
    asset.setBitrate(entryAmount(container, QStringLiteral("bit_rate")));

    QList<VAssetVideoTrack> videoTracks;
    for (const MEMetaDictionary &entries : extractor->videoMetas()) {
        VAssetVideoTrack track;
        track.setCodecId(entryInt32(entries, QStringLiteral("video_codec_id")));
        track.setCodecName(entryText(entries, QStringLiteral("video_codec_name")));
        track.setBitrate(entryAmount(entries, QStringLiteral("video_bit_rate")));
        track.setWidth(entryCount(entries, QStringLiteral("video_width")));
        track.setHeight(entryCount(entries, QStringLiteral("video_height")));
        // The frame rate is read as a double; a missing entry converts to 0.
        track.setFps(knownAmount(entries.value(QStringLiteral("video_frame_rate")).toDouble()));
        track.setRotation(entryInt32(entries, QStringLiteral("rotate")));
        videoTracks.append(track);
    }
    QList<VAssetAudioTrack> audioTracks;
    for (const MEMetaDictionary &entries : extractor->audioMetas()) {
        VAssetAudioTrack track;
        track.setCodecId(entryInt32(entries, QStringLiteral("audio_codec_id")));
        track.setCodecName(entryText(entries, QStringLiteral("audio_codec_name")));
        track.setBitrate(entryAmount(entries, QStringLiteral("audio_bit_rate")));
        track.setSampleRate(entryAmount(entries, QStringLiteral("audio_sample_rate")));
        track.setChannels(entryCount(entries, QStringLiteral("audio_channels")));
        audioTracks.append(track);
    }
    // As in the URL-asset step, only a non-empty list replaces the earlier one, and it replaces it
    // whole.
    if (!videoTracks.isEmpty()) {
        asset.setVideoTracks(videoTracks);
    }
    if (!audioTracks.isEmpty()) {
        asset.setAudioTracks(audioTracks);
    }
}

void VAssetParserMgr::doParseMetaDataFromNSFileManagerBySys(VAssetMetadata &asset) {
    if (!asset.url()) {
        return;
    }
    // The URL's path is read as a file path; when no such file exists, the step does nothing.
    const QFileInfo info(asset.url()->path());
    if (!info.exists()) {
        return;
    }
    // Overwrites any size that earlier steps gave, the photo library's or the estimate.
    asset.setSize(info.size() > 0 ? quint64(info.size()) : 0);
    // Where the file system keeps no birth time, the oldest time it does keep.
    const QDateTime born = info.birthTime();
    asset.setCreateAt(born.isValid() ? born : info.lastModified());
}

QImage VAssetParserMgr::parseThumbnailWithSize(const QSizeF &size, const QString &identifier) {
    // The music-library item comes first. A null image from it falls through to the URL route only
    // when the identifier also holds "://".
    const qint64 persistentID = NLString::longLongValue(identifier);
    if (persistentID != 0) {
        QImage image = parseThumbnailBySysWithSize(size, persistentID);
        if (!image.isNull()) {
            return image;
        }
    }
    // The system generator goes first, then the extractor; an identifier that is neither a number
    // nor a URL gives a null image.
    if (identifier.contains(QStringLiteral("://"))) {
        const QUrl url(identifier);
        QImage image = parseThumbnailBySysWithSize(size, url);
        if (image.isNull()) {
            image = parseThumbnailByVitWithSize(size, url);
        }
        return image;
    }
    return {};
}

QImage VAssetParserMgr::parseThumbnailBySysWithSize(const QSizeF &size, qint64 persistentID) {
    const auto item = NLUtility::getMPMediaItemFromPersistentID(persistentID);
    // No item, or an item without an asset URL, gives a null image.
    const QUrl url = item ? item->assetURL() : QUrl();
    return url.isEmpty() ? QImage() : parseThumbnailBySysWithSize(size, url);
}

QImage VAssetParserMgr::parseThumbnailBySysWithSize(const QSizeF &size, const QUrl &url) {
    const auto generator =
        AssetImageGenerator::assetImageGeneratorWithAsset(MediaLibraryURL::URLAssetWithURL(url));
    if (!generator) {
        return {};
    }
    const QSizeF limit = knownSize(size);
    // The frame is turned the way the track's transform says it is meant to be shown.
    generator->setAppliesPreferredTrackTransform(true);
    generator->setMaximumSize(CGSize{limit.width(), limit.height()});
    auto answer = std::make_shared<Answer<CGImageRef>>();
    // Asks for one time, CMTimeMake(10, 1), which is 10 seconds. Only a Succeeded result counts;
    // any other answer gives null at once, so the wait ends early.
    generator->generateCGImagesAsynchronouslyForTimes(
        {CMTimeMake(10, 1)},
        [answer](CMTime, CGImageRef image, CMTime, AssetImageGeneratorResult result) {
            answer->give(result == AssetImageGeneratorResult::Succeeded ? image : nullptr);
        });
    const CGImageRef image = answer->wait();
    // A null image, a timeout or a side of zero or below each give a null QImage.
    if (!image || image->width <= 0 || image->height <= 0) {
        return {};
    }
    // The QImage wraps the generator's pixel buffer as 32-bit RGB with its row stride, and copy()
    // makes a deep copy so the result no longer points into that buffer.
    return QImage(image->pixels.data(), image->width, image->height, image->bytesPerRow,
                  QImage::Format_RGB32)
        .copy();
}

QImage VAssetParserMgr::parseThumbnailByVitWithSize(const QSizeF &size, const QUrl &url) {
    if (!extractorMayOpen(url)) {
        return {};
    }
    QImage image;
    {
        // The extractor lives only inside this block, so the process-wide FFmpeg lock is released
        // before resizing.
        const auto extractor = MEExtractor::initWithURL(url);
        if (!extractor) {
            return {};
        }
        image = extractor->extractImageAtTime(-1.0);
    }
    return image.isNull() ? QImage() : NLImage::resizeFitToSize(image, knownSize(size));
}

// Returns a copy, so callers change the record only by setting the list back. After this call the
// optional is present.
QList<VAssetVideoTrack> VAssetParserMgr::videoTracksForAsset(VAssetMetadata &asset) {
    if (!asset.videoTracks()) {
        asset.setVideoTracks(QList<VAssetVideoTrack>());
    }
    return *asset.videoTracks();
}

QList<VAssetAudioTrack> VAssetParserMgr::audioTracksForAsset(VAssetMetadata &asset) {
    if (!asset.audioTracks()) {
        asset.setAudioTracks(QList<VAssetAudioTrack>());
    }
    return *asset.audioTracks();
}

// For example, a record with no list ends with a list holding one default track, and that default
// track is returned.
VAssetVideoTrack VAssetParserMgr::firstVideoTrackForAsset(VAssetMetadata &asset) {
    QList<VAssetVideoTrack> tracks = videoTracksForAsset(asset);
    if (tracks.isEmpty()) {
        tracks.append(VAssetVideoTrack());
        asset.setVideoTracks(tracks);
    }
    return tracks.first();
}

VAssetAudioTrack VAssetParserMgr::firstAudioTrackForAsset(VAssetMetadata &asset) {
    QList<VAssetAudioTrack> tracks = audioTracksForAsset(asset);
    if (tracks.isEmpty()) {
        tracks.append(VAssetAudioTrack());
        asset.setAudioTracks(tracks);
    }
    return tracks.first();
}

int32_t VAssetParserMgr::parseCodecIDFromCMFormatDescriptions(
    const std::vector<CMFormatDescription> &descriptions) {
    FourCharCode code = 0;
    // Subtypes [0, X, Y] give the mapping of X; all-zero subtypes or no descriptions pass 0 to the
    // mapping.
    for (const CMFormatDescription &description : descriptions) {
        if (description.mediaSubType != 0) {
            code = description.mediaSubType;
            break;
        }
    }
    return FMAppleFFmpegMap::A2FCodecID(code);
}

std::optional<AudioStreamBasicDescription>
VAssetParserMgr::parseAudioFormatDescriptionFromCMVideoFormatDescriptions(
    const std::vector<CMFormatDescription> &descriptions) {
    // Returns the first description whose optional sound description is set.
    for (const CMFormatDescription &description : descriptions) {
        if (description.audioStreamBasicDescription) {
            return description.audioStreamBasicDescription;
        }
    }
    return std::nullopt;
}
