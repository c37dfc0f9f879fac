#include "platform/video/AssetWriter.h"

#include <unistd.h>

#include <climits>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}
#include <libyuv/convert.h>
#include <libyuv/scale.h>

#include "platform/dispatch/Dispatch.h"

namespace {

const char *const kErrorDomain = "AssetWriter";
const char *const kMessageKey = "NSLocalizedDescription";

// Frames waiting to be encoded before the input stops taking more: half a second of a
// screen's 30 frames a second. A busy machine's hiccup is absorbed (four frames were not
// enough: 1080p recordings lost a frame every few minutes to it), while one that cannot keep
// up still drops frames rather than piling them up.
constexpr int kMaxQueuedFrames = 15;

// The x264 settings, chosen by measurement (bench/VideoEncoderBench.cpp, 8 cores): "veryfast"
// with four frame threads takes 1920 x 1080 at about 160 frames per second, five times real
// time on half a core's worth of work at 30, with better pictures than the faster presets.
// More threads buy little speed for more delay before a frame reaches the file.
const char *const kX264Preset = "veryfast";
constexpr int kX264Threads = 4;

// The movie's clock: 90 kHz, the usual one for video (finer ones make players warn).
constexpr AVRational kTimeBase = {1, 90000};
constexpr AVRational kNominalFrameRate = {30, 1};

ErrorPtr makeError(int code, const std::string &what) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return Error::make(kErrorDomain, code, {{kMessageKey, what + ": " + text}});
}

int64_t toTicks(CMTime time) {
    return av_rescale(time.value, kTimeBase.den,
                      static_cast<int64_t>(time.timescale) * kTimeBase.num);
}

struct CodecContextDeleter {
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
// Frees the muxer context and closes its file, without a trailer.
struct FormatContextDeleter {
    void operator()(AVFormatContext *context) const {
        if (context->pb) {
            avio_closep(&context->pb);
        }
        avformat_free_context(context);
    }
};

}  // namespace

// Everything the writer, its input, its adaptor and the queued work share. Fields under
// `mutex` may be touched from any thread; the encoder and the muxer only on the writer's
// queue, once startWriting has made them.
struct AssetWriterCore : std::enable_shared_from_this<AssetWriterCore> {
    std::string path;
    std::shared_ptr<DispatchQueue> queue;

    mutable std::mutex mutex;
    AssetWriterStatus status = AssetWriterStatus::Unknown;
    ErrorPtr error;
    bool hasInput = false;
    VideoOutputSettings settings;
    bool realTime = false;
    bool finishing = false;
    int queued = 0;
    int64_t sessionStart = 0;  // times in ticks of kTimeBase
    int64_t lastPts = INT64_MIN;

    std::unique_ptr<AVCodecContext, CodecContextDeleter> codec;
    std::unique_ptr<AVFormatContext, FormatContextDeleter> muxer;
    AVStream *stream = nullptr;
    std::unique_ptr<AVFrame, FrameDeleter> frame;
    std::unique_ptr<AVPacket, PacketDeleter> packet;
    std::vector<uint8_t> unscaled;  // I420 at a source size that differs from the output's
    int64_t encodedPts = INT64_MIN;
    // The spacing of the last two frames: the duration the movie gives its last frame, which
    // would otherwise get none and be dropped by players.
    int64_t frameDuration = av_rescale_q(1, av_inv_q(kNominalFrameRate), kTimeBase);

    bool isReady() const {
        return status == AssetWriterStatus::Writing && !finishing && queued < kMaxQueuedFrames;
    }

    // Under `mutex`. The first failure is the one reported.
    void failLocked(ErrorPtr failure) {
        if (status == AssetWriterStatus::Writing || status == AssetWriterStatus::Unknown) {
            status = AssetWriterStatus::Failed;
            error = std::move(failure);
        }
    }

    int open();
    int encode(const PixelBuffer &picture, int64_t pts);
    int drain();
    int complete();
    void closeFiles();
    void deleteFile() { ::unlink(path.c_str()); }
};

