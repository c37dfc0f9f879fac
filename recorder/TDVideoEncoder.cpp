// The engine's video encoder table over TDVideoEncoderSystem. The worker drives it from its
// video-encode queue; packets and the parameter sets come from the encoder's threads (see
// TDVideoEncoderSystem.h). The context owns the encoder and the two parameter-set buffers.

#include "recorder/TDVideoEncoder.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/foundation/Log.h"
#include "recorder/TDFFmpeg.h"
#include "recorder/TDUnitParser.h"
#include "recorder/TDVideoEncoderContext.h"

namespace {

// The Annex-B start code, written before each NAL unit in a packet and at the head of the stored
// SPS and PPS.
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

TDVideoEncoderContext *context(void *ctx) {
    return static_cast<TDVideoEncoderContext *>(ctx);
}

// Value-initialised, so callbacks, buffers and sizes start null or 0; nullptr when allocation
// fails.
void *videoEncoderAlloc() {
    return new (std::nothrow) TDVideoEncoderContext{};
}

int videoEncoderInit(void *ctx, int width, int height, int bitRate) {
    if (!ctx) {
        return AVERROR(EINVAL);
    }
    // Height comes before width in this call; the context keeps both for the size it later hands
    // to params_cb.
    context(ctx)->encoder = TDVideoEncoderSystem::encoderForHeight(height, width, bitRate);
    context(ctx)->width = width;
    context(ctx)->height = height;
    return 0;
}

int videoEncoderSetParamsCallback(void *ctx, TDVideoParamsCallback callback, void *opaque) {
    if (!ctx) {
        return AVERROR(EINVAL);
    }
    context(ctx)->params_cb = callback;
    context(ctx)->params_opaque = opaque;
    return 0;
}

int videoEncoderSetPacketCallback(void *ctx, TDPacketCallback callback, void *opaque) {
    if (!ctx) {
        return AVERROR(EINVAL);
    }
    context(ctx)->packet_cb = callback;
    context(ctx)->packet_opaque = opaque;
    return 0;
}

int videoEncoderStart(void *ctx) {
    if (!ctx || !context(ctx)->encoder) {
        return AVERROR(EINVAL);
    }
    TDVideoEncoderContext *c = context(ctx);
    // Both closures hold the raw context pointer, so free shuts the encoder down before deleting
    // the context to stop them being called.
    c->encoder->encodeWithBlock(
        [c](const TDVideoEncoderSystem::NALUnits &units, double seconds) {
            return TDVideoEncoderBuildPacket(c, units, seconds);
        },
        [c](const std::vector<uint8_t> &avcC) { return TDVideoEncoderHandleParams(c, avcC); });
    return 0;
}

// Maps the encoder's result to the table's codes: WriterFull becomes EAGAIN so callers count a
// drop, while Refused and any value outside the enum become -1.
int statusOf(TDFrameResult result) {
    switch (result) {
        case TDFrameResult::Accepted:
            return 0;
        case TDFrameResult::WriterFull:
            return AVERROR(EAGAIN);  // dropped, not an error
        case TDFrameResult::Refused:
            break;
    }
    return -1;
}

int videoEncoderEncodeSampleBuffer(void *ctx, const VideoSampleBuffer *sampleBuffer) {
    if (!ctx || !context(ctx)->encoder || !sampleBuffer) {
        return -1;
    }
    // Readiness and timing are checked by the encoder itself; a picture that is not ready or has
    // no valid time comes back Refused, giving -1.
    return statusOf(context(ctx)->encoder->encodeFrame(*sampleBuffer));
}

int videoEncoderEncode(void *ctx, const PixelBufferRef &picture, int64_t ptsUs,
                       int64_t durationUs) {
    if (!ctx || !context(ctx)->encoder) {
        return -1;
    }
    // Microsecond counts become times on a 1000000 timescale, so 33333 µs is 33333/1000000 s.
    return statusOf(context(ctx)->encoder->encodeFrame(picture, CMTimeMake(ptsUs, 1000000),
                                                       CMTimeMake(durationUs, 1000000)));
}

int videoEncoderShutdown(void *ctx) {
    if (ctx && context(ctx)->encoder) {
        context(ctx)->encoder->shutdown();
    }
    return 0;
}

void videoEncoderFree(void **ctx) {
    if (!ctx || !*ctx) {
        return;
    }
    TDVideoEncoderContext *c = context(*ctx);
    if (c->encoder) {
        // A writer completion may keep the encoder alive past this point; with its closures
        // gone it cannot call into the context freed below.
        c->encoder->shutdown();
        c->encoder.reset();
    }
    // free accepts null, so buffers the parameter handler never set need no check.
    std::free(c->sps_buf);
    std::free(c->pps_buf);
    delete c;
    *ctx = nullptr;
}

}  // namespace

