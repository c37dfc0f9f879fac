#pragma once

// The one place that knows which FFmpeg the engine runs on: the codec index map, error texts,
// the components the engine relies on, and RAII owners for FFmpeg's objects.

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

struct AVFilterGraph;

// The codec identifier of an audio codec index (1 PCM, 2 AAC, 3 MP3); AV_CODEC_ID_NONE for
// any other.
AVCodecID TDCodecIdForIndex(int codecIndex);

// The same muxer, but accepting decoding time stamps that repeat (AVFMT_TS_NONSTRICT): the
// muxer descriptions are const in this FFmpeg, so this hands out a copy that lives as long as
// the process. Muxers that have the flag already come back as they are.
const AVOutputFormat *TDNonStrictOutputFormat(const AVOutputFormat *format);

// The encoder for an audio codec index: "libfdk_aac" when this FFmpeg has it, else the
// native "aac"; "libmp3lame" for MP3. nullptr when there is none.
const AVCodec *TDFindAudioEncoder(int codecIndex);

// FFmpeg's text for an error code, or the system's for the negated code.
std::string TDFFmpegErrorText(int code);

// An I/O context that writes, and seeks when the descriptor can, through a descriptor the
// caller opened: this FFmpeg has no protocol for one. It takes over fd (closed by
// TDDescriptorIOClose, or here on failure). nullptr with *error set when it cannot be made.
AVIOContext *TDDescriptorIOOpen(int fd, int *error);
// Flushes, closes the descriptor and frees the context; *context becomes nullptr. The first
// of the flush's and close's errors, else 0.
int TDDescriptorIOClose(AVIOContext **context);

// Prints an FFmpeg error as the engine's log line: "0x%X(%d) : %s\n\n" on standard output.
void TDFFmpegPrintError(int code);

// Once per process: FFmpeg registers its own components, so this checks that every muxer,
// encoder, protocol, filter and bitstream filter the engine relies on is present, logs any
// that is missing, and initialises the network layer. Safe to call from any thread.
void TDFFmpegRegisterAll();

struct TDAVPacketDeleter {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct TDAVFrameDeleter {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct TDAVCodecContextDeleter {
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
using TDAVPacketPtr = std::unique_ptr<AVPacket, TDAVPacketDeleter>;
using TDAVFramePtr = std::unique_ptr<AVFrame, TDAVFrameDeleter>;
using TDAVCodecContextPtr = std::unique_ptr<AVCodecContext, TDAVCodecContextDeleter>;

// Frees the graph with every filter in it.
struct TDAVFilterGraphDeleter {
    void operator()(AVFilterGraph *graph) const;
};
using TDAVFilterGraphPtr = std::unique_ptr<AVFilterGraph, TDAVFilterGraphDeleter>;
