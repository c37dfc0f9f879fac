#include "recorder/TDMuxer.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

#include "platform/foundation/Log.h"
#include "platform/foundation/UrlRedaction.h"
#include "recorder/SeqParamSet.h"
#include "recorder/TDFFmpeg.h"
#include "recorder/TDMovieDurations.h"

// Threads: alloc, open, add_*_stream, start, resume, pause, stop, duration and free come from
// the worker (add_video_stream from the video encoder's completion thread while prepare
// waits), never two at once. Between start and the end of stop the writer thread is the only
// user of the format context. paused, ended and abort are the flags between the two sides;
// abort is also read by FFmpeg's I/O through the interrupt callback.

namespace {

constexpr const char *kAuthor = "Pivora - https://pivora.app";
// The longest output text taken, in bytes: a longer one is refused rather than cut, so the
// muxer never writes to a place other than the one asked for.
constexpr size_t kMaxOutputLength = 1023;
constexpr AVRational kMicroseconds = {1, 1000000};
// How long a network output may take to connect and write its header.
constexpr int64_t kOpenLimitUs = 10 * 1000000;
// The muxers the engine writes with. FFmpeg carries many more; the engine uses only these.
constexpr const char *kMuxerNames[] = {"mp4", "mov", "flv"};

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

struct BSFContextDeleter {
    void operator()(AVBSFContext *bsf) const { av_bsf_free(&bsf); }
};
using BSFContextPtr = std::unique_ptr<AVBSFContext, BSFContextDeleter>;

// Closes the output's I/O (when this muxer opened one) and frees the format context.
struct OutputContextDeleter {
    bool overDescriptor = false;  // the I/O writes through a descriptor, not a path
    void operator()(AVFormatContext *format) const {
        if (overDescriptor) {
            TDDescriptorIOClose(&format->pb);
        } else if (!(format->oformat->flags & AVFMT_NOFILE)) {
            avio_closep(&format->pb);
        }
        avformat_free_context(format);
    }
};
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextDeleter>;

struct MuxerContext {
    std::atomic<int> paused{1};
    std::atomic<int> ended{1};
    int audioIndex = -1;
    int videoIndex = -1;
    std::atomic<int> abort{0};
    // While a network output opens: when to give up (av_gettime_relative), 0 for never.
    std::atomic<int64_t> openDeadline{0};
    bool isLocal = false;
    std::atomic<double> duration{0};
    std::optional<std::string> headers;
    TDReadPacketCallback read = nullptr;
    void *opaque = nullptr;
    BSFContextPtr filter;  // writer thread only
    OutputContextPtr format;
    std::thread thread;

    // Counted by the writer, logged when it ends.
    int64_t packetsWritten = 0;
    int64_t writeFailures = 0;
    int64_t packetsSkipped = 0;
    // Where each stream ends, in microseconds, its last packet's time and the shortest interval
    // between two of its packets; writer thread only.
    std::vector<int64_t> streamEndUs;
    std::vector<int64_t> lastPtsUs;
    std::vector<int64_t> shortestUs;
    // The descriptor the I/O context writes through, or -1; the context owns it.
    int ioFd = -1;
    // Why the output could not be finished (trailer or I/O), 0 when it was; set by the writer
    // before ended.
    int finishError = 0;

    // The caller's descriptor of a file output (a duplicate, this context's), until start hands
    // it to the I/O context.
    int outputFd = -1;
    TDMuxerErrorCallback errorCallback = nullptr;
    void *errorOpaque = nullptr;
    bool writeErrorReported = false;  // writer thread only

