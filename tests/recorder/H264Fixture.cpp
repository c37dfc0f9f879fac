/*
 * Makes real H.264 material for the parser tests by driving libx264 through libavcodec.
 * openEncoder configures an encoder with global headers so that its SPS and PPS land in the
 * extradata, and parameterSets pulls them out with splitAnnexB. writeMovie goes further: it
 * encodes painted frames and muxes them into a file. Failures go through ADD_FAILURE or EXPECT so
 * the running test fails, and the caller then gets empty parameter sets. The deleters wrap libav's
 * free functions, so each early return still releases the codec context, output, frame and packet
 * it holds.
 */
#include "H264Fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace h264fixture {
namespace {

// Each deleter passes the address of its own copy of the pointer, because the libav free functions
// take a pointer to the pointer and null it.
struct CodecContextFree {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
// Closes the file that avio_open opened before freeing the context; pb is still null when a
// failure came before avio_open, and the check covers that.
struct OutputFree {
    void operator()(AVFormatContext *f) const {
        if (f->pb != nullptr) {
            avio_closep(&f->pb);
        }
        avformat_free_context(f);
    }
};

using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;

// Returns null, after failing the test, when libx264 is missing or refuses the settings (for
// instance a profile it does not know).
CodecContext openEncoder(const EncoderSettings &settings) {
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) {
        ADD_FAILURE() << "libx264 is not available in libavcodec";
        return nullptr;
    }
    CodecContext context(avcodec_alloc_context3(codec));
    context->width = settings.width;
    context->height = settings.height;
    // Turns a name such as "yuv444p" into the pixel-format enum; writeMovie allocates its frame in
    // this same format.
    context->pix_fmt = av_get_pix_fmt(settings.pixelFormat);
    // Sets 25 frames a second with pts counted in frames, a keyframe at least every 8 frames, and
    // no B-frames, so packets come out in presentation order.
    context->time_base = AVRational{1, 25};
    context->framerate = AVRational{25, 1};
    context->gop_size = 8;
    context->max_b_frames = 0;
    // The global header flag makes libx264 put the SPS and PPS in extradata, which is where
    // parameterSets reads them.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(context->priv_data, "preset", "veryfast", 0);
    av_opt_set(context->priv_data, "profile", settings.profile, 0);
    // An empty string leaves libx264's defaults; the tests pass options such as cqm=jvt or
    // interlaced=1 here.
    if (settings.x264Params[0] != '\0') {
        av_opt_set(context->priv_data, "x264-params", settings.x264Params, 0);
    }
    int ret = avcodec_open2(context.get(), codec, nullptr);
    if (ret < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(ret, text, sizeof(text));
        ADD_FAILURE() << "libx264 did not open: " << text;
        return nullptr;
    }
    return context;
}

// Keeps the first SPS (NAL type 7, the low five bits of the header byte) and the first PPS (type
// 8); later duplicates and other unit types are ignored.
ParameterSets parameterSets(const AVCodecContext *context) {
    ParameterSets sets;
    Bytes extradata(context->extradata, context->extradata + context->extradata_size);
    for (const Bytes &unit : splitAnnexB(extradata)) {
        // Empty units, which back-to-back start codes give, are skipped before their first byte is
        // read.
        if (unit.empty()) {
            continue;
        }
        if ((unit[0] & 0x1F) == 7 && sets.sps.empty()) {
            sets.sps = unit;
        } else if ((unit[0] & 0x1F) == 8 && sets.pps.empty()) {
            sets.pps = unit;
        }
    }
    EXPECT_FALSE(sets.sps.empty()) << "no SPS in the encoder's extradata";
    EXPECT_FALSE(sets.pps.empty()) << "no PPS in the encoder's extradata";
    return sets;
}

// A moving gradient, so that the frames differ.
void paint(AVFrame *frame, int index) {
    for (int plane = 0; plane < 3 && frame->data[plane] != nullptr; ++plane) {
        // The luma plane takes full height and planes 1 and 2 take half rounded up; each row is
        // written across its whole linesize, padding included.
        const int rows = plane == 0 ? frame->height : AV_CEIL_RSHIFT(frame->height, 1);
        for (int y = 0; y < rows; ++y) {
            uint8_t *row = frame->data[plane] + y * frame->linesize[plane];
            for (int x = 0; x < frame->linesize[plane]; ++x) {
                // The value wraps mod 256, and index*7 shifts the pattern every frame so
                // consecutive frames differ; for example frame 2 at x=0, y=0 in plane 1 gives 14 +
                // 50 = 64.
                row[x] = static_cast<uint8_t>(x + y * 3 + index * 7 + plane * 50);
            }
        }
    }
}

}  // namespace

