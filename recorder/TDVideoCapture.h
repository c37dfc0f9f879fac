#pragma once

#include "recorder/TDCallbacks.h"

// Screen capture. Integer results are >= 0 on success, negative on failure. Called by the
// worker under the recorder's lock; pictures come on the capture's frame-grab queue.
struct TDVideoCapture {
    void *(*alloc)(void);
    int (*init)(void *ctx, int orientation, double fps);
    int (*set_frame_callback)(void *ctx, TDVideoFrameCallback callback, void *opaque);
    // After it width and height are known; no picture comes before start.
    int (*prepare)(void *ctx);
    // Degrees for the muxer's "rotate" tag.
    int (*rotation_for_orientation)(void *ctx, int orientation);
    int (*width)(void *ctx);
    int (*height)(void *ctx);
    // Pictures flow; time stamps go on without the paused time.
    int (*start)(void *ctx);
    int (*pause)(void *ctx);
    // No picture after it returns.
    int (*stop)(void *ctx);
    // Seconds recorded; negative for none.
    double (*duration)(void *ctx);
    void (*free)(void **ctx);
    // Optional (nullptr: the capture cannot tell): set before prepare.
    int (*set_source_lost_callback)(void *ctx, TDSourceLostCallback callback, void *opaque);
};

// The engine's own table.
extern const TDVideoCapture TDVideoCaptureTable;
