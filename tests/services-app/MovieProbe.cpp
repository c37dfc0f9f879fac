/*
 * Opens a movie file or stream with FFmpeg and fills a MovieProbe with what it finds: whether it
 * opened, its length, the best video and audio stream's codec names, the picture size, colour
 * matrix and rotation, and whether a first picture and a first sound decode. probeMovie opens the
 * container, reads stream info, opens one decoder per chosen stream through openDecoder, then
 * reads every packet to the end. Each packet is fed only to its stream's decoder, and only until
 * that decoder has produced one frame. The result tells whether reading stopped at the end of the
 * file or on an error, with FFmpeg's message for the error.
 */
#include "tests/services-app/MovieProbe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
}

#include <cmath>
#include <memory>

namespace {

// Turns an FFmpeg error code into its text; the buffer is zeroed so the result is an empty string
// if av_strerror writes nothing.
std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

// Deleters that let unique_ptr release FFmpeg objects, which are freed through a pointer to the
// pointer.
struct InputCloser {
    void operator()(AVFormatContext *format) const { avformat_close_input(&format); }
};
struct CodecFreer {
    void operator()(AVCodecContext *codec) const { avcodec_free_context(&codec); }
};
struct PacketFreer {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
using Codec = std::unique_ptr<AVCodecContext, CodecFreer>;

// Returns an opened decoder for the stream's codec, or null when FFmpeg has no decoder for it or
// when copying the parameters or opening fails.
Codec openDecoder(const AVStream *stream) {
    const AVCodec *decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (decoder == nullptr) {
        return nullptr;
    }
    Codec codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0 ||
        avcodec_open2(codec.get(), decoder, nullptr) < 0) {
        return nullptr;
    }
    return codec;
}

// True once the decoder gives a frame for the packets fed so far.
bool decodes(AVCodecContext *codec, const AVPacket *packet, AVFrame *frame) {
    if (avcodec_send_packet(codec, packet) < 0) {
        return false;
    }
    // A decoder that needs more input answers with an error, so this returns false; the caller
    // keeps feeding later packets until one returns true.
    return avcodec_receive_frame(codec, frame) >= 0;
}

}  // namespace

MovieProbe probeMovie(const std::string &path) {
    MovieProbe probe;
    AVFormatContext *raw = nullptr;
    int ret = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (ret < 0) {
        probe.error = "open: " + errorText(ret);
        return probe;
    }
    std::unique_ptr<AVFormatContext, InputCloser> format(raw);
    if ((ret = avformat_find_stream_info(format.get(), nullptr)) < 0) {
        probe.error = "stream info: " + errorText(ret);
        return probe;
    }
    probe.opened = true;
    // The duration is in AV_TIME_BASE units: 3000000 gives 3.0 seconds. An unknown duration is not
    // positive, so it leaves 0.
    if (format->duration > 0) {
        probe.durationSeconds = static_cast<double>(format->duration) / AV_TIME_BASE;
    }

    // A negative index means no such stream; no packet's stream_index matches it, and its decoder
    // stays null.
    const int videoIndex =
        av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audioIndex =
        av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    Codec video;
    Codec audio;
    if (videoIndex >= 0) {
        const AVCodecParameters *p = format->streams[videoIndex]->codecpar;
        probe.videoCodec = avcodec_get_name(p->codec_id);
        probe.width = p->width;
        probe.height = p->height;
        size_t size = 0;
        const uint8_t *matrix =
            av_stream_get_side_data(format->streams[videoIndex], AV_PKT_DATA_DISPLAYMATRIX, &size);
        if (matrix != nullptr && size >= 9 * sizeof(int32_t)) {
            // The matrix's angle is negated and folded into -180..180 by std::remainder: an angle
            // of 270 becomes -90.
            const double turn = -av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
            probe.rotation = std::remainder(turn, 360.0);
        }
        probe.colourMatrix = av_color_space_name(p->color_space);
        video = openDecoder(format->streams[videoIndex]);
    }
    if (audioIndex >= 0) {
        probe.audioCodec = avcodec_get_name(format->streams[audioIndex]->codecpar->codec_id);
        audio = openDecoder(format->streams[audioIndex]);
    }

    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    while ((ret = av_read_frame(format.get(), packet.get())) >= 0) {
        if (packet->stream_index == videoIndex && video && !probe.decodedPicture) {
            // Once decodedPicture is true, this stream's later packets are skipped.
            probe.decodedPicture = decodes(video.get(), packet.get(), frame.get());
        } else if (packet->stream_index == audioIndex && audio && !probe.decodedSound) {
            probe.decodedSound = decodes(audio.get(), packet.get(), frame.get());
        }
        av_packet_unref(packet.get());
    }
    // A decoder that holds frames back gives them up at the end of its stream.
    if (video && !probe.decodedPicture) {
        // A null packet puts the decoder into draining, so frames it held back can still come out.
        probe.decodedPicture = decodes(video.get(), nullptr, frame.get());
    }
    // ret holds the last av_read_frame result; only AVERROR_EOF counts as reading to the end.
    probe.readToEnd = ret == AVERROR_EOF;
    if (!probe.readToEnd) {
        probe.error = "read: " + errorText(ret);
    }
    return probe;
}
