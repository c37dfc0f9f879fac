/*
 * Adapts TDVideoCaptureScreen to the C-style TDVideoCapture table, where each slot casts its
 * opaque pointer to a context holding the capture object, the frame and source-lost callbacks, and
 * their opaque values. Init builds the capture with closures that read the callbacks from the
 * context when they fire, so setters called after init still take effect; those closures run on
 * the capture's loop queue. Init and free stop any running loop before the capture is replaced or
 * the context deleted, because the closures hold a raw pointer to the context. Slots that need a
 * capture give -1 or 0 when there is none.
 */
#include "recorder/TDVideoCapture.h"

#include <new>

#include "recorder/TDScreen.h"
#include "recorder/TDVideoCaptureScreen.h"

namespace {

// Made zeroed by alloc; the loop's closure reads the callback, so it is set before prepare.
struct TDVideoCaptureContext {
    // Empty until init makes a capture; replaced on each later init, after the old loop is
    // stopped.
    std::shared_ptr<TDVideoCaptureScreen> capture;
    TDVideoFrameCallback frame_cb;
    void *frame_opaque;
    TDSourceLostCallback lost_cb;
    void *lost_opaque;
};

TDVideoCaptureContext *context(void *ctx) {
    return static_cast<TDVideoCaptureContext *>(ctx);
}

// Value-initialised, so callbacks and opaque pointers start null and a frame or loss before any
// setter is ignored; nullptr when allocation fails.
void *vcapAlloc() {
    return new (std::nothrow) TDVideoCaptureContext{};
}

int vcapInit(void *ctx, int orientation, double fps) {
    TDVideoCaptureContext *c = context(ctx);
    if (!c) {
        return -1;
    }
    if (c->capture) {
        c->capture->stop();  // a loop left running would call into this context forever
    }
    // For an invalid frame rate or no screen this leaves capture null and init still returns 0;
    // prepare and start then give -1, and width and height give 0.
    c->capture = TDVideoCaptureScreen::initWithOrientation(
        orientation, fps,
        [c](const std::shared_ptr<TDVideoCaptureScreen> &, PixelBufferRef picture, double time) {
            if (c->frame_cb) {
                // Seconds become whole microseconds, truncated: a stamp of 1.5 s gives 1500000,
                // and the picture reference moves to the callback.
                c->frame_cb(c, std::move(picture), static_cast<int64_t>(time * 1000000.0),
                            c->frame_opaque);
            }
        });
    if (c->capture) {
        // Set here, before any prepare, because the loop reads this block without a lock.
        c->capture->setSourceLostBlk([c] {
            if (c->lost_cb) {
                c->lost_cb(c, c->lost_opaque);
            }
        });
    }
    return 0;
}

int vcapSetSourceLostCallback(void *ctx, TDSourceLostCallback callback, void *opaque) {
    TDVideoCaptureContext *c = context(ctx);
    if (!c) {
        return -1;
    }
    c->lost_cb = callback;
    c->lost_opaque = opaque;
    return 0;
}

int vcapSetFrameCallback(void *ctx, TDVideoFrameCallback callback, void *opaque) {
    TDVideoCaptureContext *c = context(ctx);
    if (!c) {
        return -1;
    }
    c->frame_cb = callback;
    c->frame_opaque = opaque;
    return 0;
}

int vcapPrepare(void *ctx) {
    TDVideoCaptureContext *c = context(ctx);
    return c && c->capture && c->capture->prepare() ? 0 : -1;
}

int vcapRotationForOrientation(void * /*ctx*/, int orientation) {
    return TDScreen::calcRotaionByOrientaion(orientation);
}

int vcapWidth(void *ctx) {
    TDVideoCaptureContext *c = context(ctx);
    return c && c->capture ? static_cast<int>(c->capture->size().width) : 0;
}

int vcapHeight(void *ctx) {
    TDVideoCaptureContext *c = context(ctx);
    return c && c->capture ? static_cast<int>(c->capture->size().height) : 0;
}

int vcapStart(void *ctx) {
    TDVideoCaptureContext *c = context(ctx);
    return c && c->capture && c->capture->start() ? 0 : -1;
}

int vcapPause(void *ctx) {
    TDVideoCaptureContext *c = context(ctx);
    return c && c->capture && c->capture->pause() ? 0 : -1;
}

int vcapStop(void *ctx) {
    TDVideoCaptureContext *c = context(ctx);
    return c && c->capture && c->capture->stop() ? 0 : -1;
}

double vcapDuration(void *ctx) {
    TDVideoCaptureContext *c = context(ctx);
    return c && c->capture ? c->capture->duration() : 0;
}

void vcapFree(void **ctx) {
    if (!ctx || !*ctx) {
        return;
    }
    TDVideoCaptureContext *c = context(*ctx);
    if (c->capture) {
        // The loop's closure points at this context: it ends before the context goes.
        c->capture->stop();
        c->capture.reset();
    }
    delete c;
    *ctx = nullptr;
}

}  // namespace

const TDVideoCapture TDVideoCaptureTable = {
    .alloc = vcapAlloc,
    .init = vcapInit,
    .set_frame_callback = vcapSetFrameCallback,
    .prepare = vcapPrepare,
    .rotation_for_orientation = vcapRotationForOrientation,
    .width = vcapWidth,
    .height = vcapHeight,
    .start = vcapStart,
    .pause = vcapPause,
    .stop = vcapStop,
    .duration = vcapDuration,
    .free = vcapFree,
    .set_source_lost_callback = vcapSetSourceLostCallback,
};