// Scans for the three-byte start code 00 00 01 and drops any bytes before the first one. Zeros
// just before a start code are trimmed from the unit that ends there, so a four-byte code leaves
// no stray 0. Example: 00 00 00 01 67 AA 00 00 01 68 BB gives {67 AA} and {68 BB}.
std::vector<Bytes> splitAnnexB(const Bytes &stream) {
    std::vector<Bytes> units;
    size_t i = 0;
    // SIZE_MAX marks that no start code has been seen yet, so nothing is emitted before it.
    size_t unitStart = SIZE_MAX;
    while (i + 3 <= stream.size()) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            if (unitStart != SIZE_MAX) {
                size_t end = i;
                while (end > unitStart && stream[end - 1] == 0) {
                    --end;
                }
                units.emplace_back(stream.begin() + unitStart, stream.begin() + end);
            }
            i += 3;
            unitStart = i;
        } else {
            ++i;
        }
    }
    // The last unit runs to the end of the stream and keeps any trailing zeros.
    if (unitStart != SIZE_MAX) {
        units.emplace_back(stream.begin() + unitStart, stream.end());
    }
    return units;
}

// Opens an encoder only to read its extradata; no frame is encoded.
ParameterSets encodeHeaders(const EncoderSettings &settings) {
    CodecContext context = openEncoder(settings);
    if (context == nullptr) {
        return {};
    }
    return parameterSets(context.get());
}

ParameterSets writeMovie(const std::string &path, const char *muxer, int frames,
                         const EncoderSettings &settings) {
    CodecContext context = openEncoder(settings);
    if (context == nullptr) {
        return {};
    }
    ParameterSets sets = parameterSets(context.get());

    AVFormatContext *rawOutput = nullptr;
    // The muxer name picks the format; a nonzero return or an unknown name fails the test.
    if (avformat_alloc_output_context2(&rawOutput, nullptr, muxer, path.c_str()) < 0) {
        ADD_FAILURE() << "no muxer " << muxer;
        return {};
    }
    std::unique_ptr<AVFormatContext, OutputFree> output(rawOutput);
    AVStream *stream = avformat_new_stream(output.get(), nullptr);
    // Copies the encoder's extradata and size into the stream, so the file carries the same
    // parameter sets this function returns.
    avcodec_parameters_from_context(stream->codecpar, context.get());
    stream->time_base = context->time_base;
    if (avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 ||
        avformat_write_header(output.get(), nullptr) < 0) {
        ADD_FAILURE() << "cannot start " << path;
        return {};
    }

    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    frame->format = context->pix_fmt;
    frame->width = context->width;
    frame->height = context->height;
    // The buffer is allocated once; av_frame_make_writable in the loop replaces it if the encoder
    // still holds a reference to the previous frame.
    av_frame_get_buffer(frame.get(), 0);
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());

    // Takes every packet the encoder has ready. Receive stops the loop with EAGAIN when the
    // encoder wants more input and with EOF after the flush.
    auto drain = [&]() {
        while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
            // avformat_write_header may change the stream's time base, so each packet is rescaled
            // from the encoder's 1/25.
            av_packet_rescale_ts(packet.get(), context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            EXPECT_GE(av_interleaved_write_frame(output.get(), packet.get()), 0);
        }
    };
    for (int i = 0; i < frames; ++i) {
        av_frame_make_writable(frame.get());
        paint(frame.get(), i);
        frame->pts = i;
        EXPECT_GE(avcodec_send_frame(context.get(), frame.get()), 0);
        drain();
    }
    // A null frame flushes the encoder, so the frames it buffered come out before the trailer is
    // written.
    avcodec_send_frame(context.get(), nullptr);
    drain();
    EXPECT_GE(av_write_trailer(output.get()), 0);
    return sets;
}

Bytes readFile(const std::string &path) {
    // A file that cannot be opened reads as empty bytes.
    std::ifstream in(path, std::fstream::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const Bytes &bytes) {
    // trunc replaces whatever the file held before.
    std::ofstream out(path, std::fstream::binary | std::fstream::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace h264fixture