    ~MuxerContext() {
        if (outputFd >= 0) {
            close(outputFd);
        }
    }
};

MuxerContext *context(void *ctx) {
    return static_cast<MuxerContext *>(ctx);
}

int interruptCallback(void *opaque) {
    auto *c = static_cast<MuxerContext *>(opaque);
    const int64_t deadline = c->openDeadline;
    return c->abort || (deadline != 0 && av_gettime_relative() > deadline);
}

// The muxer for a format name or, without one, for the output's file extension.
const AVOutputFormat *guessFormat(const char *name, const char *output) {
    for (const char *muxer : kMuxerNames) {
        const AVOutputFormat *format = av_guess_format(muxer, nullptr, nullptr);
        if (!format) {
            continue;
        }
        const bool fits = name ? std::strcmp(name, muxer) == 0
                               : format->extensions && av_match_ext(output, format->extensions);
        if (fits) {
            return format;
        }
    }
    return nullptr;
}

// A copy of the bytes with FFmpeg's zeroed padding behind them; nullptr when memory runs out.
uint8_t *copyExtradata(const uint8_t *first, int firstSize, const uint8_t *second = nullptr,
                       int secondSize = 0) {
    const size_t total = static_cast<size_t>(firstSize) + static_cast<size_t>(secondSize);
    auto *buffer = static_cast<uint8_t *>(av_mallocz(total + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!buffer) {
        return nullptr;
    }
    if (firstSize > 0) {
        std::memcpy(buffer, first, static_cast<size_t>(firstSize));
    }
    if (secondSize > 0) {
        std::memcpy(buffer + firstSize, second, static_cast<size_t>(secondSize));
    }
    return buffer;
}

// The output as FFmpeg's log may show it: a network address without its credentials and
// without the last part of its path, which for RTMP is the stream key.
std::string loggableOutput(const char *output, bool isLocal) {
    return isLocal ? std::string(output) : redactedOutputUrl(output);
}

// The two-byte AudioSpecificConfig of AAC LC; nothing for a rate or channel count that it
// cannot name in two bytes (the first ADTS header then tells what it can).
int setAacConfiguration(AVCodecParameters *par, int sampleRate, int channels) {
    static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                 22050, 16000, 12000, 11025, 8000,  7350};
    const int *rate = std::find(std::begin(kRates), std::end(kRates), sampleRate);
    if (rate == std::end(kRates) || channels < 1 || channels > 7) {
        return 0;
    }
    const int rateIndex = static_cast<int>(rate - std::begin(kRates));
    const int bits = (2 << 11) | (rateIndex << 7) | (channels << 3);
    const uint8_t config[] = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits & 0xFF)};
    uint8_t *copy = copyExtradata(config, sizeof config);
    if (!copy) {
        return AVERROR(ENOMEM);
    }
    av_freep(&par->extradata);
    par->extradata = copy;
    par->extradata_size = sizeof config;
    return 0;
}

// The colours the SPS's VUI gives the pictures, onto the stream: the MP4 and MOV muxers write
// their colour box from these alone. An SPS that names none leaves them unspecified.
void describeColours(AVCodecParameters *par, const uint8_t *sps, int size) {
    int zeros = 0;
    while (zeros < size && sps[zeros] == 0) {
        ++zeros;
    }
    if (zeros >= 2 && zeros < size && sps[zeros] == 1) {
        sps += zeros + 1;  // past the start code
        size -= zeros + 1;
    }
    SpsColours colours;
    if (size <= 0 || !ReadSpsColours(sps, size, &colours)) {
        return;
    }
    // Codes this FFmpeg has no name for stay unspecified rather than pass as its enums.
    if (colours.primaries < AVCOL_PRI_NB && colours.transfer < AVCOL_TRC_NB &&
        colours.matrix < AVCOL_SPC_NB &&
        av_color_primaries_name(static_cast<AVColorPrimaries>(colours.primaries)) &&
        av_color_transfer_name(static_cast<AVColorTransferCharacteristic>(colours.transfer)) &&
        av_color_space_name(static_cast<AVColorSpace>(colours.matrix))) {
        par->color_primaries = static_cast<AVColorPrimaries>(colours.primaries);
        par->color_trc = static_cast<AVColorTransferCharacteristic>(colours.transfer);
        par->color_space = static_cast<AVColorSpace>(colours.matrix);
    }
    par->color_range = colours.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
}

