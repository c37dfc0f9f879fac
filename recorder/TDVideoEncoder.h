#pragma once

#include "recorder/TDCallbacks.h"

struct VideoSampleBuffer;

// Pictures to H.264 access units. Integer results are >= 0 on success, negative on failure.
// The parameters callback comes once, before the first packet; packets come as Annex-B access
// units with pts = dts in microseconds and the key flag on IDR, on the encoder's own threads.
struct TDVideoEncoder {
    void *(*alloc)(void);
    int (*init)(void *ctx, int width, int height, int bitRate);
    int (*set_params_callback)(void *ctx, TDVideoParamsCallback callback, void *opaque);
    int (*set_packet_callback)(void *ctx, TDPacketCallback callback, void *opaque);
    int (*start)(void *ctx);
    // The sample buffer's picture at its presentation time; the results of encode below.
    int (*encode_sample_buffer)(void *ctx, const VideoSampleBuffer *sampleBuffer);
    // Negative: the picture is lost. AVERROR(EAGAIN): the encoder was busy and dropped it,
    // which is no error; any other negative value is a failure.
    int (*encode)(void *ctx, const PixelBufferRef &picture, int64_t ptsUs, int64_t durationUs);
    // Delivers what the encoder still holds, then no packet after it returns.
    int (*shutdown)(void *ctx);
    void (*free)(void **ctx);
};

// The engine's own table.
extern const TDVideoEncoder TDVideoEncoderTable;
