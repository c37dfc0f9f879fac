/*
 * Builds a composition by hand. addMutableTrackWithMediaType appends empty tracks with ids
 * counting from 1. insertTimeRange overwrites one of them with a copy of a source track trimmed to
 * a range. The composition's duration is then recomputed as the longest track at a scale of 600.
 */
#include "platform/media/MediaComposition.h"

#include <algorithm>

#include "platform/foundation/ErrorKeys.h"

namespace {

ErrorPtr insertionError(const std::string &message) {
    return Error::make("MediaComposition", -1, {{kErrorLocalizedDescriptionKey, message}});
}

}  // namespace

std::shared_ptr<MediaComposition> MediaComposition::composition() {
    return std::shared_ptr<MediaComposition>(new MediaComposition());
}

int MediaComposition::addMutableTrackWithMediaType(const std::string &mediaType) {
    AssetTrack track;
    // Ids follow the number of tracks so far: the third track added gets 3.
    track.trackID = static_cast<int>(tracks_.size()) + 1;
    track.mediaType = mediaType;
    track.streamIndex = -1;  // empty until something is inserted
    tracks_.push_back(std::move(track));
    return tracks_.back().trackID;
}

bool MediaComposition::insertTimeRange(int trackID, const CMTimeRange &range,
                                       const AssetTrack &sourceTrack, ErrorPtr *error) {
    auto track = std::find_if(tracks_.begin(), tracks_.end(),
                              [&](const AssetTrack &t) { return t.trackID == trackID; });
    std::string problem;
    const double start = CMTimeGetSeconds(range.start);
    const double length = CMTimeGetSeconds(range.duration);
    if (track == tracks_.end()) {
        problem = "No such track in the composition";
    } else if (track->mediaType != sourceTrack.mediaType) {
        problem = "The source track is of another media type";
    } else if (!CMTimeRangeIsValid(range) || start < 0 || length <= 0 ||
               (sourceTrack.duration > 0 && start >= sourceTrack.duration)) {
        problem = "The time range holds no media of the source track";
    }
    if (!problem.empty()) {
        if (error != nullptr) {
            *error = insertionError(problem);
        }
        return false;
    }
    const int id = track->trackID;
    *track = sourceTrack;
    track->trackID = id;
    track->sourceStart = sourceTrack.sourceStart + start;
    // A source that states no length is taken to hold the whole range.
    track->duration =
        sourceTrack.duration > 0 ? std::min(length, sourceTrack.duration - start) : length;
    updateDuration();
    return true;
}

void MediaComposition::updateDuration() {
    double longest = 0;
    for (const AssetTrack &track : tracks_) {
        longest = std::max(longest, track.duration);
    }
    // The scale is 600 units per second, with seconds rounded to the nearest unit.
    duration_ = CMTimeMakeWithSeconds(longest, 600);
}