bool isAdts(const AVPacket *packet) {
    return packet->size > 2 && packet->data[0] == 0xFF && (packet->data[1] & 0xF0) == 0xF0;
}

// ADTS-framed AAC to raw AAC in place. False when the packet cannot be filtered.
bool filterAdts(MuxerContext *c, AVStream *stream, AVPacket *packet) {
    if (!c->filter) {
        const AVBitStreamFilter *adtstoasc = av_bsf_get_by_name("aac_adtstoasc");
        AVBSFContext *bsf = nullptr;
        int ret = adtstoasc ? av_bsf_alloc(adtstoasc, &bsf) : AVERROR_BSF_NOT_FOUND;
        BSFContextPtr owner(bsf);
        if (ret >= 0) {
            ret = avcodec_parameters_copy(bsf->par_in, stream->codecpar);
        }
        if (ret >= 0) {
            bsf->time_base_in = kMicroseconds;
            ret = av_bsf_init(bsf);
        }
        if (ret < 0) {
            TDFFmpegPrintError(ret);
            return false;
        }
        c->filter = std::move(owner);
    }
    int ret = av_bsf_send_packet(c->filter.get(), packet);
    if (ret >= 0) {
        ret = av_bsf_receive_packet(c->filter.get(), packet);
    }
    if (ret < 0) {
        TDFFmpegPrintError(ret);
        // Leaves nothing of this packet behind for the next one.
        av_bsf_flush(c->filter.get());
        return false;
    }
    // The configuration read from the first header is news only to a stream without one;
    // otherwise FLV would announce a second, poorer one in mid-stream.
    if (stream->codecpar->extradata_size > 0) {
        av_packet_shrink_side_data(packet, AV_PKT_DATA_NEW_EXTRADATA, 0);
    }
    return true;
}

// The first failed write of the output's I/O (a full disk, a server gone), unless a stop cut
// the output off on purpose. A packet refused for its own sake is not the output's failure.
void reportWriteError(MuxerContext *c, AVFormatContext *format) {
    if (c->writeErrorReported || c->abort || !format->pb || format->pb->error >= 0) {
        return;
    }
    c->writeErrorReported = true;
    logLine("TDMuxer: writing the output failed: %s", TDFFmpegErrorText(format->pb->error).c_str());
    if (c->errorCallback) {
        c->errorCallback(c, format->pb->error, c->errorOpaque);
    }
}

// Movie files go out in fragments of about a second, each with its own index, so a crash or
// a full disk loses only the last one; the trailer still adds an index of the fragments for
// seeking. With a picture every fragment begins at a key frame.
void setFragmentOptions(const MuxerContext *c, AVDictionary **options) {
    if (c->videoIndex >= 0) {
        av_dict_set(options, "movflags", "frag_keyframe+empty_moov", 0);
        av_dict_set(options, "min_frag_duration", "1000000", 0);
    } else {
        av_dict_set(options, "movflags", "empty_moov", 0);
        av_dict_set(options, "frag_duration", "1000000", 0);
    }
}

bool isMovieFile(const AVFormatContext *format) {
    return std::strcmp(format->oformat->name, "mp4") == 0 ||
           std::strcmp(format->oformat->name, "mov") == 0;
}

// A packet without a duration (a picture) is taken to last as long as the shortest interval
// between two pictures so far: the wait before it may be a gap (a capture that stalled), which
// is not its length.
void noteStreamEnd(MuxerContext *c, const AVPacket *packet) {
    const auto index = static_cast<size_t>(packet->stream_index);
    if (packet->pts == AV_NOPTS_VALUE) {
        return;
    }
    if (c->streamEndUs.size() <= index) {
        c->streamEndUs.resize(index + 1, 0);
        c->lastPtsUs.resize(index + 1, AV_NOPTS_VALUE);
        c->shortestUs.resize(index + 1, 0);
    }
    const int64_t last = c->lastPtsUs[index];
    if (last != AV_NOPTS_VALUE && packet->pts > last) {
        const int64_t interval = packet->pts - last;
        int64_t &shortest = c->shortestUs[index];
        shortest = shortest > 0 ? std::min(shortest, interval) : interval;
    }
    c->lastPtsUs[index] = packet->pts;
    const int64_t length = packet->duration > 0 ? packet->duration : c->shortestUs[index];
    c->streamEndUs[index] = std::max(c->streamEndUs[index], packet->pts + length);
}

