#include "recorder/TDAudioEncoder.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include "platform/foundation/Log.h"
#include "recorder/TDAudioTimeline.h"
#include "recorder/TDFFmpeg.h"

// The capture's interleaved 16-bit PCM goes through a small filter graph ("abuffer", then
// "aresample" fitting the sound to its time stamps, into an "abuffersink" held to the
// encoder's format, layout, channel count and rate) and then into the encoder; packets leave
// through the packet callback with microsecond time stamps.
//
// Threads: every operation of one context runs on the worker's audio encode queue (init on
// the worker's prepare thread before that queue starts). The packet callback runs on the same
// thread, from inside encode and flush. The context owns its graph and codec context.

namespace {

constexpr AVRational kMicroseconds = {1, 1000000};

struct TDAudioEncoderContext {
    void *opaque = nullptr;
    TDPacketCallback packetCallback = nullptr;

    AVSampleFormat inSampleFormat = AV_SAMPLE_FMT_U8;
    int inChannels = 0;
    AVChannelLayout inChannelLayout = {};
    int inSampleRate = 0;
    int frameSamples = 0;
    int inFrameBytes = 0;

    AVSampleFormat outSampleFormat = AV_SAMPLE_FMT_U8;
    int outChannels = 0;
    AVChannelLayout outChannelLayout = {};
    int outSampleRate = 0;
    int frameSize = 0;
    int outFrameBytes = 0;

    TDAVFilterGraphPtr filterGraph;
    AVFilterContext *source = nullptr;  // lives in filterGraph
    AVFilterContext *sink = nullptr;    // lives in filterGraph
    TDAVCodecContextPtr codecContext;

    ~TDAudioEncoderContext() {
        source = nullptr;
        sink = nullptr;
        filterGraph.reset();
        codecContext.reset();
        av_channel_layout_uninit(&inChannelLayout);
        av_channel_layout_uninit(&outChannelLayout);
    }
};

TDAudioEncoderContext *contextOf(void *ctx) {
    return static_cast<TDAudioEncoderContext *>(ctx);
}

void logFFmpegError(const char *what, int code) {
    logLine("TDAudioEncoder: %s failed: 0x%X(%d) : %s", what, static_cast<unsigned>(code), code,
            TDFFmpegErrorText(code).c_str());
}

// A one-value list option of the sink, closed by -1 as the sink expects.
int setSinkIntList(AVFilterContext *sink, const char *name, int value) {
    const int list[] = {value, -1};
    return av_opt_set_bin(sink, name, reinterpret_cast<const uint8_t *>(list),
                          static_cast<int>(sizeof(int)), AV_OPT_SEARCH_CHILDREN);
}

// A graph that turns the capture's frames into frames the encoder takes.
int makeFilterGraph(TDAudioEncoderContext *ctx) {
    TDAVFilterGraphPtr graph(avfilter_graph_alloc());
    if (!graph) {
        return AVERROR(ENOMEM);
    }

    char args[512];
    int length =
        std::snprintf(args, sizeof args, "sample_rate=%d:sample_fmt=%s:channels=%d:time_base=1/%d",
                      ctx->inSampleRate, av_get_sample_fmt_name(ctx->inSampleFormat),
                      ctx->inChannels, ctx->inSampleRate);
    if (ctx->inChannelLayout.order != AV_CHANNEL_ORDER_UNSPEC) {
        char layout[128];
        if (av_channel_layout_describe(&ctx->inChannelLayout, layout, sizeof layout) < 0) {
            return AVERROR(EINVAL);
        }
        length += std::snprintf(args + length, sizeof args - static_cast<size_t>(length),
                                ":channel_layout=%s", layout);
    }
    if (length < 0 || static_cast<size_t>(length) >= sizeof args) {
        return AVERROR(EINVAL);
    }

    AVFilterContext *source = nullptr;
    int ret = avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"), nullptr, args,
                                           nullptr, graph.get());
    if (ret < 0) {
        logFFmpegError("abuffer", ret);
        return ret;
    }
    AVFilterContext *sink = nullptr;
    ret = avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), nullptr, nullptr,
                                       nullptr, graph.get());
    if (ret < 0) {
        logFFmpegError("abuffersink", ret);
        return ret;
    }

    // A layout holds its channel count; the sink takes a bare count only where there is no
    // layout, as it lets a count list override a layout.
    char outLayout[128] = "";
    if (ctx->outChannelLayout.order != AV_CHANNEL_ORDER_UNSPEC &&
        av_channel_layout_describe(&ctx->outChannelLayout, outLayout, sizeof outLayout) < 0) {
        return AVERROR(EINVAL);
    }
    if ((ret = av_opt_set_int(sink, "all_channel_counts", 0, AV_OPT_SEARCH_CHILDREN)) < 0 ||
        (ret = setSinkIntList(sink, "sample_fmts", ctx->outSampleFormat)) < 0 ||
        (ret = outLayout[0] ? av_opt_set(sink, "ch_layouts", outLayout, AV_OPT_SEARCH_CHILDREN)
                            : setSinkIntList(sink, "channel_counts", ctx->outChannels)) < 0 ||
        (ret = setSinkIntList(sink, "sample_rates", ctx->outSampleRate)) < 0) {
        logFFmpegError("abuffersink options", ret);
        return ret;
    }

    // The capture's stamps follow the media clock where the microphone's clock runs fast or
    // slow, so the resampler stretches or squeezes the sound to fill them: by at most twice
    // the fastest the stamps move, a millisecond off before it starts, spread over a second.
    // Only a larger step, sound lost in a stall, is a gap, which it fills with silence; the
    // sound stays one unbroken run of samples either way. The time line starts at 0, often
    // with a picture: silence fills it up to the first sound, which a movie file would
    // otherwise move to 0.
    char compensation[160];
    std::snprintf(
        compensation, sizeof compensation,
        "min_comp=0.001:min_hard_comp=0.1:comp_duration=1:max_soft_comp=%g:first_pts=0:flags=res",
        2 * TDAudioTimeline::kSlew);
    AVFilterContext *resampler = nullptr;
    ret = avfilter_graph_create_filter(&resampler, avfilter_get_by_name("aresample"), nullptr,
                                       compensation, nullptr, graph.get());
    if (ret < 0) {
        logFFmpegError("aresample", ret);
        return ret;
    }

    if ((ret = avfilter_link(source, 0, resampler, 0)) < 0 ||
        (ret = avfilter_link(resampler, 0, sink, 0)) < 0 ||
        (ret = avfilter_graph_config(graph.get(), nullptr)) < 0) {
        logFFmpegError("filter graph", ret);
        return ret;
    }
    ctx->filterGraph = std::move(graph);
    ctx->source = source;
    ctx->sink = sink;
    return 0;
}

