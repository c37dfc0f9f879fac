#include "platform/media/AssetImageGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/dispatch/Dispatch.h"
#include "platform/media/FFmpegOwners.h"
#include "platform/media/MediaInput.h"
#include "platform/media/ScalerColours.h"

namespace {

// The transform as a quarter turn or mirror in whole pixels; false for any other transform.
struct PixelTurn {
    int a = 1, b = 0, c = 0, d = 1;
    bool swapsSides() const { return a == 0; }
};

bool pixelTurn(const AffineTransform &t, PixelTurn *turn) {
    auto unit = [](double value, int *out) {
        if (!std::isfinite(value)) {
            return false;
        }
        const double rounded = std::round(value);
        if (std::fabs(value - rounded) > 1e-3 || std::fabs(rounded) > 1) {
            return false;
        }
        *out = static_cast<int>(rounded);
        return true;
    };
    PixelTurn result;
    if (!unit(t.a, &result.a) || !unit(t.b, &result.b) || !unit(t.c, &result.c) ||
        !unit(t.d, &result.d)) {
        return false;
    }
    const bool straight = result.a != 0 && result.d != 0 && result.b == 0 && result.c == 0;
    const bool across = result.a == 0 && result.d == 0 && result.b != 0 && result.c != 0;
    if (!straight && !across) {
        return false;
    }
    *turn = result;
    return true;
}

// The side fitted to a limit; a limit that is not a positive number leaves it free.
double limitScale(double side, double limit) {
    return std::isfinite(limit) && limit > 0 ? limit / side : 1.0;
}

std::shared_ptr<CGImage> turned(const CGImage &source, const PixelTurn &turn) {
    auto image = std::make_shared<CGImage>();
    image->width = turn.swapsSides() ? source.height : source.width;
    image->height = turn.swapsSides() ? source.width : source.height;
    image->bytesPerRow = image->width * 4;
    image->pixels.resize(size_t(image->bytesPerRow) * image->height);
    const int w = source.width;
    const int h = source.height;
    // Where the source's pixel (x, y) lands, shifted so the picture starts at (0, 0).
    const int minU = std::min(0, turn.a * (w - 1)) + std::min(0, turn.c * (h - 1));
    const int minV = std::min(0, turn.b * (w - 1)) + std::min(0, turn.d * (h - 1));
    for (int y = 0; y < h; ++y) {
        const uint8_t *row = source.pixels.data() + size_t(source.bytesPerRow) * y;
        for (int x = 0; x < w; ++x) {
            const int u = turn.a * x + turn.c * y - minU;
            const int v = turn.b * x + turn.d * y - minV;
            std::memcpy(image->pixels.data() + size_t(image->bytesPerRow) * v + size_t(u) * 4,
                        row + size_t(x) * 4, 4);
        }
    }
    return image;
}

// Decodes the first picture of the stream from where the input stands; null when none comes.
media::FramePtr firstPicture(AVFormatContext *format, int streamIndex, AVCodecContext *decoder) {
    media::PacketPtr packet(av_packet_alloc());
    media::FramePtr frame(av_frame_alloc());
    if (!packet || !frame) {
        return nullptr;
    }
    bool flushed = false;
    while (!flushed) {
        int ret = av_read_frame(format, packet.get());
        if (ret < 0) {
            // The end (or a read that gave up): what the decoder still holds.
            avcodec_send_packet(decoder, nullptr);
            flushed = true;
        } else {
            const bool ours = packet->stream_index == streamIndex;
            if (ours) {
                ret = avcodec_send_packet(decoder, packet.get());
            }
            av_packet_unref(packet.get());
            if (!ours || (ret < 0 && ret != AVERROR(EAGAIN))) {
                continue;
            }
        }
        if (avcodec_receive_frame(decoder, frame.get()) == 0) {
            return frame;
        }
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<AssetImageGenerator> AssetImageGenerator::assetImageGeneratorWithAsset(
    std::shared_ptr<URLAsset> asset) {
    if (!asset) {
        return nullptr;
    }
    return std::shared_ptr<AssetImageGenerator>(new AssetImageGenerator(std::move(asset)));
}

void AssetImageGenerator::generateCGImagesAsynchronouslyForTimes(std::vector<CMTime> times,
                                                                 CompletionHandler handler) {
    // A queue per request: the request holds it, so its thread ends (and is joined) when the
    // request is done, whoever still holds the generator.
    auto queue = DispatchQueue::createSerial("pivora.imagegen");
    auto generator = std::shared_ptr<const AssetImageGenerator>(new AssetImageGenerator(*this));
    queue->async([queue, generator, times = std::move(times), handler = std::move(handler)] {
        for (const CMTime &time : times) {
            CMTime actual;
            CGImageRef image = generator->copyCGImageAtTime(time, &actual);
            if (handler) {
                handler(time, image, image ? actual : CMTime{},
                        image ? AssetImageGeneratorResult::Succeeded
                              : AssetImageGeneratorResult::Failed);
            }
        }
    });
}

CGImageRef AssetImageGenerator::copyCGImageAtTime(CMTime time, CMTime *actualTime) const {
    if (actualTime != nullptr) {
        *actualTime = CMTime{};
    }
    const std::vector<AssetTrack> videoTracks = asset_->tracksWithMediaType(kMediaTypeVideo);
    if (videoTracks.empty() || !CMTimeIsValid(time)) {
        return nullptr;
    }
    const AssetTrack &track = videoTracks.front();
    int error = 0;
    const std::unique_ptr<MediaInput> input = MediaInput::open(track.path, &error);
    if (!input || track.streamIndex < 0 ||
        static_cast<unsigned>(track.streamIndex) >= input->context()->nb_streams) {
        return nullptr;
    }
    AVFormatContext *format = input->context();
    AVStream *stream = format->streams[track.streamIndex];
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr) {
        return nullptr;
    }
    media::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) {
        return nullptr;
    }
    // One picture: no decoding threads to start and no frames held back for them.
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        return nullptr;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        format->streams[i]->discard =
            static_cast<int>(i) == track.streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }

