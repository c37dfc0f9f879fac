/*
 * A C-style media extractor over libavformat and libavcodec, driven through one MediaExtractor
 * context. me_open or me_open_io takes the process-wide FFmpeg lock, opens the input limited to
 * plain files and reads its stream info; on success the lock stays held until me_close.
 * me_get_metas then builds, once, a text description of the container and of each stream, and
 * records the first video stream. me_extract_frame needs that record, so it fails until
 * me_get_metas has run; it decodes one picture near a time and hands it over as packed RGB24.
 * Blocking FFmpeg calls end through me_interrupt_cb, which reads the context's deadline and closed
 * flag.
 */
#include "media/MediaExtractor.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "media/FFmpegCommLock.h"
#include "platform/media/FFmpegOwners.h"
#include "platform/media/ScalerColours.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

// kind and format must be string literals, because they are joined into one format string at
// compile time; output goes to stdout through meLog.
#define ME_LOG(kind, function, format, ...)                            \
    meLog("[%s " kind "] {%s:%d} " format "\n", "Extractor", function, \
          __LINE__ __VA_OPT__(, ) __VA_ARGS__)
// Each logging function names itself in a local `fn`.
#define ME_INFO(format, ...) ME_LOG("Info ", fn, format __VA_OPT__(, ) __VA_ARGS__)
#define ME_ERROR(format, ...) ME_LOG("Error", fn, format __VA_OPT__(, ) __VA_ARGS__)

namespace {

using namespace media;

// Larger pictures are refused: a thumbnail of them would not fit the memory of a small machine.
constexpr int kMaxPictureSide = 16384;
// 8192 × 8192 is 67,108,864 pixels, about 201 MB as RGB24. Each side may reach 16384 only while
// the product stays under this, as in 16384 × 4096.
constexpr int64_t kMaxPicturePixels = int64_t(8192) * 8192;
// Counts every read attempt in one extraction, including packets of other streams, failed reads
// and reads past the end.
constexpr int kMaxPackets = 200;
// Bounds on what opening a file may read before it gives up finding the streams.
constexpr const char *kProbeSize = "5000000";
constexpr const char *kFormatProbeSize = "1048576";
// FFmpeg takes probesize and formatprobesize in bytes and analyzeduration in microseconds.
constexpr const char *kAnalyzeDuration = "5000000";

void meLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
void meLog(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    // Flushed after every line, so the messages reach stdout at once.
    fflush(stdout);
}

void print_error(const char *what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    const char *reason = text;
    // When FFmpeg has no text for the code, the code is read as a negated errno value, as AVERROR
    // builds them.
    if (av_strerror(code, text, sizeof text) < 0) {
        reason = strerror(-code);
    }
    ME_LOG("Error", "print_error", "%s: %s : %d", what, reason, code);
}

// Appends key "!:!" value pairs to one entry's buffer. Once something does not fit, the text
// ends at the last whole character that did and nothing more is written.
class MetaText {
public:
    // Appends after any text already in the buffer. The buffer must be NUL-terminated and hold
    // kMEMetaBufferSize bytes, as the zeroed calloc buffers of me_get_metas do.
    explicit MetaText(char *buffer) : buffer_(buffer), length_(strlen(buffer)) {}

