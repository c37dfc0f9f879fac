#pragma once

#include "recorder/TDCallbacks.h"

struct AVCodecContext;

// A write of the running output failed (FFmpeg's code): on the writer thread, once per
// context, at the first failure. Not called for the cut-off of a stop.
typedef void (*TDMuxerErrorCallback)(void *muxerCtx, int code, void *opaque);

// Encoded packets to a movie file or a live stream, on a writer thread of its own that pulls
// packets through the read callback. Integer results are >= 0 on success, negative on failure
// (FFmpeg's codes passed through).
struct TDMuxer {
    // A new context, paused and not running, or nullptr.
    void *(*alloc)(void);
    // output: a file path or a URL (UTF-8); headers: extra I/O header lines, or nullptr.
    int (*open)(void *ctx, const char *output, const char *headers, TDReadPacketCallback read,
                void *opaque);
    // The stream index, or negative.
    int (*add_audio_stream)(void *ctx, AVCodecContext *codecContext, int codecIndex, int channels,
                            int sampleRate, int bitRate, const uint8_t *extradata,
                            int extradataSize);
    int (*add_video_stream)(void *ctx, int width, int height, int bitRate, int rotation,
                            const uint8_t *sps, int spsSize, const uint8_t *pps, int ppsSize);
    // Header written and writer running, still paused.
    int (*start)(void *ctx);
    int (*resume)(void *ctx);
    int (*pause)(void *ctx);
    // Returns once the writer has ended after writing (or trying to write) the trailer;
    // negative when the output could not be finished.
    int (*stop)(void *ctx);
    double (*duration)(void *ctx);
    // After stop: a writer still waiting inside the read callback would hold it up.
    void (*free)(void **ctx);

    // Optional slots (nullptr in tables that do without them).
    // After open, for a file output that the caller opened itself: the muxer keeps a
    // duplicate of fd and writes through it, and never opens the path, which then only
    // chooses the container.
    int (*set_output_descriptor)(void *ctx, int fd);
    // Before start.
    int (*set_error_callback)(void *ctx, TDMuxerErrorCallback callback, void *opaque);
};

// The engine's own table.
extern const TDMuxer TDMuxerTable;
