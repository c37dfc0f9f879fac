// The engine's microphone table over TDAudioCaptureQueue. The context places the delivered
// PCM on the media clock, the pictures' clock, through TDAudioTimeline: by its frame count,
// held to the clock, with paused time left out so a pause leaves no gap.
//
// Threads: the operations come from the recorder worker under the recorder's lock; the data
// block runs on the input queue's thread, the interruption blocks on the session's posting
// thread. The callbacks and their opaque values are set before setup, so the queue's thread
// only reads them. deliver, the time counted and the pause times are read across threads and
// are atomic.

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

#include "platform/foundation/MediaClock.h"
#include "recorder/TDAudioCapture.h"
#include "recorder/TDAudioCaptureQueue.h"
#include "recorder/TDAudioTimeline.h"

namespace {

struct Context {
    std::shared_ptr<TDAudioCaptureQueue> capture;  // owned
    TDAudioDataCallback dataCallback;
    TDInterruptionCallback beginCallback;
    TDInterruptionCallback endCallback;
    TDSourceLostCallback lostCallback;
    void *dataOpaque;
    void *beginOpaque;
    void *endOpaque;
    void *lostOpaque;
    const AudioStreamBasicDescription *format;  // taken at the first delivery
    std::unique_ptr<TDAudioTimeline> timeline;  // made by init; queue's thread after
    std::atomic<int64_t> countedUs;             // microseconds of PCM delivered, gaps included
    std::atomic<int32_t> deliver;
    std::atomic<double> pausedAt;   // media time of the pause in progress; 0 for none
    std::atomic<double> pausedFor;  // seconds paused so far
};

Context *context(void *ctx) {
    return static_cast<Context *>(ctx);
}

void onData(Context *c, TDAudioCaptureQueue *capture, AudioInputBuffer *buffer,
            int64_t deliveredAtUs) {
    if (!c->format) {
        c->format = capture->getAudioDescription();
    }
    // A format without frames has nothing to count.
    if (!c->deliver.load() || c->format->bytesPerPacket == 0) {
        return;
    }
    const int64_t frames = buffer->audioDataByteSize / c->format->bytesPerPacket;
    const int64_t stampUs = c->timeline->place(
        frames, deliveredAtUs, static_cast<int64_t>(c->pausedFor.load() * 1000000.0));
    if (c->dataCallback) {
        c->dataCallback(c, buffer->audioData, buffer->audioDataByteSize, stampUs, c->dataOpaque);
    }
    c->countedUs.store(c->timeline->countedUs());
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
    c->timeline = std::make_unique<TDAudioTimeline>(sampleRate);
    c->capture = TDAudioCaptureQueue::initWithChannels(
        channels, sampleRate,
        [c](TDAudioCaptureQueue *capture, AudioInputBuffer *buffer, int64_t timeUs) {
            onData(c, capture, buffer, timeUs);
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
    c->capture->setSourceLostBlk([c](TDAudioCaptureQueue *) {
        if (c->lostCallback) {
            c->lostCallback(c, c->lostOpaque);
        }
    });
    return 0;
}

int acapSetSourceLostCallback(void *ctx, TDSourceLostCallback callback, void *opaque) {
    Context *c = context(ctx);
    if (!c) {
        return -1;
    }
    c->lostCallback = callback;
    c->lostOpaque = opaque;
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
    if (const double pausedAt = c->pausedAt.exchange(0); pausedAt != 0) {
        // Once sound has been delivered, the sample count leaves paused time out by itself.
        c->pausedFor.store(c->pausedFor.load() + (currentMediaTime() - pausedAt));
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
    // A second pause does not move the start of the one in progress.
    double none = 0;
    c->pausedAt.compare_exchange_strong(none, currentMediaTime());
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
    return static_cast<double>(c->countedUs.load()) / 1000000.0;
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
    .set_source_lost_callback = acapSetSourceLostCallback,
};
