#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/media/MediaAsset.h"

// A composition that an export reads like any asset: tracks added one by one, each showing a
// range of a track of a URL asset from time zero. Made and filled on one thread; read-only
// once handed to an export.
class MediaComposition : public MediaAsset {
public:
    static std::shared_ptr<MediaComposition> composition();

    // Adds an empty track of the media type and returns its id (from 1).
    int addMutableTrackWithMediaType(const std::string &mediaType);

    // Puts the range (in the source asset's time) of the source track into the track at time
    // zero. False with an error for an unknown track, a source of another media type or an
    // invalid or empty range. The track's length becomes the part of the range that the source
    // has.
    bool insertTimeRange(int trackID, const CMTimeRange &range, const AssetTrack &sourceTrack,
                         ErrorPtr *error = nullptr);

private:
    MediaComposition() = default;
    void updateDuration();
};