void writerLoop(MuxerContext *c) {
    pthread_setname_np(pthread_self(), "TDMuxerWriter");
    AVFormatContext *format = c->format.get();
    if (!c->abort) {
        const int videoIndex = c->videoIndex;
        const int referenceIndex = videoIndex >= 0 ? videoIndex : c->audioIndex;
        TDAVPacketPtr packet(av_packet_alloc());
        while (packet && !c->abort) {
            if (c->paused) {
                sleepMs(50);
                continue;
            }
            AVPacket *source = c->read ? c->read(c, c->opaque) : nullptr;
            if (!source) {
                break;
            }
            // The source packet stays the worker's: the writer works on a reference of its own,
            // which the interleaving queue takes over.
            if (source->stream_index < 0 ||
                static_cast<unsigned>(source->stream_index) >= format->nb_streams ||
                av_packet_ref(packet.get(), source) < 0) {
                ++c->packetsSkipped;
                continue;
            }
            noteStreamEnd(c, packet.get());
            AVStream *stream = format->streams[packet->stream_index];
            if (stream->codecpar->codec_id == AV_CODEC_ID_AAC && isAdts(packet.get()) &&
                !filterAdts(c, stream, packet.get())) {
                av_packet_unref(packet.get());
                ++c->packetsSkipped;
                continue;
            }
            av_packet_rescale_ts(packet.get(), kMicroseconds, stream->time_base);
            if (packet->stream_index == referenceIndex) {
                c->duration = static_cast<double>(packet->pts) * av_q2d(stream->time_base);
            }
            if (av_interleaved_write_frame(format, packet.get()) < 0) {
                ++c->writeFailures;
                reportWriteError(c, format);
            } else {
                ++c->packetsWritten;
            }
        }
    }
    av_interleaved_write_frame(format, nullptr);
    const int trailer = av_write_trailer(format);
    if (trailer < 0) {
        TDFFmpegPrintError(trailer);
        c->finishError = trailer;
    } else if (format->pb && format->pb->error < 0) {
        // A write that failed on the way (a full disk) leaves the file short.
        TDFFmpegPrintError(format->pb->error);
        c->finishError = format->pb->error;
    }
    if (c->finishError == 0 && c->ioFd >= 0 && isMovieFile(format)) {
        avio_flush(format->pb);
        const int ret = TDMovieSetDurations(c->ioFd, c->streamEndUs);
        if (ret < 0) {
            // The movie is whole; only players that read the length from its header miss it.
            logLine("TDMuxer: the movie's length could not be written into its header: %s",
                    TDFFmpegErrorText(ret).c_str());
        }
    }
    logLine("TDMuxer: %lld packets written, %lld writes failed, %lld packets skipped",
            static_cast<long long>(c->packetsWritten), static_cast<long long>(c->writeFailures),
            static_cast<long long>(c->packetsSkipped));
    c->ended = 1;
}

void *muxerAlloc() {
    TDFFmpegRegisterAll();
    return new (std::nothrow) MuxerContext;
}