bool encoderTakes(const AVCodec *codec, AVSampleFormat format) {
    if (!codec->sample_fmts) {
        return true;
    }
    for (const AVSampleFormat *f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
        if (*f == format) {
            return true;
        }
    }
    return false;
}

// A packet the muxer can place: data, a duration and no time stamp before 0.
bool deliverable(const AVPacket *packet) {
    return packet->size > 0 && packet->duration >= 1 &&
           (packet->pts == AV_NOPTS_VALUE || packet->pts >= 0) &&
           (packet->dts == AV_NOPTS_VALUE || packet->dts >= 0);
}

// Hands the encoder one frame (nullptr: the end) and delivers every packet it gives back.
// 0 when a packet went out, -1 when none did, or the encoder's error.
int encodeAndDeliver(TDAudioEncoderContext *ctx, const AVFrame *frame, AVRational timeBase) {
    int ret = avcodec_send_frame(ctx->codecContext.get(), frame);
    if (ret < 0 && ret != AVERROR_EOF) {
        logFFmpegError("avcodec_send_frame", ret);
        return ret;
    }
    TDAVPacketPtr packet(av_packet_alloc());
    if (!packet) {
        return AVERROR(ENOMEM);
    }
    int result = -1;
    while ((ret = avcodec_receive_packet(ctx->codecContext.get(), packet.get())) >= 0) {
        if (!deliverable(packet.get())) {
            av_packet_unref(packet.get());
            continue;
        }
        if (packet->pts != AV_NOPTS_VALUE) {
            packet->pts = av_rescale_q(packet->pts, timeBase, kMicroseconds);
        }
        if (packet->dts != AV_NOPTS_VALUE) {
            packet->dts = av_rescale_q(packet->dts, timeBase, kMicroseconds);
        }
        packet->stream_index = -1;
        if (ctx->packetCallback) {
            ctx->packetCallback(ctx, packet.get(), ctx->opaque);
        }
        // Blank when the callee took it over.
        av_packet_unref(packet.get());
        result = 0;
    }
    if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
        logFFmpegError("avcodec_receive_packet", ret);
        return ret;
    }
    return result;
}

// Encodes every frame the sink has ready.
void drainSink(TDAudioEncoderContext *ctx, AVFrame *frame) {
    const AVRational timeBase = av_buffersink_get_time_base(ctx->sink);
    while (av_buffersink_get_frame(ctx->sink, frame) >= 0) {
        encodeAndDeliver(ctx, frame, timeBase);
        av_frame_unref(frame);
    }
}