int AssetWriterCore::open() {
    const VideoCompressionProperties &properties = settings.compressionProperties;
    // 4:2:0 needs even sides (and x264 leaks when it finds out itself).
    if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 != 0 ||
        settings.height % 2 != 0) {
        return AVERROR(EINVAL);
    }
    const AVCodec *x264 = avcodec_find_encoder_by_name("libx264");
    if (!x264) {
        return AVERROR_ENCODER_NOT_FOUND;
    }
    codec.reset(avcodec_alloc_context3(x264));
    frame.reset(av_frame_alloc());
    packet.reset(av_packet_alloc());
    if (!codec || !frame || !packet) {
        return AVERROR(ENOMEM);
    }
    codec->width = settings.width;
    codec->height = settings.height;
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    codec->time_base = kTimeBase;
    // x264 sizes frames for the bit rate by the frame rate, which nobody tells the writer;
    // without it the rate falls well short of the target at a screen's usual rate.
    codec->framerate = kNominalFrameRate;
    codec->bit_rate = properties.averageBitRate;
    codec->level = 41;  // the one profile level there is: Main 4.1
    // What ARGBToI420 makes of a desktop's sRGB pixels: the BT.601 matrix in video range, over
    // sRGB's own primaries and transfer. Said in the stream's VUI (and so in the movie's colour
    // box), since players take an HD picture that says nothing for BT.709.
    codec->colorspace = AVCOL_SPC_SMPTE170M;
    codec->color_range = AVCOL_RANGE_MPEG;
    codec->color_primaries = AVCOL_PRI_BT709;
    codec->color_trc = AVCOL_TRC_IEC61966_2_1;
    codec->thread_count = kX264Threads;
    codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // the movie keeps SPS and PPS in its avcC
    if (properties.allowFrameReordering == false) {
        codec->max_b_frames = 0;
    }
    if (properties.maxKeyFrameInterval) {
        codec->gop_size = *properties.maxKeyFrameInterval;
    }
    int ret = 0;
    if ((ret = av_opt_set(codec->priv_data, "preset", kX264Preset, 0)) < 0 ||
        (ret = av_opt_set(codec->priv_data, "profile", "main", 0)) < 0) {
        return ret;
    }
    if (realTime) {
        // Frames reach the file a few frames after they come instead of a lookahead later
        // (macroblock-tree rate control needs that lookahead).
        if ((ret = av_opt_set_int(codec->priv_data, "rc-lookahead", 0, 0)) < 0 ||
            (ret = av_opt_set_int(codec->priv_data, "mbtree", 0, 0)) < 0 ||
            (ret = av_opt_set(codec->priv_data, "x264-params", "sync-lookahead=0", 0)) < 0) {
            return ret;
        }
    }
    if ((ret = avcodec_open2(codec.get(), x264, nullptr)) < 0) {
        return ret;
    }

    frame->format = codec->pix_fmt;
    frame->width = codec->width;
    frame->height = codec->height;
    if ((ret = av_frame_get_buffer(frame.get(), 0)) < 0) {
        return ret;
    }

    AVFormatContext *context = nullptr;
    if ((ret = avformat_alloc_output_context2(&context, nullptr, "mov", path.c_str())) < 0) {
        return ret;
    }
    muxer.reset(context);
    stream = avformat_new_stream(context, nullptr);
    if (!stream) {
        return AVERROR(ENOMEM);
    }
    stream->time_base = codec->time_base;
    if ((ret = avcodec_parameters_from_context(stream->codecpar, codec.get())) < 0 ||
        (ret = avio_open(&context->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0 ||
        (ret = avformat_write_header(context, nullptr)) < 0) {
        return ret;
    }
    avio_flush(context->pb);
    return 0;
}

int AssetWriterCore::encode(const PixelBuffer &picture, int64_t pts) {
    int ret = av_frame_make_writable(frame.get());
    if (ret < 0) {
        return ret;
    }
    const int width = picture.width();
    const int height = picture.height();
    const int stride = static_cast<int>(picture.bytesPerRow());
    uint8_t *const *planes = frame->data;
    const int *strides = frame->linesize;
    if (width == codec->width && height == codec->height) {
        ret = libyuv::ARGBToI420(picture.baseAddress(), stride, planes[0], strides[0], planes[1],
                                 strides[1], planes[2], strides[2], width, height);
    } else {
        // To 4:2:0 at the source size first: scaling the planes moves less than scaling BGRA.
        const int chromaWidth = (width + 1) / 2;
        const int chromaHeight = (height + 1) / 2;
        const size_t lumaSize = static_cast<size_t>(width) * height;
        const size_t chromaSize = static_cast<size_t>(chromaWidth) * chromaHeight;
        unscaled.resize(lumaSize + 2 * chromaSize);
        uint8_t *y = unscaled.data();
        uint8_t *u = y + lumaSize;
        uint8_t *v = u + chromaSize;
        ret = libyuv::ARGBToI420(picture.baseAddress(), stride, y, width, u, chromaWidth, v,
                                 chromaWidth, width, height);
        if (ret == 0) {
            ret =
                libyuv::I420Scale(y, width, u, chromaWidth, v, chromaWidth, width, height,
                                  planes[0], strides[0], planes[1], strides[1], planes[2],
                                  strides[2], codec->width, codec->height, libyuv::kFilterBilinear);
        }
    }
    if (ret != 0) {
        return AVERROR(EINVAL);
    }
    frame->pts = pts - sessionStart;
    if (encodedPts != INT64_MIN) {
        frameDuration = frame->pts - encodedPts;
    }
    encodedPts = frame->pts;
    if ((ret = avcodec_send_frame(codec.get(), frame.get())) < 0) {
        return ret;
    }
    return drain();
}

// Writes every packet the encoder has ready, each pushed to the file at once so a reader
// following the file sees it.
int AssetWriterCore::drain() {
    for (;;) {
        int ret = avcodec_receive_packet(codec.get(), packet.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
            return 0;
        }
        if (ret < 0) {
            return ret;
        }
        if (packet->duration <= 0) {
            packet->duration = frameDuration;
        }
        av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        ret = av_write_frame(muxer.get(), packet.get());
        av_packet_unref(packet.get());
        if (ret < 0) {
            return ret;
        }
        avio_flush(muxer->pb);
        if ((ret = muxer->pb->error) < 0) {
            return ret;
        }
    }
}

int AssetWriterCore::complete() {
    int ret = avcodec_send_frame(codec.get(), nullptr);
    if (ret < 0 || (ret = drain()) < 0 || (ret = av_write_trailer(muxer.get())) < 0) {
        return ret;
    }
    avio_flush(muxer->pb);
    ret = muxer->pb->error;
    const int closed = avio_closep(&muxer->pb);
    return ret < 0 ? ret : closed;
}

void AssetWriterCore::closeFiles() {
    muxer.reset();
    codec.reset();
    stream = nullptr;
}

// ---- AssetWriterInput ----

std::shared_ptr<AssetWriterInput> AssetWriterInput::assetWriterInputWithOutputSettings(
    const VideoOutputSettings &outputSettings) {
    return std::shared_ptr<AssetWriterInput>(new AssetWriterInput(outputSettings));
}

void AssetWriterInput::setExpectsMediaDataInRealTime(bool realTime) {
    realTime_ = realTime;
    if (core_) {
        std::lock_guard lock(core_->mutex);
        if (core_->status == AssetWriterStatus::Unknown) {
            core_->realTime = realTime;
        }
    }
}

bool AssetWriterInput::isReadyForMoreMediaData() const {
    if (!core_) {
        return false;
    }
    std::lock_guard lock(core_->mutex);
    return core_->isReady();
}

// ---- AssetWriterInputPixelBufferAdaptor ----

std::shared_ptr<AssetWriterInputPixelBufferAdaptor>
AssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(
    std::shared_ptr<AssetWriterInput> input, const SourcePixelBufferAttributes &attributes) {
    if (!input || attributes.pixelFormatType != SourcePixelBufferAttributes{}.pixelFormatType) {
        return nullptr;
    }
    return std::shared_ptr<AssetWriterInputPixelBufferAdaptor>(
        new AssetWriterInputPixelBufferAdaptor(std::move(input)));
}

bool AssetWriterInputPixelBufferAdaptor::appendPixelBuffer(const PixelBufferRef &pixelBuffer,
                                                           CMTime presentationTime) {
    const std::shared_ptr<AssetWriterCore> &core = input_->core_;
    if (!core || !pixelBuffer || !CMTimeIsValid(presentationTime)) {
        return false;
    }
    const int64_t pts = toTicks(presentationTime);
    {
        std::lock_guard lock(core->mutex);
        // Times must rise: the movie cannot hold two frames at one time or out of order.
        if (!core->isReady() || pts < core->sessionStart || pts <= core->lastPts) {
            return false;
        }
        core->lastPts = pts;
        ++core->queued;
    }
    core->queue->async([core, pixelBuffer, pts] {
        {
            std::lock_guard lock(core->mutex);
            if (core->status != AssetWriterStatus::Writing) {
                --core->queued;
                return;  // cancelled or failed meanwhile: dropped
            }
        }
        const int ret = core->encode(*pixelBuffer, pts);
        if (ret < 0) {
            core->closeFiles();
        }
        std::lock_guard lock(core->mutex);
        --core->queued;
        if (ret < 0) {
            core->failLocked(makeError(ret, "cannot encode the frame"));
        }
    });
    return true;
}

// ---- AssetWriter ----

std::shared_ptr<AssetWriter> AssetWriter::assetWriterWithURL(const Url &outputURL,
                                                             AssetFileType /*fileType*/,
                                                             ErrorPtr *error) {
    if (!outputURL.isFileURL() || outputURL.path().empty()) {
        if (error) {
            *error = makeError(AVERROR(EINVAL), "not a file URL: " + outputURL.absoluteString());
        }
        return nullptr;
    }
    auto core = std::make_shared<AssetWriterCore>();
    core->path = outputURL.path();
    core->queue = DispatchQueue::createSerial("AssetWriter");
    return std::shared_ptr<AssetWriter>(new AssetWriter(outputURL, std::move(core)));
}

AssetWriter::~AssetWriter() = default;

bool AssetWriter::canAddInput(const std::shared_ptr<AssetWriterInput> &input) const {
    std::lock_guard lock(core_->mutex);
    return input && !input->core_ && !core_->hasInput &&
           core_->status == AssetWriterStatus::Unknown;
}

void AssetWriter::addInput(const std::shared_ptr<AssetWriterInput> &input) {
    if (!canAddInput(input)) {
        return;
    }
    std::lock_guard lock(core_->mutex);
    core_->hasInput = true;
    core_->settings = input->settings_;
    core_->realTime = input->realTime_;
    input->core_ = core_;
}

bool AssetWriter::startWriting() {
    {
        std::lock_guard lock(core_->mutex);
        if (core_->status != AssetWriterStatus::Unknown) {
            return false;
        }
        if (!core_->hasInput) {
            core_->failLocked(makeError(AVERROR(EINVAL), "no input to write"));
            return false;
        }
    }
    // Nothing else touches the encoder or the muxer before the status says writing.
    const int ret = core_->open();
    std::unique_lock lock(core_->mutex);
    if (ret >= 0 && core_->status == AssetWriterStatus::Unknown) {
        core_->status = AssetWriterStatus::Writing;
        return true;
    }
    const bool cancelled = core_->status == AssetWriterStatus::Cancelled;
    if (ret < 0) {
        core_->failLocked(makeError(ret, "cannot start writing " + core_->path));
    }
    lock.unlock();
    core_->closeFiles();
    if (cancelled) {
        core_->deleteFile();
    }
    return false;
}

void AssetWriter::startSessionAtSourceTime(CMTime startTime) {
    if (!CMTimeIsValid(startTime)) {
        return;
    }
    std::lock_guard lock(core_->mutex);
    if (core_->lastPts == INT64_MIN) {
        core_->sessionStart = toTicks(startTime);
    }
}

void AssetWriter::finishWritingWithCompletionHandler(std::function<void()> handler) {
    {
        std::lock_guard lock(core_->mutex);
        core_->finishing = true;
    }
    core_->queue->async([core = core_, handler = std::move(handler)] {
        AssetWriterStatus status;
        {
            std::lock_guard lock(core->mutex);
            status = core->status;
            if (status == AssetWriterStatus::Unknown) {
                core->failLocked(makeError(AVERROR(EINVAL), "finished before it started"));
            }
        }
        if (status == AssetWriterStatus::Writing && core->muxer) {
            const int ret = core->complete();
            core->closeFiles();
            std::lock_guard lock(core->mutex);
            if (core->status == AssetWriterStatus::Cancelled) {
                core->deleteFile();
            } else if (ret < 0) {
                core->failLocked(makeError(ret, "cannot complete " + core->path));
            } else {
                core->status = AssetWriterStatus::Completed;
            }
        }
        if (handler) {
            handler();
        }
    });
}

void AssetWriter::cancelWriting() {
    {
        std::lock_guard lock(core_->mutex);
        if (core_->status != AssetWriterStatus::Unknown &&
            core_->status != AssetWriterStatus::Writing) {
            return;
        }
        const bool started = core_->status == AssetWriterStatus::Writing;
        core_->status = AssetWriterStatus::Cancelled;
        if (!started) {
            return;
        }
    }
    core_->queue->async([core = core_] {
        core->closeFiles();
        core->deleteFile();
    });
}

AssetWriterStatus AssetWriter::status() const {
    std::lock_guard lock(core_->mutex);
    return core_->status;
}

ErrorPtr AssetWriter::error() const {
    std::lock_guard lock(core_->mutex);
    return core_->error;
}