int muxerOpen(void *ctx, const char *output, const char *headers, TDReadPacketCallback read,
              void *opaque) {
    MuxerContext *c = context(ctx);
    if (!output) {
        return AVERROR(ENOMEM);
    }
    c->isLocal = output[0] == '/';
    c->read = read;
    c->opaque = opaque;
    if (headers) {
        c->headers = headers;
    }

    const char *name = nullptr;
    if (c->isLocal) {
        const size_t length = std::strlen(output);
        if (length >= 4 && av_strcasecmp(output + length - 4, ".mkv") == 0) {
            name = "matroska";
        }
    } else if (av_stristart(output, "rtmp:", nullptr) || av_stristart(output, "rtmps:", nullptr)) {
        // Live ingest servers take rtmps too, and speak the same FLV over it.
        name = "flv";
    }
    const AVOutputFormat *format = guessFormat(name, output);
    if (!format) {
        return AVERROR(ENOMEM);
    }
    // A shortened path or URL would name another output.
    if (std::strlen(output) > kMaxOutputLength) {
        TDFFmpegPrintError(AVERROR(ENAMETOOLONG));
        return AVERROR(ENAMETOOLONG);
    }
    // Repeated decoding time stamps (two pictures within one tick of the stream's time base)
    // are written rather than refused.
    format = TDNonStrictOutputFormat(format);
    AVFormatContext *formatContext = nullptr;
    if (avformat_alloc_output_context2(&formatContext, format, nullptr, nullptr) < 0 ||
        !formatContext) {
        return AVERROR(ENOMEM);
    }
    c->format.reset(formatContext);
    formatContext->flags |= AVFMT_FLAG_NONBLOCK;
    av_dict_set(&formatContext->metadata, "author", kAuthor, 0);
    formatContext->url = av_strdup(output);
    if (!formatContext->url) {
        c->format.reset();
        return AVERROR(ENOMEM);
    }
    return 0;
}

int muxerAddAudioStream(void *ctx, AVCodecContext *codecContext, int codecIndex, int channels,
                        int sampleRate, int bitRate, const uint8_t *extradata, int extradataSize) {
    MuxerContext *c = context(ctx);
    if (!c->format) {
        TDFFmpegPrintError(AVERROR(EINVAL));
        return AVERROR(EINVAL);
    }
    const AVCodecID codecId = TDCodecIdForIndex(codecIndex);
    const AVCodec *encoder = TDFindAudioEncoder(codecIndex);
    if (!encoder) {
        TDFFmpegPrintError(-1);
        return -1;
    }
    AVStream *stream = avformat_new_stream(c->format.get(), encoder);
    if (!stream) {
        TDFFmpegPrintError(AVERROR(ENOMEM));
        return AVERROR(ENOMEM);
    }
    AVCodecParameters *par = stream->codecpar;
    if (codecContext && codecContext->codec_id == codecId) {
        // Rate control and strictness live in the encoder; the stream takes what it describes.
        const int ret = avcodec_parameters_from_context(par, codecContext);
        if (ret < 0) {
            TDFFmpegPrintError(ret);
            return ret;
        }
        stream->time_base = codecContext->time_base;
    } else {
        par->bit_rate = bitRate;
        par->format = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        par->sample_rate = sampleRate;
        av_channel_layout_uninit(&par->ch_layout);
        av_channel_layout_default(&par->ch_layout, channels);
        par->profile = FF_PROFILE_AAC_LOW;
        stream->time_base = AVRational{1, sampleRate};
    }
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = codecId;

    const bool fromEncoder = codecContext && codecContext->extradata_size > 0;
    const uint8_t *bytes = fromEncoder ? codecContext->extradata : extradata;
    const int size = fromEncoder ? codecContext->extradata_size : extradataSize;
    if (bytes && size > 0) {
        uint8_t *copy = copyExtradata(bytes, size);
        if (!copy) {
            TDFFmpegPrintError(AVERROR(ENOMEM));
            return AVERROR(ENOMEM);
        }
        av_freep(&par->extradata);
        par->extradata = copy;
        par->extradata_size = size;
    }
    // A movie file's index is written before the first packet, so ADTS-framed AAC cannot
    // bring its configuration later: it is known from the numbers (AAC LC).
    if (codecId == AV_CODEC_ID_AAC && par->extradata_size == 0) {
        const int ret = setAacConfiguration(par, sampleRate, channels);
        if (ret < 0) {
            TDFFmpegPrintError(ret);
            return ret;
        }
    }
    // No global-header flag to set: it is the encoder's, and the muxer reads the extradata.
    stream->id = static_cast<int>(c->format->nb_streams) - 1;
    c->audioIndex = stream->id;
    return stream->id;
}

