#pragma once

#include "recorder/TDCallbacks.h"

// Microphone capture. Integer results are >= 0 on success, negative on failure. Called by the
// recorder worker under the recorder's lock; callbacks come on the capture's own thread.
struct TDAudioCapture {
    // Sample format of the delivered PCM; 1 is signed 16-bit interleaved.
    int (*sample_format)(void);
    // A new context, or nullptr.
    void *(*alloc)(void);
    // Makes the capture for this format.
    int (*init)(void *ctx, int channels, int sampleRate);
    int (*set_data_callback)(void *ctx, TDAudioDataCallback callback, void *opaque);
    int (*set_begin_interruption_callback)(void *ctx, TDInterruptionCallback callback,
                                           void *opaque);
    int (*set_end_interruption_callback)(void *ctx, TDInterruptionCallback callback, void *opaque);
    // The capture's stream description (owned by the context), or nullptr.
    const AudioStreamBasicDescription *(*get_format)(void *ctx);
    // Every delivery holds at most this many bytes.
    int (*setup)(void *ctx, int bufferBytes);
    // Deliveries begin, or resume after a pause.
    int (*start)(void *ctx);
    // Deliveries stop; the time stamps go on without a gap.
    int (*pause)(void *ctx);
    // No delivery after it returns.
    int (*stop)(void *ctx);
    // Seconds of PCM delivered, with any sound lost on the way; negative for none.
    double (*duration)(void *ctx);
    // Releases everything and clears *ctx.
    void (*free)(void **ctx);
    // Optional (nullptr: the capture cannot tell): set before start.
    int (*set_source_lost_callback)(void *ctx, TDSourceLostCallback callback, void *opaque);
};

// The engine's own table.
extern const TDAudioCapture TDAudioCaptureTable;
