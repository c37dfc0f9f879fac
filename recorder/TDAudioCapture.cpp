// The engine's microphone table over TDAudioCaptureQueue. The context also keeps the time stamp
// of the PCM delivered: it counts samples from 0 and stands still while paused, so a pause
// leaves no gap.
//
// Threads: the operations come from the recorder worker under the recorder's lock; the data
// block runs on the input queue's thread, the interruption blocks on the session's posting
// thread. The callbacks and their opaque values are set before setup, so the queue's thread
// only reads them. deliver and the time stamp are read across threads and are atomic.

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

#include "recorder/TDAudioCapture.h"
#include "recorder/TDAudioCaptureQueue.h"

namespace {

struct Context {
    std::shared_ptr<TDAudioCaptureQueue> capture;  // owned
    TDAudioDataCallback dataCallback;
    TDInterruptionCallback beginCallback;
    TDInterruptionCallback endCallback;
    void *dataOpaque;
    void *beginOpaque;
    void *endOpaque;
    const AudioStreamBasicDescription *format;  // taken at the first delivery
    std::atomic<int64_t> timeStamp;             // microseconds of PCM delivered
    std::atomic<int32_t> deliver;
};

Context *context(void *ctx) {
    return static_cast<Context *>(ctx);
}

void onData(Context *c, TDAudioCaptureQueue *capture, AudioInputBuffer *buffer) {
    if (!c->format) {
        c->format = capture->getAudioDescription();
    }
    if (!c->deliver.load()) {
        return;
    }
    const int64_t stamp = c->timeStamp.load();
    if (c->dataCallback) {
        c->dataCallback(c, buffer->audioData, buffer->audioDataByteSize, stamp, c->dataOpaque);
    }
    // Time from the byte count, not from the clock at delivery.
    const double advance = static_cast<double>(buffer->audioDataByteSize) /
                           c->format->bytesPerPacket / c->format->sampleRate * 1000000.0;
    c->timeStamp.store(static_cast<int64_t>(static_cast<double>(stamp) + advance));
}

int acapSampleFormat() {
    return 1;
}

void *acapAlloc() {
    return new (std::nothrow) Context{};
}

int acapInit(void *ctx, int channels, int sampleRate) {
    Context *c = context(ctx);
    if (!c) {
        return -1;
    }
    c->capture.reset();
    c->capture = TDAudioCaptureQueue::initWithChannels(
        channels, sampleRate, [c](TDAudioCaptureQueue *capture, AudioInputBuffer *buffer, int64_t) {
            onData(c, capture, buffer);
        });
    c->capture->setBeginInterruptionBlk([c](TDAudioCaptureQueue *) {
        if (c->beginCallback) {
            c->beginCallback(c, c->beginOpaque);
        }
    });
    c->capture->setEndInterruptionBlk([c](TDAudioCaptureQueue *) {
        if (c->endCallback) {
            c->endCallback(c, c->endOpaque);
        }
    });
    return 0;
}

int acapSetDataCallback(void *ctx, TDAudioDataCallback callback, void *opaque) {
    Context *c = context(ctx);
    if (!c) {
        return -1;
    }
    c->dataCallback = callback;
    c->dataOpaque = opaque;
    return 0;
}

int acapSetBeginInterruptionCallback(void *ctx, TDInterruptionCallback callback, void *opaque) {
    Context *c = context(ctx);
    if (!c) {
        return -1;
    }
    c->beginCallback = callback;
    c->beginOpaque = opaque;
    return 0;
}

int acapSetEndInterruptionCallback(void *ctx, TDInterruptionCallback callback, void *opaque) {
    Context *c = context(ctx);
    if (!c) {
        return -1;
    }
    c->endCallback = callback;
    c->endOpaque = opaque;
    return 0;
}

const AudioStreamBasicDescription *acapGetFormat(void *ctx) {
    Context *c = context(ctx);
    return c && c->capture ? c->capture->getAudioDescription() : nullptr;
}

int acapSetup(void *ctx, int bufferBytes) {
    Context *c = context(ctx);
    // A negative size would become a buffer of gigabytes.
    if (!c || !c->capture || bufferBytes < 0) {
        return -1;
    }
    return c->capture->setupQueueWithBufferSize(static_cast<uint32_t>(bufferBytes)) ? 0 : -1;
}

int acapStart(void *ctx) {
    Context *c = context(ctx);
    if (!c || !c->capture) {
        return -1;
    }
    c->deliver.store(1);
    return c->capture->start() ? 0 : -1;
}

int acapPause(void *ctx) {
    Context *c = context(ctx);
    if (!c) {
        return -1;
    }
    c->deliver.store(0);
    return 0;
}

int acapStop(void *ctx) {
    Context *c = context(ctx);
    if (!c) {
        return -1;
    }
    if (c->capture) {
        c->capture->stop();
    }
    return 0;
}

double acapDuration(void *ctx) {
    Context *c = context(ctx);
    if (!c) {
        return -1;
    }
    return static_cast<double>(c->timeStamp.load()) / 1000000.0;
}

void acapFree(void **ctx) {
    if (!ctx || !*ctx) {
        return;
    }
    Context *c = context(*ctx);
    // Joins the input queue's thread before the context the blocks point at goes.
    c->capture.reset();
    delete c;
    *ctx = nullptr;
}

}  // namespace

const TDAudioCapture TDAudioCaptureTable = {
    .sample_format = acapSampleFormat,
    .alloc = acapAlloc,
    .init = acapInit,
    .set_data_callback = acapSetDataCallback,
    .set_begin_interruption_callback = acapSetBeginInterruptionCallback,
    .set_end_interruption_callback = acapSetEndInterruptionCallback,
    .get_format = acapGetFormat,
    .setup = acapSetup,
    .start = acapStart,
    .pause = acapPause,
    .stop = acapStop,
    .duration = acapDuration,
    .free = acapFree,
};