int muxerAddVideoStream(void *ctx, int width, int height, int bitRate, int rotation,
                        const uint8_t *sps, int spsSize, const uint8_t *pps, int ppsSize) {
    MuxerContext *c = context(ctx);
    if (!c->format || spsSize < 0 || ppsSize < 0 || (spsSize > 0 && !sps) ||
        (ppsSize > 0 && !pps)) {
        TDFFmpegPrintError(AVERROR(EINVAL));
        return AVERROR(EINVAL);
    }
    AVStream *stream = avformat_new_stream(c->format.get(), nullptr);
    if (!stream) {
        TDFFmpegPrintError(AVERROR(ENOMEM));
        return AVERROR(ENOMEM);
    }
    AVCodecParameters *par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    par->format = AV_PIX_FMT_YUV420P;
    par->bit_rate = bitRate;
    par->width = width;
    par->height = height;
    stream->time_base = AVRational{1, 1000};

    av_dict_set_int(&stream->metadata, "rotate", rotation, 0);
    // The MP4 and MOV muxers of this FFmpeg drop the tag and write the orientation only from
    // a display matrix. Set with the tag's angle, the matrix makes players turn the picture
    // clockwise by that angle, as the tag means; FFmpeg's readers report the angle negated
    // (-90 for 90).
    if (rotation % 360 != 0) {
        auto *matrix = reinterpret_cast<int32_t *>(
            av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof(int32_t) * 9));
        if (!matrix) {
            TDFFmpegPrintError(AVERROR(ENOMEM));
            return AVERROR(ENOMEM);
        }
        av_display_rotation_set(matrix, rotation);
    }

    // Start-code form: the muxers turn it into the container's decoder configuration.
    const int size = spsSize + ppsSize;
    if (size > 0) {
        uint8_t *copy = copyExtradata(sps, spsSize, pps, ppsSize);
        if (!copy) {
            TDFFmpegPrintError(AVERROR(ENOMEM));
            return AVERROR(ENOMEM);
        }
        par->extradata = copy;
        par->extradata_size = size;
    }
    if (spsSize > 0) {
        describeColours(par, sps, spsSize);
    }
    stream->id = static_cast<int>(c->format->nb_streams) - 1;
    c->videoIndex = stream->id;
    return stream->id;
}

