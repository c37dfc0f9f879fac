#pragma once

#include "recorder/TDCallbacks.h"

struct AVCodecContext;

// Audio codec indexes.
enum {
    TDAudioCodecPCM16 = 1,  // signed 16-bit little-endian
    TDAudioCodecAAC = 2,
    TDAudioCodecMP3 = 3,
};

// PCM to AAC, MP3 or PCM packets. Integer results are >= 0 on success, negative on failure.
// Called on the worker's thread and its audio encode queue; packets are delivered from inside
// encode and flush, on the calling thread.
struct TDAudioEncoder {
    bool (*accepts_sample_format)(int format);
    bool (*accepts_codec)(int codecIndex);
    void *(*alloc)(void);
    int (*init)(void *ctx, int inChannels, int inSampleRate, int codecIndex, int outChannels,
                int outSampleRate, int bitRate);
    int (*set_packet_callback)(void *ctx, TDPacketCallback callback, void *opaque);
    int (*set_input_format_callback)(void *ctx, TDInputFormatCallback callback, void *opaque);
    int (*prepare)(void *ctx);
    // The codec's global header, if any; the bytes stay the encoder's.
    int (*get_extradata)(void *ctx, const uint8_t **data, int *size);
    // Handed to the muxer to describe the stream.
    AVCodecContext *(*codec_context)(void *ctx);
    // Input bytes per encoder frame.
    int (*frame_bytes)(void *ctx);
    // Negative: the frame is lost.
    int (*encode)(void *ctx, const uint8_t *pcm, int32_t size, int64_t ptsUs);
    // Drains every pending packet into the callback.
    int (*flush)(void *ctx);
    void (*free)(void **ctx);
};

// The engine's own table.
extern const TDAudioEncoder TDAudioEncoderTable;
