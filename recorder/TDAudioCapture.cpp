// The engine's microphone table over TDAudioCaptureQueue. The context also keeps the time stamp
// of the PCM delivered: it counts samples from 0 and stands still while paused, so a pause
// leaves no gap. The stamps handed out put that count on the media clock, the pictures' clock:
// the first delivered buffer is placed at its delivery's media time less its own length and
// less the time paused before it, and every later buffer follows it by the PCM in between.
// Sound the server dropped (its queue overflowed while this process stalled) leaves the count
// behind the clock for good; once that lag has held steady a while, the count jumps to the
// clock, so the sound after the loss lines up with the pictures and a gap marks the loss.
//
// Threads: the operations come from the recorder worker under the recorder's lock; the data
// block runs on the input queue's thread, the interruption blocks on the session's posting
// thread. The callbacks and their opaque values are set before setup, so the queue's thread
// only reads them. deliver, the time stamp and the pause times are read across threads and
// are atomic.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

#include "platform/foundation/Log.h"
#include "platform/foundation/MediaClock.h"
#include "recorder/TDAudioCapture.h"
#include "recorder/TDAudioCaptureQueue.h"

namespace {

// Delivery is late by a fragment or a busy scheduler's turn, far less than this; a count that
// lags the clock by more has lost sound, or has a backlog still to hand over.
constexpr int64_t kLostSoundUs = 250000;
// A backlog drains faster than the clock runs, so its lag falls; lost sound's lag holds. The
// lag is taken for lost sound once it has not fallen by more than kSteadyUs for kSettleUs.
constexpr int64_t kSettleUs = 500000;
constexpr int64_t kSteadyUs = 50000;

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
    std::atomic<int64_t> timeStamp;             // microseconds of PCM delivered, gaps included
    std::atomic<int32_t> deliver;
    int64_t originUs;  // media time of the first delivered sample; queue's thread
    bool anchored;     // originUs is set; queue's thread
    // A lag past kLostSoundUs under watch (lagSinceUs 0 for none): its lowest value, and the
    // value and delivery time it was last seen falling from. Queue's thread.
    int64_t lagLowestUs;
    int64_t lagMarkUs;
    int64_t lagSinceUs;
    std::atomic<double> pausedAt;   // media time of the pause in progress; 0 for none
    std::atomic<double> pausedFor;  // seconds paused so far
};

Context *context(void *ctx) {
    return static_cast<Context *>(ctx);
}

// How far the count is to jump for sound lost before this delivery, or 0; lagUs is how far
// the count lags the clock at it.
int64_t lostSound(Context *c, int64_t lagUs, int64_t deliveredAtUs) {
    if (lagUs <= kLostSoundUs) {
        c->lagSinceUs = 0;
        return 0;
    }
    if (c->lagSinceUs == 0 || lagUs < c->lagMarkUs - kSteadyUs) {
        c->lagLowestUs = lagUs;
        c->lagMarkUs = lagUs;
        c->lagSinceUs = deliveredAtUs;
        return 0;
    }
    c->lagLowestUs = std::min(c->lagLowestUs, lagUs);
    if (deliveredAtUs - c->lagSinceUs < kSettleUs) {
        return 0;
    }
    c->lagSinceUs = 0;
    // The lowest lag of the steady stretch: no buffer of it would have been later than its
    // sound came in.
    return c->lagLowestUs;
}

void onData(Context *c, TDAudioCaptureQueue *capture, AudioInputBuffer *buffer,
            int64_t deliveredAtUs) {
    if (!c->format) {
        c->format = capture->getAudioDescription();
    }
    if (!c->deliver.load()) {
        return;
    }
    int64_t stamp = c->timeStamp.load();
    // Time from the byte count, not from the clock at delivery.
    const double advance = static_cast<double>(buffer->audioDataByteSize) /
                           c->format->bytesPerPacket / c->format->sampleRate * 1000000.0;
    // Where the clock puts this buffer's first sample, paused time left out.
    const int64_t clockUs = deliveredAtUs - static_cast<int64_t>(advance) -
                            static_cast<int64_t>(c->pausedFor.load() * 1000000.0);
    if (!c->anchored) {
        // The buffer was handed over as its last sample came in; the sound server may have
        // taken far longer than one buffer to send the first one, so only the clock places it.
        c->anchored = true;
        c->originUs = clockUs - stamp;
    } else if (const int64_t lostUs = lostSound(c, clockUs - (c->originUs + stamp), deliveredAtUs);
               lostUs > 0) {
        logLine("TDAudioCapture: %.3f s of sound was lost; the sound goes on at the clock",
                static_cast<double>(lostUs) / 1000000.0);
        stamp += lostUs;
    }
    if (c->dataCallback) {
        c->dataCallback(c, buffer->audioData, buffer->audioDataByteSize, c->originUs + stamp,
                        c->dataOpaque);
    }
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
    .set_source_lost_callback = acapSetSourceLostCallback,
};