int muxerStart(void *ctx) {
    MuxerContext *c = context(ctx);
    if (c->audioIndex < 0 && c->videoIndex < 0) {
        return -1;
    }
    if (c->thread.joinable()) {
        return AVERROR(EINVAL);
    }
    AVFormatContext *format = c->format.get();
    format->interrupt_callback = AVIOInterruptCB{interruptCallback, c};
    // A server that takes the connection and never answers would otherwise hold start, and
    // the recorder's lock with it, for ever.
    if (!c->isLocal) {
        c->openDeadline = av_gettime_relative() + kOpenLimitUs;
    }
    // A movie file named by its path is opened here, readable too, so that its header can get
    // its durations once the movie is finished.
    if (c->outputFd < 0 && c->isLocal && isMovieFile(format)) {
        c->outputFd = open(format->url, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (c->outputFd < 0) {
            const int ret = AVERROR(errno);
            c->openDeadline = 0;
            TDFFmpegPrintError(ret);
            return ret;
        }
    }
    if (c->outputFd >= 0) {
        int ret = 0;
        c->ioFd = c->outputFd;
        format->pb = TDDescriptorIOOpen(c->outputFd, &ret);
        // Taken over (or closed) whatever the result.
        c->outputFd = -1;
        if (!format->pb) {
            c->ioFd = -1;
            c->openDeadline = 0;
            TDFFmpegPrintError(ret);
            return ret;
        }
        c->format.get_deleter().overDescriptor = true;
    } else if (!(format->oformat->flags & AVFMT_NOFILE)) {
        AVDictionary *options = nullptr;
        if (c->headers) {
            av_dict_set(&options, "headers", c->headers->c_str(), 0);
        }
        const int ret = avio_open2(&format->pb, format->url, AVIO_FLAG_WRITE,
                                   &format->interrupt_callback, &options);
        av_dict_free(&options);
        if (ret < 0) {
            c->openDeadline = 0;
            TDFFmpegPrintError(ret);
            return ret;
        }
    }
    av_dump_format(format, 0, loggableOutput(format->url, c->isLocal).c_str(), 1);
    AVDictionary *muxerOptions = nullptr;
    if (isMovieFile(format)) {
        setFragmentOptions(c, &muxerOptions);
    }
    // Success is 0 or, when the streams were set up earlier, 1.
    const int ret = avformat_write_header(format, &muxerOptions);
    av_dict_free(&muxerOptions);
    c->openDeadline = 0;
    if (ret < 0) {
        TDFFmpegPrintError(ret);
        return ret;
    }
    c->ended = 0;
    try {
        c->thread = std::thread(writerLoop, c);
    } catch (const std::system_error &error) {
        c->ended = 1;
        const int code = -error.code().value();
        TDFFmpegPrintError(code);
        return code;
    }
    return 0;
}

int muxerResume(void *ctx) {
    context(ctx)->paused = 0;
    return 0;
}

int muxerPause(void *ctx) {
    context(ctx)->paused = 1;
    return 0;
}

int muxerStop(void *ctx) {
    MuxerContext *c = context(ctx);
    c->paused = 0;
    if (!c->isLocal) {
        // A network output gets ten seconds to drain; then its I/O is cut off.
        const int64_t begin = av_gettime_relative();
        while (!c->ended) {
            if (av_gettime_relative() - begin > 10000000) {
                break;
            }
            sleepMs(400);
        }
        c->abort = 1;
    }
    while (!c->ended) {
        sleepMs(200);
    }
    if (c->thread.joinable()) {
        c->thread.join();
    }
    // The caller learns that the output is incomplete.
    return c->finishError;
}

int muxerSetOutputDescriptor(void *ctx, int fd) {
    MuxerContext *c = context(ctx);
    if (fd < 0 || !c->format || !c->isLocal || c->thread.joinable()) {
        return AVERROR(EINVAL);
    }
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        const int code = AVERROR(errno);
        TDFFmpegPrintError(code);
        return code;
    }
    if (c->outputFd >= 0) {
        close(c->outputFd);
    }
    c->outputFd = copy;
    return 0;
}

int muxerSetErrorCallback(void *ctx, TDMuxerErrorCallback callback, void *opaque) {
    MuxerContext *c = context(ctx);
    if (c->thread.joinable()) {
        return AVERROR(EINVAL);
    }
    c->errorCallback = callback;
    c->errorOpaque = opaque;
    return 0;
}

double muxerDuration(void *ctx) {
    return context(ctx)->duration;
}

void muxerFree(void **ctx) {
    if (!ctx || !*ctx) {
        return;
    }
    MuxerContext *c = context(*ctx);
    if (c->thread.joinable()) {
        // Only without a stop: a paused writer would otherwise wait for ever.
        c->abort = 1;
        c->thread.join();
    }
    delete c;
    *ctx = nullptr;
}

}  // namespace

const TDMuxer TDMuxerTable = {
    .alloc = muxerAlloc,
    .open = muxerOpen,
    .add_audio_stream = muxerAddAudioStream,
    .add_video_stream = muxerAddVideoStream,
    .start = muxerStart,
    .resume = muxerResume,
    .pause = muxerPause,
    .stop = muxerStop,
    .duration = muxerDuration,
    .free = muxerFree,
    .set_output_descriptor = muxerSetOutputDescriptor,
    .set_error_callback = muxerSetErrorCallback,
};