    void add(const char *key, const char *value) {
        // The separator goes only between pairs, never before the first.
        if (length_ > 0) {
            append("!#!");
        }
        append(key);
        append("!:!");
        append(value != nullptr ? value : "");
    }
    void add(const char *key, long long value) { add(key, std::to_string(value).c_str()); }
    void addTags(const AVDictionary *tags) {
        const AVDictionaryEntry *tag = nullptr;
        // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so this walks all tags in
        // their order.
        while ((tag = av_dict_get(tags, "", tag, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
            add(tag->key, tag->value);
        }
    }

private:
    void append(const char *piece) {
        if (full_) {
            return;
        }
        size_t size = strlen(piece);
        // length_ never exceeds kMEMetaTextLimit, so the terminating NUL written below always
        // lands inside the buffer.
        const size_t room = kMEMetaTextLimit - length_;
        if (size > room) {
            full_ = true;
            size = room;
            // Never end inside a character: back off over its continuation bytes and its lead.
            while (size > 0 && (static_cast<unsigned char>(piece[size]) & 0xC0) == 0x80) {
                --size;
            }
        }
        memcpy(buffer_ + length_, piece, size);
        length_ += size;
        buffer_[length_] = '\0';
    }

    char *buffer_;
    size_t length_;
    // Once set, every later piece is dropped, separators included, so the text can end partway
    // through a key or a value.
    bool full_ = false;
};

void addProgramTags(MetaText &text, const AVFormatContext *fmt, unsigned streamIndex) {
    // Each program that contains the stream adds its tags once; the break stops a second match
    // inside the same program.
    for (unsigned p = 0; p < fmt->nb_programs; ++p) {
        const AVProgram *program = fmt->programs[p];
        for (unsigned s = 0; s < program->nb_stream_indexes; ++s) {
            if (program->stream_index[s] == streamIndex) {
                text.addTags(program->metadata);
                break;
            }
        }
    }
}

// Clockwise degrees in [0, 360) from the stream's display matrix, as players turn the
// picture; false without a matrix.
bool displayRotation(const AVStream *stream, int *degrees) {
    size_t size = 0;
    const uint8_t *data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // The copy below reads nine 32-bit values, so shorter side data is refused.
    if (data == nullptr || size < 9 * sizeof(int32_t)) {
        return false;
    }
    int32_t matrix[9];
    memcpy(matrix, data, sizeof matrix);
    const double angle = av_display_rotation_get(matrix);
    if (!std::isfinite(angle)) {
        return false;
    }
    // The angle is counter-clockwise and gets negated: 90 becomes -90, and ((-90 % 360) + 360) %
    // 360 gives 270.
    const long rounded = std::lround(-angle);
    *degrees = static_cast<int>(((rounded % 360) + 360) % 360);
    return true;
}

// A negative index writes entry 0, the container. Its chapter tags come first, then the fixed
// keys, then the container's own tags; where keys repeat, the later text wins in the dictionaries
// MEExtractor builds.
void me_build_meta(const AVFormatContext *fmt, MEMeta *meta, int mediaType, int index) {
    MetaText text(meta->text);
    if (index < 0) {
        meta->type = MEMetaTypeOther;
        for (unsigned c = 0; c < fmt->nb_chapters; ++c) {
            text.addTags(fmt->chapters[c]->metadata);
        }
        text.add("format", fmt->iformat->name);
        text.add("num_tracks", static_cast<long long>(fmt->nb_streams));
        // The input's size from avio_size, or the negative AVERROR(ENOSYS) when there is no I/O
        // context.
        text.add("length", static_cast<long long>(fmt->pb ? avio_size(fmt->pb) : AVERROR(ENOSYS)));
        text.add("bit_rate", static_cast<long long>(fmt->bit_rate));
        // Pause and seek are both reported from the I/O context's seekable flag.
        const char *seekable = fmt->pb != nullptr && fmt->pb->seekable ? "true" : "false";
        text.add("cap_pause", seekable);
        text.add("cap_seek", seekable);
        if (fmt->duration != AV_NOPTS_VALUE) {
            // The duration is in microseconds and is written in milliseconds: 12,345,678 becomes
            // 12345.
            text.add("duration", static_cast<long long>(fmt->duration / 1000));
        }
        text.addTags(fmt->metadata);
        return;
    }

    const AVStream *stream = fmt->streams[index];
    const AVCodecParameters *par = stream->codecpar;
    switch (mediaType) {
        case AVMEDIA_TYPE_VIDEO: {
            meta->type = MEMetaTypeVideo;
            addProgramTags(text, fmt, index);
            text.add("track_id", index);
            text.add("video_codec_id", par->codec_id);
            text.add("video_codec_name", avcodec_get_name(par->codec_id));
            text.add("video_width", par->width);
            text.add("video_height", par->height);
            text.add("video_bit_rate", static_cast<long long>(par->bit_rate));
            // A rate the container does not give is written as 0 rather than "nan" or "inf".
            const AVRational rate = stream->avg_frame_rate;
            char fps[64];
            // "%f" gives six decimals, so 30000/1001 is written as "29.970030".
            snprintf(fps, sizeof fps, "%f", rate.den != 0 ? double(rate.num) / rate.den : 0.0);
            text.add("video_frame_rate", fps);
            text.add("video_pix_fmt_id", par->format);
            // An unknown format gives a null name, which add writes as an empty value.
            text.add("video_pix_fmt_name", av_get_pix_fmt_name(AVPixelFormat(par->format)));
            // The orientation that the container keeps in the display matrix; a "rotate" tag of
            // the stream, if any, comes later and wins.
            int degrees = 0;
            if (displayRotation(stream, &degrees)) {
                text.add("rotate", degrees);
            }
            break;
        }
        case AVMEDIA_TYPE_AUDIO:
            meta->type = MEMetaTypeAudio;
            addProgramTags(text, fmt, index);
            text.add("track_id", index);
            text.add("audio_codec_id", par->codec_id);
            text.add("audio_codec_name", avcodec_get_name(par->codec_id));
            text.add("audio_bit_rate", static_cast<long long>(par->bit_rate));
            text.add("audio_sample_rate", par->sample_rate);
            text.add("audio_channels", par->ch_layout.nb_channels);
            text.add("audio_pix_fmt_id", par->format);
            text.add("audio_pix_fmt_name", av_get_sample_fmt_name(AVSampleFormat(par->format)));
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            meta->type = MEMetaTypeSubtitle;
            addProgramTags(text, fmt, index);
            text.add("track_id", index);
            break;
        // Data and attachment streams get neither program tags nor codec keys.
        default:
            meta->type = MEMetaTypeOther;
            text.add("track_id", index);
            break;
    }
    // Stream tags come last, after every key written above.
    text.addTags(stream->metadata);
}

void freeMetas(MediaExtractor *me) {
    if (me->metas != nullptr) {
        for (int32_t i = 0; i < me->count; ++i) {
            // The array comes from calloc, so entries whose text was never allocated are null and
            // free ignores them; this lets a half-built array be released.
            free(me->metas[i].text);
        }
        free(me->metas);
    }
    // Clearing both lets a later me_get_metas build the entries again.
    me->metas = nullptr;
    me->count = 0;
}

bool acceptablePicture(int width, int height) {
    // 16384 × 16384 passes the side limits but not the pixel limit.
    return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
           int64_t(width) * height <= kMaxPicturePixels;
}

// The frame as packed RGB24 of its own size, from malloc; null when its size or format is not
// one to convert.
uint8_t *packedRGB(const AVFrame *frame, SwsContext **scaler) {
    const auto format = static_cast<AVPixelFormat>(frame->format);
    if (!acceptablePicture(frame->width, frame->height) || format == AV_PIX_FMT_NONE ||
        !sws_isSupportedInput(format)) {
        return nullptr;
    }
    *scaler = sws_getCachedContext(*scaler, frame->width, frame->height, format, frame->width,
                                   frame->height, AV_PIX_FMT_RGB24, SWS_FAST_BILINEAR, nullptr,
                                   nullptr, nullptr);
    constexpr const char *fn = "me_extract_frame";
    ME_INFO("SwsScale %x", static_cast<unsigned>(format));
    if (*scaler == nullptr || media::setScalerColours(*scaler, frame, AVCOL_RANGE_JPEG) < 0) {
        return nullptr;
    }
    FramePtr rgb(av_frame_alloc());
    if (!rgb) {
        return nullptr;
    }
    rgb->format = AV_PIX_FMT_RGB24;
    rgb->width = frame->width;
    rgb->height = frame->height;
    // sws_scale answers the number of output rows, so anything short of the full height is
    // refused.
    if (av_frame_get_buffer(rgb.get(), 0) < 0 ||
        sws_scale(*scaler, frame->data, frame->linesize, 0, frame->height, rgb->data,
                  rgb->linesize) != frame->height) {
        return nullptr;
    }
    // av_frame_get_buffer may pad each line, so rows are copied one by one into a tight buffer. At
    // 640 × 480 that is 1920 bytes a row and 921,600 bytes in all.
    const size_t row = size_t(frame->width) * 3;
    // Allocated with malloc, so the receiver releases it with free.
    auto *packed = static_cast<uint8_t *>(malloc(row * frame->height));
    if (packed == nullptr) {
        return nullptr;
    }
    for (int y = 0; y < frame->height; ++y) {
        memcpy(packed + row * y, rgb->data[0] + ptrdiff_t(rgb->linesize[0]) * y, row);
    }
    return packed;
}

void armDeadline(MediaExtractor *me) {
    // The deadline uses the relative clock that me_interrupt_cb compares against. Opening and each
    // extraction set it again.
    me->deadline_us = av_gettime_relative() + kMEOperationTimeoutUs;
}

// Every input the demuxer opens, the file itself and any file a playlist names, must be a plain
// file: opening a FIFO blocks until someone writes to it, beyond the reach of the deadline.
int openPlainFile(AVFormatContext *s, AVIOContext **pb, const char *url, int flags,
                  AVDictionary **options) {
    // s->opaque is set to the context before avformat_open_input, so this callback can reach the
    // saved default opener.
    const auto *me = static_cast<const MediaExtractor *>(s->opaque);
    std::string name = url != nullptr ? url : "";
    // The main input is opened as "file:" plus the path, so the prefix is removed before the
    // check.
    if (name.rfind("file:", 0) == 0) {
        name.erase(0, 5);
    }
    // Every name, also one that reads like a URL: "a://b" is a path too, below a folder "a:".
    // Names of other protocols find no file and are refused, as the protocol list refuses them.
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file passes while a FIFO, a device or a
    // directory is refused.
    if (stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return AVERROR(EACCES);
    }
    return me->default_io_open(s, pb, url, flags, options);
}

int openInput(MediaExtractor *me, const char *path, AVIOContext *io) {
    constexpr const char *fn = "me_open";
    ME_INFO("Open BEGIN...");
    // A second open is refused while an input is open or the lock is held.
    if (me->fmt_ctx != nullptr || me->holds_lock) {
        ME_INFO("Open END.");
        return -1;
    }
    FFmpegCommLock();
    me->holds_lock = true;
    // Cleared so that a context closed earlier does not stop the new open at once through the
    // interrupt callback.
    me->closed = 0;
    me->video_stream_index = -1;
    av_log_set_callback(me_log_callback);

    // Used only on failure paths; a successful open keeps the lock until me_close.
    auto release = [&](int result) {
        me->holds_lock = false;
        FFmpegCommUnlock();
        ME_INFO("Open END.");
        return result;
    };

    AVFormatContext *fmt = avformat_alloc_context();
    if (fmt == nullptr) {
        return release(-1);
    }
    fmt->interrupt_callback.callback = me_interrupt_cb;
    fmt->interrupt_callback.opaque = me;
    fmt->opaque = me;
    me->default_io_open = fmt->io_open;
    fmt->io_open = openPlainFile;
    armDeadline(me);
    // With a caller's I/O context the name stays empty and the demuxer reads through that context.
    fmt->pb = io;
    AVDictionary *options = nullptr;
    // Only the file protocol is allowed, for the input and for anything it refers to.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "probesize", kProbeSize, 0);
    av_dict_set(&options, "formatprobesize", kFormatProbeSize, 0);
    av_dict_set(&options, "analyzeduration", kAnalyzeDuration, 0);
    // The file protocol named outright: a name that looks like "pipe:" or "http://" stays a
    // file name.
    const std::string url = io != nullptr ? std::string() : std::string("file:") + path;
    int ret = avformat_open_input(&fmt, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    // avformat_open_input frees the context and nulls it when it fails, hence the check before
    // closing.
    if (ret != 0 || fmt == nullptr) {
        print_error("avformat_open_input", ret);
        if (fmt != nullptr) {
            avformat_close_input(&fmt);
        }
        return release(ret < 0 ? ret : -1);
    }
    // Reading stream info may read and decode packets, within the probe bounds and the deadline.
    if ((ret = avformat_find_stream_info(fmt, nullptr)) < 0) {
        print_error("avformat_find_stream_info", ret);
        avformat_close_input(&fmt);
        return release(ret);
    }
    // The lock stays held on success and is released by me_close.
    me->fmt_ctx = fmt;
    ME_INFO("Open END.");
    return 0;
}

}  // namespace

MediaExtractor *me_alloc() {
    // nothrow new, so running out of memory gives null instead of an exception.
    return new (std::nothrow) MediaExtractor();
}

int me_open(MediaExtractor *me, const char *path) {
    if (me == nullptr || path == nullptr) {
        return -1;
    }
    return openInput(me, path, nullptr);
}

int me_open_io(MediaExtractor *me, AVIOContext *io) {
    if (me == nullptr || io == nullptr) {
        return -1;
    }
    return openInput(me, nullptr, io);
}

// metas and count are written before any check, so both must be valid pointers. The entries are
// built on the first call and cached, so later calls answer the same array. With two streams there
// are three entries: the container, then streams 0 and 1.
int me_get_metas(MediaExtractor *me, MEMeta **metas, int32_t *count) {
    *metas = nullptr;
    *count = 0;
    if (me == nullptr || me->fmt_ctx == nullptr) {
        return -1;
    }
    if (me->metas == nullptr) {
        const AVFormatContext *fmt = me->fmt_ctx;
        // video_stream_index is set only here, which is why me_extract_frame fails until this has
        // run.
        me->video_stream_index = -1;
        me->count = static_cast<int32_t>(fmt->nb_streams) + 1;
        me->metas = static_cast<MEMeta *>(calloc(me->count, sizeof(MEMeta)));
        bool allocated = me->metas != nullptr;
        for (int32_t i = 0; allocated && i < me->count; ++i) {
            me->metas[i].text = static_cast<char *>(calloc(kMEMetaBufferSize, 1));
            allocated = me->metas[i].text != nullptr;
        }
        // An allocation failure anywhere releases what was allocated and leaves no entries.
        if (!allocated) {
            freeMetas(me);
            return -1;
        }
        me_build_meta(fmt, &me->metas[0], -1, -1);
        for (unsigned i = 0; i < fmt->nb_streams; ++i) {
            const int type = fmt->streams[i]->codecpar->codec_type;
            me_build_meta(fmt, &me->metas[i + 1], type, static_cast<int>(i));
            if (type == AVMEDIA_TYPE_VIDEO && me->video_stream_index < 0) {
                me->video_stream_index = static_cast<int32_t>(i);
            }
        }
    }
    *metas = me->metas;
    *count = me->count;
    return 0;
}

// All outputs are zeroed first, so a failure never leaves stale values. Only rgb is required.
int me_extract_frame(MediaExtractor *me, int64_t time_us, uint8_t **rgb, int32_t *width,
                     int32_t *height) {
    if (rgb != nullptr) {
        *rgb = nullptr;
    }
    if (width != nullptr) {
        *width = 0;
    }
    if (height != nullptr) {
        *height = 0;
    }
    if (me == nullptr || rgb == nullptr) {
        return -1;
    }
    constexpr const char *fn = "me_extract_frame";
    const int32_t index = me->video_stream_index;
    ME_INFO("getFrameAtTime %d, %lld", index, static_cast<long long>(time_us));
    AVFormatContext *fmt = me->fmt_ctx;
    if (index < 0 || fmt == nullptr) {
        return -1;
    }
    armDeadline(me);
    int64_t t = time_us;
    if (static_cast<unsigned>(index) >= fmt->nb_streams) {
        ME_ERROR("getFrameAtTime: NO VIDEO STREAM");
        ME_INFO("getFrameAtTime %d, %lld END", index, static_cast<long long>(t));
        return -1;
    }
    AVStream *stream = fmt->streams[index];
    const AVCodecParameters *par = stream->codecpar;
    // The stream is read only for the length of this call and is put back to AVDISCARD_ALL on
    // every path past this point.
    stream->discard = AVDISCARD_DEFAULT;

    uint8_t *picture = nullptr;
    int32_t pictureWidth = 0;
    int32_t pictureHeight = 0;
    // An early return leaves picture null; the discard reset and the result handling below still
    // run.
    [&] {
        if (par->width < 1 || par->height < 1) {
            return;
        }
        const AVCodec *decoder = avcodec_find_decoder(par->codec_id);
        if (decoder == nullptr) {
            ME_ERROR("getFrameAtTime, can't find codec %d", par->codec_id);
            return;
        }
        ME_INFO("FIND CODEC_ID %d", par->codec_id);
        CodecContextPtr codec(avcodec_alloc_context3(decoder));
        bool opened = codec && avcodec_parameters_to_context(codec.get(), par) >= 0;
        if (opened) {
            // A single decoding thread; pkt_timebase is the stream's time base.
            codec->pkt_timebase = stream->time_base;
            codec->thread_count = 1;
            opened = avcodec_open2(codec.get(), decoder, nullptr) >= 0;
        }
        if (!opened) {
            ME_ERROR("getFrameAtTime, can't open codec %s", decoder->name);
            return;
        }
        ME_INFO("OPEN CODEC %s", decoder->name);
        ME_INFO("THUMB(%d %d)", par->width, par->height);
        FramePtr frame(av_frame_alloc());
        PacketPtr packet(av_packet_alloc());
        if (!frame || !packet) {
            return;
        }

        // An unknown duration is the smallest 64-bit value, so every time lands here and the
        // result stays negative: no seek.
        if (t < 0 || t > fmt->duration) {
            // A 90,000,000 µs duration with a time of -1 gives 29,999,997 µs.
            t = static_cast<int64_t>(static_cast<double>(fmt->duration) * 0.3333333);
        }
        // A time of 0 reads on from the current position without seeking. The target converts from
        // microseconds to the stream's time base: 2,000,000 µs at 1/90000 is 180,000.
        if (t >= 1) {
            const int64_t target = av_rescale_q(t, AVRational{1, 1000000}, stream->time_base);
            // The seek range is unbounded on both sides. The picture taken is the first one the
            // decoder yields afterwards, not one matched to the time.
            avformat_seek_file(fmt, index, INT64_MIN, target, INT64_MAX, 0);
        }

        SwsPtr scaler;
        auto takePicture = [&]() -> bool {
            // packedRGB may replace the cached context through the raw pointer, so ownership is
            // taken back after the call.
            SwsContext *raw = scaler.release();
            picture = packedRGB(frame.get(), &raw);
            scaler.reset(raw);
            if (picture != nullptr) {
                pictureWidth = frame->width;
                pictureHeight = frame->height;
            }
            // The frame is unreferenced each time, so the next receive can fill it again.
            av_frame_unref(frame.get());
            return picture != nullptr;
        };
        bool flushed = false;
        for (int n = 0; n < kMaxPackets && picture == nullptr; ++n) {
            const int read = av_read_frame(fmt, packet.get());
            if (read < 0) {
                // At the end, the pictures the decoder still holds.
                if (read == AVERROR_EOF && !flushed) {
                    flushed = true;
                    avcodec_send_packet(codec.get(), nullptr);
                    while (picture == nullptr &&
                           avcodec_receive_frame(codec.get(), frame.get()) == 0) {
                        takePicture();
                    }
                }
                continue;
            }
            // Packets of other streams, and any packet after the flush, are dropped unread.
            if (packet->stream_index != index || flushed) {
                av_packet_unref(packet.get());
                continue;
            }
            const int sent = avcodec_send_packet(codec.get(), packet.get());
            av_packet_unref(packet.get());
            // On other send errors the packet is skipped and the loop goes on to the next read.
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                ME_ERROR("FFMPEG NATIVE avcodec_decode_video2");
                continue;
            }
            int received = 0;
            while (picture == nullptr &&
                   (received = avcodec_receive_frame(codec.get(), frame.get())) == 0) {
                takePicture();
            }
            // EAGAIN and AVERROR_EOF from receive are normal ends of a round; only other errors
            // are logged.
            if (received < 0 && received != AVERROR(EAGAIN) && received != AVERROR_EOF) {
                ME_ERROR("FFMPEG NATIVE avcodec_decode_video2");
            }
        }
    }();
    stream->discard = AVDISCARD_ALL;
    ME_INFO("getFrameAtTime %d, %lld END", index, static_cast<long long>(t));
    // From here the malloc'd pixels belong to the caller.
    if (picture == nullptr) {
        return -1;
    }
    *rgb = picture;
    if (width != nullptr) {
        *width = pictureWidth;
    }
    if (height != nullptr) {
        *height = pictureHeight;
    }
    return 0;
}

int me_close(MediaExtractor *me) {
    if (me == nullptr) {
        return 0;
    }
    constexpr const char *fn = "me_close";
    ME_INFO("Close BEGIN...");
    freeMetas(me);
    // Set before the input is closed, so the interrupt callback answers 1 from then on.
    me->closed = 1;
    if (me->fmt_ctx != nullptr) {
        avformat_close_input(&me->fmt_ctx);
    }
    av_log_set_callback(nullptr);
    // The lock is released only by the open that took it, so closing twice releases it once.
    if (me->holds_lock) {
        me->holds_lock = false;
        FFmpegCommUnlock();
    }
    ME_INFO("Close END.");
    return 0;
}

void me_free(MediaExtractor **me) {
    if (me == nullptr || *me == nullptr) {
        return;
    }
    // me_close runs only when an input, the lock or entries remain; the caller's pointer is then
    // nulled.
    if ((*me)->fmt_ctx != nullptr || (*me)->holds_lock || (*me)->metas != nullptr) {
        me_close(*me);
    }
    delete *me;
    *me = nullptr;
}

// Discards every message FFmpeg logs while this callback is installed.
void me_log_callback(void *, int, const char *, va_list) {}

int me_interrupt_cb(void *opaque) {
    const auto *me = static_cast<const MediaExtractor *>(opaque);
    if (me == nullptr) {
        return 0;
    }
    const int64_t deadline = me->deadline_us.load();
    // A deadline of 0 means none. Answering 1 makes FFmpeg abandon the blocking call that asked.
    return me->closed.load() != 0 || (deadline != 0 && av_gettime_relative() > deadline) ? 1 : 0;
}
