/*
 * Builds a URL asset from a media file. The file is opened through MediaInput and its container
 * metadata is copied. Each audio or video stream that is not an attached cover picture becomes a
 * track with its length, picture size, frame rate, display transform, byte count, data rate and
 * format description. The asset's duration is the longest track's length, at a time scale taken
 * from that track's stream. The MediaInput is closed before URLAssetWithPath returns, so the asset
 * holds copied facts plus each track's path and stream index.
 */
#include "platform/media/MediaAsset.h"

#include <algorithm>
#include <limits>

#include "platform/media/FFmpegOwners.h"
#include "platform/media/MediaInput.h"

extern "C" {
#include <libavutil/display.h>
}

namespace {

// A rate as a number of frames per second; 0 when it is not a positive, finite one.
float positiveRate(AVRational rate) {
    // Rejects 0/0, which is how an unknown rate looks, and negative rates. For example 30000/1001
    // passes and gives about 29.97.
    if (rate.num <= 0 || rate.den <= 0) {
        return 0;
    }
    return static_cast<float>(av_q2d(rate));
}

// Sums the sizes in the demuxer's sample index, skipping entries without a positive size. An empty
// index gives 0, which leaves the data rate to the header's bit rate alone.
int64_t indexedBytes(AVStream *stream) {
    int64_t total = 0;
    const int count = avformat_index_get_entries_count(stream);
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry *entry = avformat_index_get_entry(stream, i);
        if (entry != nullptr && entry->size > 0) {
            total += entry->size;
        }
    }
    return total;
}

