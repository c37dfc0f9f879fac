/*
 * Registers the metadata model and answers for its first video or audio track.
 */
#include "media/VAssetMetadata.h"

PIVORA_JSON_MODEL_REGISTER(VAssetMetadata)

namespace {

// Serves both track kinds and returns a copy of the first element.
template <class Track>
std::optional<Track> firstOf(const std::optional<QList<Track>> &tracks) {
    if (!tracks || tracks->isEmpty()) {
        return std::nullopt;
    }
    return tracks->first();
}

}  // namespace

VAssetMetadata::~VAssetMetadata() = default;

std::optional<VAssetVideoTrack> VAssetMetadata::firstVideoTrack() const {
    return firstOf(videoTracks_);
}

std::optional<VAssetAudioTrack> VAssetMetadata::firstAudioTrack() const {
    return firstOf(audioTracks_);
}
