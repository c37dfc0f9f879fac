#include "platform/media/MediaAsset.h"

#include <algorithm>
#include <limits>

#include "platform/media/FFmpegOwners.h"

std::vector<AssetTrack> MediaAsset::tracksWithMediaType(const std::string &mediaType) const {
    std::vector<AssetTrack> result;
    std::copy_if(tracks_.begin(), tracks_.end(), std::back_inserter(result),
                 [&](const AssetTrack &track) { return track.mediaType == mediaType; });
    return result;
}

bool MediaAsset::hasTrackWithMediaType(const std::string &mediaType) const {
    return std::any_of(tracks_.begin(), tracks_.end(),
                       [&](const AssetTrack &track) { return track.mediaType == mediaType; });
}

std::shared_ptr<URLAsset> URLAsset::URLAssetWithPath(const std::string &path) {
    if (path.empty()) {
        return nullptr;
    }
    int error = 0;
    media::InputFormatPtr input = media::openInput(path, &error);
    if (!input) {
        return nullptr;
    }
    auto asset = std::shared_ptr<URLAsset>(new URLAsset());
    asset->path_ = path;
    const AVDictionaryEntry *tag = nullptr;
    while ((tag = av_dict_get(input->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        asset->metadata_.emplace_back(tag->key, tag->value);
    }

    const double containerSeconds =
        input->duration > 0 ? static_cast<double>(input->duration) / AV_TIME_BASE : 0;
    double longest = 0;
    int32_t scale = 0;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream *stream = input->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        if ((type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) ||
            (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            continue;
        }
        AssetTrack track;
        track.trackID = static_cast<int>(asset->tracks_.size()) + 1;
        track.mediaType = type == AVMEDIA_TYPE_VIDEO ? kMediaTypeVideo : kMediaTypeAudio;
        track.path = path;
        track.streamIndex = static_cast<int>(i);
        track.codecID = stream->codecpar->codec_id;
        // The asset's time line is the streams' own: time zero is the streams' zero.
        track.sourceStart = 0;
        if (stream->duration > 0) {
            const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
            track.duration =
                std::max<int64_t>(0, start + stream->duration) * av_q2d(stream->time_base);
        } else {
            track.duration = containerSeconds;
        }
        if (track.duration >= longest) {
            longest = track.duration;
            // A stream's own units where they are whole fractions of a second, else microseconds.
            scale = stream->time_base.num == 1 &&
                            stream->time_base.den <= std::numeric_limits<int32_t>::max()
                        ? stream->time_base.den
                        : 1000000;
        }
        asset->tracks_.push_back(std::move(track));
    }
    asset->duration_ = CMTimeMakeWithSeconds(longest, scale > 0 ? scale : 1000000);
    return asset;
}