// The stream's display matrix (16.16 fixed point for a, b, c, d, tx, ty), the identity when it
// has none.
AffineTransform preferredTransform(const AVStream *stream) {
    size_t size = 0;
    const auto *matrix = reinterpret_cast<const int32_t *>(
        av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
    // A side-data block shorter than nine entries is not a full 3x3 matrix, so it is ignored.
    if (matrix == nullptr || size < 9 * sizeof(int32_t)) {
        return AffineTransform::identity();
    }
    constexpr double kOne = 65536.0;
    AffineTransform transform;
    // The matrix is stored row by row, and only entries 0, 1, 3, 4, 6 and 7 are 16.16 values; the
    // third column (2, 5, 8) is skipped. A raw 65536 becomes 1.0 and -65536 becomes -1.0.
    transform.a = matrix[0] / kOne;
    transform.b = matrix[1] / kOne;
    transform.c = matrix[3] / kOne;
    transform.d = matrix[4] / kOne;
    transform.tx = matrix[6] / kOne;
    transform.ty = matrix[7] / kOne;
    return transform;
}

// Frames in every packet of codecs whose packets are all alike, for headers that leave it out.
uint32_t fixedFramesPerPacket(AVCodecID codec) {
    // Returning 0 leaves mFramesPerPacket at 0, meaning unknown.
    switch (codec) {
        case AV_CODEC_ID_AAC:
            return 1024;
        case AV_CODEC_ID_AC3:
            return 1536;
        case AV_CODEC_ID_MP1:
            return 384;
        case AV_CODEC_ID_MP2:
            return 1152;
        default:
            return 0;
    }
}

CMFormatDescription formatDescription(const AVCodecParameters *codec) {
    CMFormatDescription description;
    description.mediaSubType = fourCharCodeForCodecID(codec->codec_id);
    // Video and any other type keep just the subtype; the optional sound layout stays empty.
    if (codec->codec_type != AVMEDIA_TYPE_AUDIO) {
        return description;
    }
    AudioStreamBasicDescription sound;
    sound.mSampleRate = codec->sample_rate > 0 ? codec->sample_rate : 0;
    sound.mFormatID = description.mediaSubType;
    sound.mChannelsPerFrame = codec->ch_layout.nb_channels > 0 ? codec->ch_layout.nb_channels : 0;
    const int bits = av_get_bits_per_sample(codec->codec_id);
    // The bits test excludes PCM variants for which FFmpeg reports no fixed sample size. Example:
    // 16-bit stereo gives 2 * 16 / 8 = 4 bytes per frame and per packet.
    if (description.mediaSubType == fourCharCode("lpcm") && bits > 0) {
        // Linear PCM: every frame is a packet of its own.
        sound.mBitsPerChannel = static_cast<uint32_t>(bits);
        sound.mBytesPerFrame = sound.mChannelsPerFrame * static_cast<uint32_t>(bits) / 8;
        sound.mBytesPerPacket = sound.mBytesPerFrame;
        sound.mFramesPerPacket = 1;
    } else {
        // Compressed sound takes the header's values where they are positive. The frame count
        // falls back to the fixed-size table.
        sound.mBitsPerChannel =
            codec->bits_per_raw_sample > 0 ? static_cast<uint32_t>(codec->bits_per_raw_sample) : 0;
        sound.mFramesPerPacket = codec->frame_size > 0 ? static_cast<uint32_t>(codec->frame_size)
                                                       : fixedFramesPerPacket(codec->codec_id);
    }
    description.audioStreamBasicDescription = sound;
    return description;
}

}  // namespace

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
    // An empty path never reaches the file system.
    if (path.empty()) {
        return nullptr;
    }
    int error = 0;
    // opened owns the file and closes it when this function returns, on the early return below as
    // well.
    const std::unique_ptr<MediaInput> opened = MediaInput::open(path, &error);
    if (!opened) {
        return nullptr;
    }
    AVFormatContext *input = opened->context();
    auto asset = std::shared_ptr<URLAsset>(new URLAsset());
    asset->path_ = path;
    const AVDictionaryEntry *tag = nullptr;
    // Walking with an empty key and AV_DICT_IGNORE_SUFFIX visits every entry once, in stored
    // order, because every key has the empty prefix.
    while ((tag = av_dict_get(input->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        asset->metadata_.emplace_back(tag->key, tag->value);
    }

    // The container duration is in AV_TIME_BASE units (microseconds). It serves streams that state
    // no length of their own.
    const double containerSeconds =
        input->duration > 0 ? static_cast<double>(input->duration) / AV_TIME_BASE : 0;
    double longest = 0;
    int32_t scale = 0;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream *stream = input->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        // Skipped streams take no track id, so ids run 1, 2, 3 over the kept streams while
        // streamIndex keeps the file's own numbering.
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
            // The length counts from stream time zero, so the start offset is added. Time base
            // 1/90000, start 9000 and duration 900000 give (9000 + 900000) / 90000 = 10.1 s. A
            // negative sum is clamped to 0.
            const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
            track.duration =
                std::max<int64_t>(0, start + stream->duration) * av_q2d(stream->time_base);
        } else {
            track.duration = containerSeconds;
        }
        const AVCodecParameters *codec = stream->codecpar;
        if (type == AVMEDIA_TYPE_VIDEO) {
            track.naturalWidth = codec->width > 0 ? codec->width : 0;
            track.naturalHeight = codec->height > 0 ? codec->height : 0;
            track.nominalFrameRate = positiveRate(stream->avg_frame_rate);
            track.preferredTransform = preferredTransform(stream);
        }
        track.totalSampleDataLength = indexedBytes(stream);
        // Fallback example: 1,000,000 indexed bytes over 8 s give 1,000,000 * 8 / 8 = 1,000,000
        // bits per second.
        if (codec->bit_rate > 0) {
            track.estimatedDataRate = static_cast<float>(codec->bit_rate);
        } else if (track.totalSampleDataLength > 0 && track.duration > 0) {
            track.estimatedDataRate =
                static_cast<float>(double(track.totalSampleDataLength) * 8 / track.duration);
        }
        track.formatDescriptions.push_back(formatDescription(codec));
        // The >= test lets a later track of equal length choose the scale. Time base 1/44100 gives
        // scale 44100; 1001/30000 is not a whole fraction, so microseconds are used.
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
    // With no tracks, scale stays 0 and the duration is 0 at 1000000.
    asset->duration_ = CMTimeMakeWithSeconds(longest, scale > 0 ? scale : 1000000);
    return asset;
}