// SPS and PPS go in front of each SEI, so a picture that carries an SEI also carries its
// parameter sets in band.
int32_t TDVideoEncoderBuildPacket(TDVideoEncoderContext *ctx,
                                  const TDVideoEncoderSystem::NALUnits &units, double seconds) {
    // Parameter sets are put in front of SEIs only once both have arrived from the handler.
    const bool haveParams = ctx->sps_buf && ctx->pps_buf;
    const size_t paramsSize = haveParams ? size_t{ctx->sps_size} + ctx->pps_size : 0;
    // Worst case, parameter sets in front of every unit; FFmpeg reads past the data.
    size_t size = AV_INPUT_BUFFER_PADDING_SIZE;
    for (const auto &unit : units) {
        // Example: units of 10 and 20 bytes with a 12-byte SPS and an 8-byte PPS need padding +
        // (10+20+4) + (20+20+4), which is padding + 78.
        size += unit.size() + paramsSize + sizeof kStartCode;
    }
    // The written size is handed on as an int, so a larger access unit is dropped.
    if (size > static_cast<size_t>(INT32_MAX)) {
        return -1;
    }
    // Zeroed, so the padding after the written bytes is 0, as FFmpeg expects.
    auto *buffer = static_cast<uint8_t *>(av_mallocz(size));
    if (!buffer) {
        return -1;
    }
    size_t written = 0;
    bool key = false;
    for (const auto &unit : units) {
        // An empty unit has no header byte to test and contributes nothing.
        if (unit.empty()) {
            continue;
        }
        // In the H.264 header byte with the forbidden bit and nal_ref_idc clear, type 6 is an SEI;
        // low five bits equal to 5 mark an IDR slice.
        if ((unit[0] & 0x7F) == 6) {
            if (haveParams) {
                std::memcpy(buffer + written, ctx->sps_buf, ctx->sps_size);
                written += ctx->sps_size;
                std::memcpy(buffer + written, ctx->pps_buf, ctx->pps_size);
                written += ctx->pps_size;
            }
        } else if ((unit[0] & 0x1F) == 5) {
            key = true;
        }
        std::memcpy(buffer + written, kStartCode, sizeof kStartCode);
        written += sizeof kStartCode;
        std::memcpy(buffer + written, unit.data(), unit.size());
        written += unit.size();
    }

    TDAVPacketPtr packet(av_packet_alloc());
    if (!packet) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    // On success the packet owns buffer, and its size is what was written rather than the worst
    // case allocated.
    const int ret = av_packet_from_data(packet.get(), buffer, static_cast<int>(written));
    if (ret < 0) {
        // Still ours after a failure, so it is freed here.
        av_freep(&buffer);
        return ret;
    }
    if (key) {
        packet->flags |= AV_PKT_FLAG_KEY;
    }
    packet->stream_index = -1;
    // Truncated to microseconds: 2.5 s gives 2500000 for both pts and dts.
    packet->pts = packet->dts = static_cast<int64_t>(seconds * 1000000);
    // The callback has the packet only for the duration of this call; packet is released when it
    // goes out of scope on return.
    if (ctx->packet_cb) {
        ctx->packet_cb(ctx, packet.get(), ctx->packet_opaque);
    }
    return 0;
}

int32_t TDVideoEncoderHandleParams(TDVideoEncoderContext *ctx, const std::vector<uint8_t> &avcC) {
    std::shared_ptr<TDUnitParser> parser = TDUnitParser::initWithParams(avcC);
    // Old parameter sets are released first, so a second avcC replaces the first.
    std::free(ctx->sps_buf);
    std::free(ctx->pps_buf);
    // Each size counts its 4-byte start code: a 20-byte SPS is stored in 24 bytes.
    ctx->sps_size = static_cast<uint32_t>(parser->sps().size() + sizeof kStartCode);
    ctx->pps_size = static_cast<uint32_t>(parser->pps().size() + sizeof kStartCode);
    ctx->sps_buf = static_cast<uint8_t *>(std::calloc(ctx->sps_size, 1));
    ctx->pps_buf = static_cast<uint8_t *>(std::calloc(ctx->pps_size, 1));
    if (!ctx->sps_buf || !ctx->pps_buf) {
        return -1;
    }
    std::memcpy(ctx->sps_buf, kStartCode, sizeof kStartCode);
    std::memcpy(ctx->sps_buf + sizeof kStartCode, parser->sps().data(), parser->sps().size());
    std::memcpy(ctx->pps_buf, kStartCode, sizeof kStartCode);
    std::memcpy(ctx->pps_buf + sizeof kStartCode, parser->pps().data(), parser->pps().size());
    // The SPS gives whole macroblocks (1088 for 1080): a container told that size makes
    // players stretch the picture.
    const bool sized = ctx->width > 0 && ctx->height > 0;
    if (ctx->params_cb) {
        ctx->params_cb(ctx, sized ? ctx->width : parser->width(),
                       sized ? ctx->height : parser->height(), ctx->sps_buf,
                       static_cast<int>(ctx->sps_size), ctx->pps_buf,
                       static_cast<int>(ctx->pps_size), ctx->params_opaque);
    }
    return 0;
}

const TDVideoEncoder TDVideoEncoderTable = {
    .alloc = videoEncoderAlloc,
    .init = videoEncoderInit,
    .set_params_callback = videoEncoderSetParamsCallback,
    .set_packet_callback = videoEncoderSetPacketCallback,
    .start = videoEncoderStart,
    .encode_sample_buffer = videoEncoderEncodeSampleBuffer,
    .encode = videoEncoderEncode,
    .shutdown = videoEncoderShutdown,
    .free = videoEncoderFree,
};
