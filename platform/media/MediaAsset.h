#pragma once

// Media items as the export sees them. A URL asset is a file that libavformat opens; a
// composition lays chosen ranges of tracks of URL assets from time zero. Both answer their
// tracks and their duration; an export session reads either.
//
// Threads: an asset is read-only once made, so any thread may read it. Making a URL asset
// opens the file on the calling thread and closes it again before returning; a file that is not
// a plain file, or that takes longer than MediaInput's bound to read, makes no asset.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/media/FormatDescription.h"
#include "platform/media/MediaTimeRange.h"
#include "platform/video/TurnContext.h"

// Media-type texts of tracks.
inline constexpr const char *kMediaTypeVideo = "vide";
inline constexpr const char *kMediaTypeAudio = "soun";

// One track: where its media lives (a stream of a file) and which part of that stream it shows,
// from time zero of its asset.
struct AssetTrack {
    int trackID = 0;
    std::string mediaType;  // kMediaTypeVideo or kMediaTypeAudio
    std::string path;       // the file holding the stream
    int streamIndex = 0;
    double sourceStart = 0;  // seconds into the stream where the track's time zero lies
    double duration = 0;     // seconds
    int codecID = 0;         // the stream's FFmpeg codec id

    // Facts as the file states them; 0 where it does not.
    double naturalWidth = 0;  // pixels, before the preferred transform
    double naturalHeight = 0;
    float nominalFrameRate = 0;          // frames per second
    float estimatedDataRate = 0;         // bits per second
    int64_t totalSampleDataLength = 0;   // bytes, as far as the file's sample index tells
    AffineTransform preferredTransform;  // a quarter turn clockwise: a 0, b 1, c -1, d 0
    std::vector<CMFormatDescription> formatDescriptions;
};

class MediaAsset {
public:
    virtual ~MediaAsset() = default;

    const std::vector<AssetTrack> &tracks() const { return tracks_; }
    std::vector<AssetTrack> tracksWithMediaType(const std::string &mediaType) const;
    bool hasTrackWithMediaType(const std::string &mediaType) const;
    // The longest track's length, at the asset's natural time scale.
    CMTime duration() const { return duration_; }

protected:
    std::vector<AssetTrack> tracks_;
    CMTime duration_;
};

class URLAsset : public MediaAsset {
public:
    // Opens the file with libavformat; null when it does not open. Its audio and video streams
    // become its tracks (cover pictures are not tracks).
    static std::shared_ptr<URLAsset> URLAssetWithPath(const std::string &path);

    const std::string &path() const { return path_; }
    // The container's metadata tags in their order, keys as the container names them
    // ("title", "TITLE-fre", "artist").
    const std::vector<std::pair<std::string, std::string>> &metadata() const { return metadata_; }

private:
    std::string path_;
    std::vector<std::pair<std::string, std::string>> metadata_;
};