bool acceptsSampleFormat(int format) {
    return format == AV_SAMPLE_FMT_S16;
}

bool acceptsCodec(int codecIndex) {
    return codecIndex == TDAudioCodecAAC || codecIndex == TDAudioCodecMP3;
}

void *audioEncoderAlloc() {
    return new (std::nothrow) TDAudioEncoderContext{};
}

int audioEncoderInit(void *opaque, int inChannels, int inSampleRate, int codecIndex,
                     int outChannels, int outSampleRate, int bitRate) {
    TDAudioEncoderContext *ctx = contextOf(opaque);
    if (!ctx) {
        return AVERROR(EINVAL);
    }
    // The graph only ever resamples down.
    if (inSampleRate < outSampleRate) {
        return -1;
    }
    const AVCodec *codec = TDFindAudioEncoder(codecIndex);
    if (!codec) {
        return -1;
    }
    ctx->codecContext.reset(avcodec_alloc_context3(codec));
    if (!ctx->codecContext) {
        return AVERROR(ENOMEM);
    }

    ctx->inSampleFormat = AV_SAMPLE_FMT_S16;
    ctx->inChannels = inChannels;
    av_channel_layout_uninit(&ctx->inChannelLayout);
    av_channel_layout_default(&ctx->inChannelLayout, inChannels);
    ctx->inSampleRate = inSampleRate;

    if (codecIndex == TDAudioCodecMP3) {
        ctx->outSampleFormat = AV_SAMPLE_FMT_S16P;
    } else if (codec->sample_fmts) {
        ctx->outSampleFormat = codec->sample_fmts[0];
    } else {
        ctx->outSampleFormat = AV_SAMPLE_FMT_FLTP;
    }
    ctx->outChannels = outChannels;
    av_channel_layout_uninit(&ctx->outChannelLayout);
    av_channel_layout_default(&ctx->outChannelLayout, outChannels);
    ctx->outSampleRate = outSampleRate;

    int ret = makeFilterGraph(ctx);
    if (ret < 0) {
        return ret;
    }

    AVCodecContext *cc = ctx->codecContext.get();
    cc->bit_rate = bitRate;
    cc->rc_min_rate = bitRate;
    cc->rc_max_rate = bitRate;
    cc->rc_buffer_size = bitRate;
    cc->sample_fmt = ctx->outSampleFormat;
    cc->sample_rate = outSampleRate;
    if ((ret = av_channel_layout_copy(&cc->ch_layout, &ctx->outChannelLayout)) < 0) {
        return ret;
    }
    cc->profile = codecIndex == TDAudioCodecAAC ? FF_PROFILE_AAC_LOW : 0;
    cc->time_base = AVRational{1, outSampleRate};
    cc->strict_std_compliance = codecIndex == TDAudioCodecAAC ? FF_COMPLIANCE_EXPERIMENTAL : 0;
    // Raw AAC frames, with the AudioSpecificConfig in the extradata.
    cc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    if (!encoderTakes(codec, ctx->outSampleFormat)) {
        return -1;
    }
    if ((ret = avcodec_open2(cc, codec, nullptr)) < 0) {
        logFFmpegError("avcodec_open2", ret);
        return ret;
    }

    ctx->frameSize =
        (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) ? 1024 : cc->frame_size;
    ctx->frameSamples = ctx->frameSize;
    ctx->outFrameBytes = av_samples_get_buffer_size(nullptr, ctx->outChannels, ctx->frameSize,
                                                    ctx->outSampleFormat, 1);
    ctx->inFrameBytes = av_samples_get_buffer_size(nullptr, ctx->inChannels, ctx->frameSamples,
                                                   ctx->inSampleFormat, 1);
    if (ctx->frameSize <= 0 || ctx->inFrameBytes <= 0 || ctx->outFrameBytes <= 0) {
        return AVERROR(EINVAL);
    }
    // Resampling changes how many samples come out of each frame; the encoder takes exactly
    // one frame size at a time.
    if (!(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) {
        av_buffersink_set_frame_size(ctx->sink, static_cast<unsigned>(ctx->frameSize));
    }
    return 0;
}

int audioEncoderSetPacketCallback(void *opaque, TDPacketCallback callback, void *callbackOpaque) {
    TDAudioEncoderContext *ctx = contextOf(opaque);
    if (!ctx) {
        return AVERROR(EINVAL);
    }
    ctx->packetCallback = callback;
    ctx->opaque = callbackOpaque;
    return 0;
}

// The input format comes with init; nothing to keep.
int audioEncoderSetInputFormatCallback(void *, TDInputFormatCallback, void *) {
    return 0;
}

int audioEncoderPrepare(void *) {
    return 0;
}

int audioEncoderGetExtradata(void *opaque, const uint8_t **data, int *size) {
    TDAudioEncoderContext *ctx = contextOf(opaque);
    const AVCodecContext *cc = ctx ? ctx->codecContext.get() : nullptr;
    const uint8_t *bytes = cc ? cc->extradata : nullptr;
    const int count = bytes ? cc->extradata_size : 0;
    if (data) {
        *data = bytes;
    }
    if (size) {
        *size = count;
    }
    return bytes && count > 0 ? 0 : -1;
}

AVCodecContext *audioEncoderCodecContext(void *opaque) {
    TDAudioEncoderContext *ctx = contextOf(opaque);
    return ctx ? ctx->codecContext.get() : nullptr;
}

int audioEncoderFrameBytes(void *opaque) {
    TDAudioEncoderContext *ctx = contextOf(opaque);
    return ctx ? ctx->inFrameBytes : 0;
}

int audioEncoderEncode(void *opaque, const uint8_t *pcm, int32_t size, int64_t ptsUs) {
    TDAudioEncoderContext *ctx = contextOf(opaque);
    if (!ctx || !ctx->source || !ctx->codecContext) {
        return AVERROR(EINVAL);
    }
    // More than one frame would not fit the frame's buffer.
    if (size < 0 || size > ctx->inFrameBytes) {
        logLine("TDAudioEncoder: %d bytes of PCM do not fit a frame of %d bytes", size,
                ctx->inFrameBytes);
        return AVERROR(EINVAL);
    }
    if (size > 0 && !pcm) {
        return AVERROR(EINVAL);
    }

    TDAVFramePtr in(av_frame_alloc());
    TDAVFramePtr out(av_frame_alloc());
    if (!in || !out) {
        return AVERROR(ENOMEM);
    }
    // Always a whole frame: what the capture did not deliver is silence.
    in->nb_samples = ctx->frameSamples;
    in->format = ctx->inSampleFormat;
    in->sample_rate = ctx->inSampleRate;
    int ret = av_channel_layout_copy(&in->ch_layout, &ctx->inChannelLayout);
    if (ret < 0 || (ret = av_frame_get_buffer(in.get(), 0)) < 0) {
        logFFmpegError("input frame", ret);
        return ret;
    }
    av_samples_set_silence(in->extended_data, 0, in->nb_samples, ctx->inChannels,
                           ctx->inSampleFormat);
    if (size > 0) {
        std::memcpy(in->data[0], pcm, static_cast<size_t>(size));
    }
    in->pts = av_rescale_q(ptsUs, kMicroseconds, AVRational{1, ctx->inSampleRate});

    if ((ret = av_buffersrc_add_frame_flags(ctx->source, in.get(), 0)) < 0) {
        logFFmpegError("av_buffersrc_add_frame_flags", ret);
        return ret;
    }
    drainSink(ctx, out.get());
    return 0;
}

int audioEncoderFlush(void *opaque) {
    TDAudioEncoderContext *ctx = contextOf(opaque);
    if (!ctx || !ctx->source || !ctx->codecContext) {
        return 0;
    }
    // Samples still held by the graph (a part frame, the resampler's delay) come out first.
    TDAVFramePtr frame(av_frame_alloc());
    if (frame && av_buffersrc_add_frame_flags(ctx->source, nullptr, 0) >= 0) {
        drainSink(ctx, frame.get());
    }
    const AVRational timeBase = av_buffersink_get_time_base(ctx->sink);
    while (encodeAndDeliver(ctx, nullptr, timeBase) >= 0) {
    }
    return 0;
}

void audioEncoderFree(void **opaque) {
    if (!opaque || !*opaque) {
        return;
    }
    delete contextOf(*opaque);
    *opaque = nullptr;
}

}  // namespace

const TDAudioEncoder TDAudioEncoderTable = {
    .accepts_sample_format = acceptsSampleFormat,
    .accepts_codec = acceptsCodec,
    .alloc = audioEncoderAlloc,
    .init = audioEncoderInit,
    .set_packet_callback = audioEncoderSetPacketCallback,
    .set_input_format_callback = audioEncoderSetInputFormatCallback,
    .prepare = audioEncoderPrepare,
    .get_extradata = audioEncoderGetExtradata,
    .codec_context = audioEncoderCodecContext,
    .frame_bytes = audioEncoderFrameBytes,
    .encode = audioEncoderEncode,
    .flush = audioEncoderFlush,
    .free = audioEncoderFree,
};