    // The key frame at or before the time, in the stream's units from its first time stamp.
    const double requested = CMTimeGetSeconds(time);
    const double seconds = std::isfinite(requested) ? std::clamp(requested, 0.0, 1e9) : 0.0;
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const int64_t target = start + av_rescale_q(static_cast<int64_t>(seconds * AV_TIME_BASE),
                                                AV_TIME_BASE_Q, stream->time_base);
    if (av_seek_frame(format, track.streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0) {
        // No index to seek by: the first picture.
        av_seek_frame(format, track.streamIndex, start, AVSEEK_FLAG_BACKWARD);
    }
    const media::FramePtr frame = firstPicture(format, track.streamIndex, decoder.get());
    if (!frame || frame->width <= 0 || frame->height <= 0) {
        return nullptr;
    }

    PixelTurn turn;
    if (!appliesPreferredTrackTransform_ || !pixelTurn(track.preferredTransform, &turn)) {
        turn = PixelTurn{};
    }
    // Fitted in the turned picture's sides, never enlarged.
    const double shownWidth = turn.swapsSides() ? frame->height : frame->width;
    const double shownHeight = turn.swapsSides() ? frame->width : frame->height;
    const double scale = std::min({1.0, limitScale(shownWidth, maximumSize_.width),
                                   limitScale(shownHeight, maximumSize_.height)});
    const int fittedWidth = std::max(1, static_cast<int>(std::lround(shownWidth * scale)));
    const int fittedHeight = std::max(1, static_cast<int>(std::lround(shownHeight * scale)));
    CGImage scaled;
    scaled.width = turn.swapsSides() ? fittedHeight : fittedWidth;
    scaled.height = turn.swapsSides() ? fittedWidth : fittedHeight;
    // swscale's row converters work in blocks of pixels: with rows of exactly the width they
    // leave the last pixels of a row unwritten or write past the buffer's end.
    scaled.bytesPerRow = FFALIGN(scaled.width * 4, 64);
    scaled.pixels.resize(size_t(scaled.bytesPerRow) * scaled.height);
    const media::SwsPtr sws(sws_getContext(
        frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), scaled.width,
        scaled.height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws || media::setScalerColours(sws.get(), frame.get(), AVCOL_RANGE_JPEG) < 0) {
        return nullptr;
    }
    uint8_t *planes[4] = {scaled.pixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {scaled.bytesPerRow, 0, 0, 0};
    if (sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) <=
        0) {
        return nullptr;
    }
    if (actualTime != nullptr) {
        const int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE
                                ? frame->best_effort_timestamp - start
                                : 0;
        *actualTime = CMTimeMake(
            av_rescale_q(std::max<int64_t>(pts, 0), stream->time_base, AVRational{1, 1000000}),
            1000000);
    }
    if (turn.a == 1 && turn.d == 1) {
        return std::make_shared<CGImage>(std::move(scaled));
    }
    return turned(scaled, turn);
}
