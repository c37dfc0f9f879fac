/*
 * Stands in for the recorder's capture, encoder and muxer components: Install puts five function
 * tables in place through TDComponentsInstall and restores the previous set when it is destroyed.
 * Each fake keeps its state in a context made by its alloc, which copies most of its settings from
 * gSettings. Calls, parameters and written packets go into one shared Record under gMutex. The
 * captures deliver on Producer threads, the video encoder emits packets from its own thread, and
 * the muxer's writer thread pulls packets through the read callback until it returns null. Tests
 * read the record and the live counts, fire source-lost callbacks and hold back the video
 * parameters.
 */
#include "FakeComponents.h"

#include <fcntl.h>

#include <chrono>
#include <condition_variable>
#include <deque>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace fake {
namespace {

std::mutex gMutex;  // guards gRecord and gPictures
// Replaced by Install and changed by tests through settings(); contexts copy most fields when
// allocated, while the delivery order and capture size are read later, during a run.
Settings gSettings;
Record gRecord;
// Weak references to every picture the video capture made, so livePictures can count those still
// held downstream without keeping any of them alive.
std::vector<std::weak_ptr<PixelBuffer>> gPictures;
// Raised by every alloc and lowered by every free, across all five kinds, so a test can check that
// each context was released.
std::atomic<int> gLiveContexts{0};
// Copy of the latest audio capture's delivered time, readable without taking its producer lock.
std::atomic<int64_t> gAudioDeliveredUs{0};
// Set by the first delivery of each kind and read by mayDeliver to hold back the kind that must
// come second.
std::atomic<bool> gSoundOut{false};
std::atomic<bool> gPictureOut{false};
// The lost callbacks of the live captures, guarded by gMutex.
struct LostSlot {
    TDSourceLostCallback callback = nullptr;
    // The capture context, handed back to the callback as its first argument.
    void *ctx = nullptr;
    void *opaque = nullptr;
};
LostSlot gLostSound;
LostSlot gLostPicture;

// False while the settings say the other kind comes first and it has not come yet.
bool mayDeliver(Settings::First own) {
    // Example: with firstRecord set to Picture, sound producers skip their turns until a picture
    // has gone out, while the picture producer delivers from the start.
    const Settings::First first = gSettings.firstRecord;
    if (first == Settings::First::Either || first == own) {
        return true;
    }
    return first == Settings::First::Picture ? gPictureOut.load() : gSoundOut.load();
}
// While true, the video encoder thread waits before sending its parameters; gVideoParamsWaiting
// tells the test that the thread has reached that wait.
std::atomic<bool> gHoldVideoParams{false};
std::atomic<bool> gVideoParamsWaiting{false};

// Every op name is logged in call order, failing or not, so tests can check the sequence of calls;
// true when the settings list the op as failing.
bool fails(const std::string &op) {
    std::lock_guard lock(gMutex);
    gRecord.calls.push_back(op);
    return gSettings.failingOps.count(op) > 0;
}

// Applies a change to the record under gMutex, so writes from the producer, encoder and writer
// threads never interleave.
template <typename F>
void note(F &&change) {
    std::lock_guard lock(gMutex);
    change(gRecord);
}

// The component convention: 0 on success, -1 when the settings make the op fail.
int status(const std::string &op) {
    return fails(op) ? -1 : 0;
}

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A producer thread shared by both captures: runs `produce` every period while started and
// not paused; stop joins it.
struct Producer {
    std::mutex mutex;
    std::condition_variable cond;
    bool started = false;
    bool paused = false;
    bool stopped = false;
    std::thread thread;

    // The first call spawns the thread; later calls only clear paused and wake it, so start after
    // pause resumes. Once stopped, start spawns nothing, so a context can't run again after stop.
    template <typename F>
    void start(int periodMs, F produce) {
        std::lock_guard lock(mutex);
        paused = false;
        if (!started && !stopped) {
            started = true;
            thread = std::thread([this, periodMs, produce] {
                // The thread holds the mutex except while waiting, so production and the readers
                // of its state never overlap.
                std::unique_lock lk(mutex);
                while (!stopped) {
                    if (paused) {
                        // Sleeps until start clears paused or stop ends the loop; both notify.
                        cond.wait(lk);
                        continue;
                    }
                    produce();  // with the lock held: stop cannot return mid-delivery
                    // Waits one period with the lock released; a notify from start or stop cuts
                    // the wait short.
                    cond.wait_for(lk, std::chrono::milliseconds(periodMs));
                }
            });
        }
        cond.notify_all();
    }
    // No notify is needed: holding the lock means no delivery is under way, and the thread checks
    // paused again before the next one.
    void pause() {
        std::lock_guard lock(mutex);
        paused = true;
    }
    // stopped is set under the lock, but the notify and the join happen outside it, since the
    // thread needs the lock to leave. A second call finds the thread already joined.
    void stop() {
        {
            std::lock_guard lock(mutex);
            stopped = true;
        }
        cond.notify_all();
        if (thread.joinable()) {
            thread.join();
        }
    }
};

// The caller owns the packet and frees it with av_packet_free; pts and dts are equal, and the
// payload bytes are not filled in.
AVPacket *makePacket(int64_t pts, int size, bool key) {
    AVPacket *packet = av_packet_alloc();
    av_new_packet(packet, size);
    packet->pts = packet->dts = pts;
    if (key) {
        packet->flags |= AV_PKT_FLAG_KEY;
    }
    return packet;
}

// ---- audio capture ----

struct AudioCapture {
    TDAudioDataCallback callback = nullptr;
    void *opaque = nullptr;
    AudioStreamBasicDescription format{};
    int bufferBytes = 0;
    // Microseconds of PCM delivered so far: both the next buffer's offset from firstPts and the
    // source of the duration; used only under producer.mutex.
    int64_t deliveredUs = 0;
    int64_t firstPts = 0;
    // 5 ms until acapAlloc copies the setting.
    int periodMs = 5;
    Producer producer;
};

// The one format code aencAcceptsFormat accepts, so this capture and the fake encoder always
// match.
int acapSampleFormat() {
    return 1;
}
void *acapAlloc() {
    ++gLiveContexts;
    auto *ctx = new AudioCapture;
    ctx->firstPts = gSettings.firstAudioPtsUs;
    ctx->periodMs = gSettings.audioPeriodMs;
    return ctx;
}
int acapInit(void *c, int channels, int sampleRate) {
    auto *ctx = static_cast<AudioCapture *>(c);
    // Signed 16-bit packed PCM: with two channels a frame is 4 bytes.
    ctx->format = AudioStreamBasicDescription{.sampleRate = static_cast<double>(sampleRate),
                                              .formatID = 0,
                                              .formatFlags = 0,
                                              .bytesPerPacket = uint32_t(channels * 2),
                                              .framesPerPacket = 1,
                                              .bytesPerFrame = uint32_t(channels * 2),
                                              .channelsPerFrame = uint32_t(channels),
                                              .bitsPerChannel = 16};
    return status("acap.init");
}
int acapSetData(void *c, TDAudioDataCallback callback, void *opaque) {
    auto *ctx = static_cast<AudioCapture *>(c);
    ctx->callback = callback;
    ctx->opaque = opaque;
    return status("acap.set_data_callback");
}
int acapSetInterruption(void *, TDInterruptionCallback, void *) {
    return 0;
}
const AudioStreamBasicDescription *acapGetFormat(void *c) {
    return fails("acap.get_format") ? nullptr : &static_cast<AudioCapture *>(c)->format;
}
// The buffer size is chosen by the caller and kept both for production and in the record.
int acapSetup(void *c, int bytes) {
    static_cast<AudioCapture *>(c)->bufferBytes = bytes;
    note([bytes](Record &r) { r.captureBufferBytes = bytes; });
    return status("acap.setup");
}
int acapStart(void *c) {
    if (fails("acap.start")) {
        return -1;
    }
    auto *ctx = static_cast<AudioCapture *>(c);
    ctx->producer.start(ctx->periodMs, [ctx] {
        if (!mayDeliver(Settings::First::Sound)) {
            return;
        }
        // A buffer of one repeated byte, not a tone; only its length and timestamp matter.
        std::vector<uint8_t> pcm(static_cast<size_t>(ctx->bufferBytes), 0x11);
        ctx->callback(ctx, pcm.data(), static_cast<uint32_t>(pcm.size()),
                      ctx->firstPts + ctx->deliveredUs, ctx->opaque);
        gSoundOut = true;
        // Example: 4096 bytes of stereo 16-bit PCM are 1024 frames, which at 48000 Hz add 21333 µs
        // after truncation.
        const double frames = double(ctx->bufferBytes) / ctx->format.bytesPerFrame;
        ctx->deliveredUs += static_cast<int64_t>(frames * 1e6 / ctx->format.sampleRate);
        gAudioDeliveredUs = ctx->deliveredUs;
    });
    return 0;
}
int acapPause(void *c) {
    // The producer is paused even when the reported status is a failure.
    static_cast<AudioCapture *>(c)->producer.pause();
    return status("acap.pause");
}
int acapStop(void *c) {
    static_cast<AudioCapture *>(c)->producer.stop();
    return 0;
}
// Seconds delivered, or -1 before the first buffer; the lock is needed because the producer thread
// updates deliveredUs.
double acapDuration(void *c) {
    auto *ctx = static_cast<AudioCapture *>(c);
    std::lock_guard lock(ctx->producer.mutex);
    return ctx->deliveredUs > 0 ? ctx->deliveredUs / 1e6 : -1;
}
int acapSetLost(void *c, TDSourceLostCallback callback, void *opaque) {
    std::lock_guard lock(gMutex);
    // One slot per kind: a second live audio capture replaces the first one's callback.
    gLostSound = {callback, c, opaque};
    return 0;
}
void acapFree(void **c) {
    auto *ctx = static_cast<AudioCapture *>(*c);
    {
        std::lock_guard lock(gMutex);
        gLostSound = {};
    }
    ctx->producer.stop();
    delete ctx;
    *c = nullptr;
    --gLiveContexts;
}

// ---- audio encoder ----

struct AudioEncoder {
    TDPacketCallback callback = nullptr;
    void *opaque = nullptr;
    TDInputFormatCallback formatCallback = nullptr;
    void *formatOpaque = nullptr;
    int frameBytes = 0;
    // Counts every encode call, the failing ones included, and indexes failing.
    int frames = 0;
    std::set<int> failing;
};

bool aencAcceptsFormat(int format) {
    return format == 1;
}
bool aencAcceptsCodec(int codec) {
    // Only codec codes 1 to 3 are accepted.
    return codec >= 1 && codec <= 3;
}
void *aencAlloc() {
    ++gLiveContexts;
    auto *ctx = new AudioEncoder;
    ctx->frameBytes = gSettings.audioFrameBytes;
    ctx->failing = gSettings.failingAudioFrames;
    return ctx;
}
int aencInit(void *, int inChannels, int inRate, int, int, int, int) {
    note([=](Record &r) {
        r.audioEncoderInChannels = inChannels;
        r.audioEncoderInRate = inRate;
    });
    return status("aenc.init");
}
int aencSetPacket(void *c, TDPacketCallback callback, void *opaque) {
    auto *ctx = static_cast<AudioEncoder *>(c);
    ctx->callback = callback;
    ctx->opaque = opaque;
    return status("aenc.set_packet_callback");
}
int aencSetInputFormat(void *c, TDInputFormatCallback callback, void *opaque) {
    auto *ctx = static_cast<AudioEncoder *>(c);
    ctx->formatCallback = callback;
    ctx->formatOpaque = opaque;
    return 0;
}
// Asks the caller's input-format callback first; when it returns false, prepare fails before
// "aenc.prepare" is logged.
int aencPrepare(void *c) {
    auto *ctx = static_cast<AudioEncoder *>(c);
    if (!ctx->formatCallback(ctx, ctx->formatOpaque)) {
        return -1;
    }
    return status("aenc.prepare");
}
// Always the same two configuration bytes, in static storage so the pointer stays valid after
// return.
int aencExtradata(void *, const uint8_t **data, int *size) {
    static const uint8_t config[] = {0x12, 0x10};
    *data = config;
    *size = sizeof config;
    return 0;
}
// No FFmpeg context stands behind this encoder, so callers get null.
AVCodecContext *aencCodecContext(void *) {
    return nullptr;
}
int aencFrameBytes(void *c) {
    return static_cast<AudioEncoder *>(c)->frameBytes;
}
// Example: with failing = {2}, the third call returns -1 and the fourth succeeds. Each success
// emits one key packet of a sixteenth of the input, so 4096 bytes give 256, with the input pts, on
// the caller's thread.
int aencEncode(void *c, const uint8_t *, int32_t size, int64_t pts) {
    auto *ctx = static_cast<AudioEncoder *>(c);
    if (ctx->failing.count(ctx->frames++) > 0) {
        return -1;
    }
    AVPacket *packet = makePacket(pts, size / 16, true);
    ctx->callback(ctx, packet, ctx->opaque);
    // Freed as soon as the callback returns, so the callback must copy or reference whatever it
    // keeps.
    av_packet_free(&packet);
    return 0;
}
int aencFlush(void *) {
    return 0;
}
void aencFree(void **c) {
    delete static_cast<AudioEncoder *>(*c);
    *c = nullptr;
    --gLiveContexts;
}

// ---- video capture ----

struct VideoCapture {
    TDVideoFrameCallback callback = nullptr;
    void *opaque = nullptr;
    int width = 0;
    int height = 0;
    double fps = 0;
    int64_t frames = 0;
    int64_t firstPts = 0;
    int periodMs = 5;
    Producer producer;
};

void *vcapAlloc() {
    ++gLiveContexts;
    auto *ctx = new VideoCapture;
    ctx->firstPts = gSettings.firstVideoPtsUs;
    ctx->periodMs = gSettings.videoPeriodMs;
    return ctx;
}
int vcapInit(void *c, int orientation, double fps) {
    static_cast<VideoCapture *>(c)->fps = fps;
    note([orientation](Record &r) { r.captureOrientation = orientation; });
    return status("vcap.init");
}
int vcapSetFrame(void *c, TDVideoFrameCallback callback, void *opaque) {
    auto *ctx = static_cast<VideoCapture *>(c);
    ctx->callback = callback;
    ctx->opaque = opaque;
    return 0;
}
// The size comes from the settings at prepare time, not at alloc, so a test can change it after
// allocation.
int vcapPrepare(void *c) {
    auto *ctx = static_cast<VideoCapture *>(c);
    ctx->width = gSettings.captureWidth;
    ctx->height = gSettings.captureHeight;
    return status("vcap.prepare");
}
// Orientation 3 gives 90; any other value gives orientation × 45, so 0 → 0, 1 → 45, 2 → 90.
int vcapRotation(void *, int orientation) {
    return orientation == 3 ? 90 : orientation * 45;
}
int vcapWidth(void *c) {
    return static_cast<VideoCapture *>(c)->width;
}
int vcapHeight(void *c) {
    return static_cast<VideoCapture *>(c)->height;
}
int vcapStart(void *c) {
    if (fails("vcap.start")) {
        return -1;
    }
    auto *ctx = static_cast<VideoCapture *>(c);
    ctx->producer.start(ctx->periodMs, [ctx] {
        if (!mayDeliver(Settings::First::Picture)) {
            return;
        }
        // A fresh 16×16 picture whatever width and height were reported.
        PixelBufferRef picture = PixelBuffer::create(16, 16);
        {
            std::lock_guard lock(gMutex);
            // Registered before the hand-off, so livePictures also counts pictures the callback
            // keeps.
            gPictures.push_back(picture);
        }
        // Example: at 30 fps the fourth picture (frames = 3) is stamped 100000 µs after firstPts.
        const auto pts = ctx->firstPts + static_cast<int64_t>(ctx->frames * 1e6 / ctx->fps);
        ++ctx->frames;
        ctx->callback(ctx, std::move(picture), pts, ctx->opaque);
        gPictureOut = true;
    });
    return 0;
}
int vcapPause(void *c) {
    static_cast<VideoCapture *>(c)->producer.pause();
    return 0;
}
int vcapStop(void *c) {
    static_cast<VideoCapture *>(c)->producer.stop();
    return 0;
}
double vcapDuration(void *c) {
    auto *ctx = static_cast<VideoCapture *>(c);
    std::lock_guard lock(ctx->producer.mutex);
    // Seconds of pictures delivered, or -1 before the first one.
    return ctx->frames > 0 ? ctx->frames / ctx->fps : -1;
}
int vcapSetLost(void *c, TDSourceLostCallback callback, void *opaque) {
    std::lock_guard lock(gMutex);
    gLostPicture = {callback, c, opaque};
    return 0;
}
void vcapFree(void **c) {
    auto *ctx = static_cast<VideoCapture *>(*c);
    {
        std::lock_guard lock(gMutex);
        gLostPicture = {};
    }
    ctx->producer.stop();
    delete ctx;
    *c = nullptr;
    --gLiveContexts;
}

// ---- video encoder ----

struct VideoEncoder {
    TDVideoParamsCallback paramsCallback = nullptr;
    TDPacketCallback packetCallback = nullptr;
    void *paramsOpaque = nullptr;
    void *packetOpaque = nullptr;
    int width = 0;
    int height = 0;
    bool deliverParams = true;
    int paramsDelayMs = 0;
    int shutdownDelayMs = 0;
    std::set<int> failing;
    std::set<int> busy;
    int encodes = 0;
    std::mutex mutex;
    std::condition_variable cond;
    // Timestamps queued by vencEncode and waiting for the encoder thread, guarded by mutex.
    std::deque<int64_t> pending;
    bool shutdown = false;
    // Atomic because vencShutdown reads it from another thread.
    std::atomic<bool> paramsSent{false};
    // Ends a held parameter wait, so shutdown can join the thread.
    std::atomic<bool> stopping{false};
    std::thread thread;

    // The encoder thread takes one pts at a time and drops the lock while it delivers, so
    // vencEncode can keep queueing. It returns only after shutdown is set and the queue is empty,
    // so each queued frame is handled before the join returns.
    void run() {
        static const uint8_t sps[] = {0, 0, 0, 1, 0x67, 0x4d, 0x40, 0x29};
        static const uint8_t pps[] = {0, 0, 0, 1, 0x68, 0xee, 0x3c, 0x80};
        int64_t count = 0;
        std::unique_lock lock(mutex);
        for (;;) {
            cond.wait(lock, [this] { return shutdown || !pending.empty(); });
            // Woken with nothing queued means shutdown was set.
            if (pending.empty()) {
                return;
            }
            const int64_t pts = pending.front();
            pending.pop_front();
            lock.unlock();
            // Parameters go out once, before the first packet and after paramsDelayMs; with
            // deliverParams false they never do, and every frame is dropped without a packet.
            if (!paramsSent && deliverParams) {
                sleepMs(paramsDelayMs);
                // Tells the test about the hold only when one is in effect; the loop polls each
                // millisecond until it is released or stopping is set.
                gVideoParamsWaiting = gHoldVideoParams.load();
                while (gHoldVideoParams && !stopping) {
                    sleepMs(1);
                }
                gVideoParamsWaiting = false;
                paramsCallback(this, width, height, sps, sizeof sps, pps, sizeof pps, paramsOpaque);
                paramsSent = true;
            }
            if (paramsSent) {
                // Every eighth packet is a key frame: the 1st, 9th, 17th and so on.
                AVPacket *packet = makePacket(pts, 100, count++ % 8 == 0);
                packetCallback(this, packet, packetOpaque);
                av_packet_free(&packet);
            }
            lock.lock();
        }
    }
};

// Settings are copied here, so changing them later does not affect this encoder.
void *vencAlloc() {
    ++gLiveContexts;
    auto *ctx = new VideoEncoder;
    ctx->deliverParams = gSettings.deliverVideoParams;
    ctx->paramsDelayMs = gSettings.videoParamsDelayMs;
    ctx->shutdownDelayMs = gSettings.videoShutdownDelayMs;
    ctx->failing = gSettings.failingVideoFrames;
    ctx->busy = gSettings.busyVideoFrames;
    return ctx;
}
int vencInit(void *c, int width, int height, int) {
    auto *ctx = static_cast<VideoEncoder *>(c);
    ctx->width = width;
    ctx->height = height;
    note([=](Record &r) {
        r.encoderWidth = width;
        r.encoderHeight = height;
    });
    return status("venc.init");
}
int vencSetParams(void *c, TDVideoParamsCallback callback, void *opaque) {
    auto *ctx = static_cast<VideoEncoder *>(c);
    ctx->paramsCallback = callback;
    ctx->paramsOpaque = opaque;
    return 0;
}
int vencSetPacket(void *c, TDPacketCallback callback, void *opaque) {
    auto *ctx = static_cast<VideoEncoder *>(c);
    ctx->packetCallback = callback;
    ctx->packetOpaque = opaque;
    return 0;
}
int vencStart(void *c) {
    if (fails("venc.start")) {
        return -1;
    }
    auto *ctx = static_cast<VideoEncoder *>(c);
    // Until start, frames queued by vencEncode wait with no thread to take them.
    ctx->thread = std::thread([ctx] { ctx->run(); });
    return 0;
}
// Accepts sample buffers and ignores them, emitting no packet.
int vencEncodeSampleBuffer(void *, const VideoSampleBuffer *) {
    return 0;
}
// The index counts every call: a null picture or a failing index returns -1, and a busy index
// returns AVERROR(EAGAIN) without queueing, so a retry gets the next index.
int vencEncode(void *c, const PixelBufferRef &picture, int64_t pts, int64_t) {
    auto *ctx = static_cast<VideoEncoder *>(c);
    const int index = ctx->encodes++;
    if (!picture || ctx->failing.count(index) > 0) {
        return -1;
    }
    if (ctx->busy.count(index) > 0) {
        return AVERROR(EAGAIN);
    }
    {
        std::lock_guard lock(ctx->mutex);
        ctx->pending.push_back(pts);
    }
    ctx->cond.notify_all();
    return 0;
}
int vencShutdown(void *c) {
    auto *ctx = static_cast<VideoEncoder *>(c);
    // Only with a delay set and the thread running: a last non-key packet stamped INT64_MAX is
    // sent from the calling thread, and only after parameters have gone out. vencFree calls this
    // again; by then the thread is joined, so the delay and the extra packet are skipped.
    if (ctx->thread.joinable() && ctx->shutdownDelayMs > 0) {
        // Late, and from another thread, like the tail of a finished movie file.
        sleepMs(ctx->shutdownDelayMs);
        if (ctx->paramsSent) {
            AVPacket *packet = makePacket(INT64_MAX, kLastVideoPacketSize, false);
            ctx->packetCallback(ctx, packet, ctx->packetOpaque);
            av_packet_free(&packet);
        }
    }
    // Set before shutdown, so a thread still waiting on the hold leaves it and can drain.
    ctx->stopping = true;
    {
        std::lock_guard lock(ctx->mutex);
        ctx->shutdown = true;
    }
    ctx->cond.notify_all();
    if (ctx->thread.joinable()) {
        ctx->thread.join();
    }
    return 0;
}
void vencFree(void **c) {
    auto *ctx = static_cast<VideoEncoder *>(*c);
    vencShutdown(ctx);
    delete ctx;
    *c = nullptr;
    --gLiveContexts;
}

// ---- muxer ----

struct Muxer {
    TDReadPacketCallback read = nullptr;
    void *opaque = nullptr;
    // Starts paused: the writer waits until muxResume before reading any packet.
    std::atomic<bool> paused{true};
    // Latest pts of the reference stream, or -1 before one is written.
    std::atomic<int64_t> lastPts{-1};
    TDMuxerErrorCallback errorCallback = nullptr;
    void *errorOpaque = nullptr;
    // -1 means every write succeeds.
    int failingWritesFrom = -1;
    int audioIndex = -1;
    int videoIndex = -1;
    std::thread writer;
};

void *muxAlloc() {
    ++gLiveContexts;
    auto *ctx = new Muxer;
    ctx->failingWritesFrom = gSettings.failingWritesFrom;
    return ctx;
}
int muxSetOutputDescriptor(void *, int fd) {
    // F_GETFD checks that the descriptor is open without changing it; a closed one is recorded as
    // -1 and fails.
    const bool open = fcntl(fd, F_GETFD) >= 0;
    note([fd, open](Record &r) { r.outputDescriptor = open ? fd : -1; });
    return open ? 0 : -1;
}
int muxSetErrorCallback(void *c, TDMuxerErrorCallback callback, void *opaque) {
    auto *ctx = static_cast<Muxer *>(c);
    ctx->errorCallback = callback;
    ctx->errorOpaque = opaque;
    return 0;
}
int muxOpen(void *c, const char *output, const char *headers, TDReadPacketCallback read,
            void *opaque) {
    auto *ctx = static_cast<Muxer *>(c);
    ctx->read = read;
    ctx->opaque = opaque;
    // note runs the lambda before returning, so capturing the arguments by reference is enough.
    note([&](Record &r) {
        r.output = output;
        r.hadHeaders = headers != nullptr;
        r.headers = headers ? headers : "";
    });
    return status("muxer.open");
}
int muxAddAudio(void *c, AVCodecContext *, int, int, int, int, const uint8_t *, int) {
    if (fails("muxer.add_audio_stream")) {
        return -1;
    }
    auto *ctx = static_cast<Muxer *>(c);
    note([](Record &r) { ++r.audioStreamAdds; });
    // The first stream added gets index 0 and the second 1, whatever their kinds: video then audio
    // gives video 0 and audio 1.
    ctx->audioIndex = ctx->videoIndex >= 0 ? 1 : 0;
    return ctx->audioIndex;
}
int muxAddVideo(void *c, int, int, int, int rotation, const uint8_t *sps, int spsSize,
                const uint8_t *, int) {
    // Also rejects a parameter set shorter than five bytes, or one whose fifth byte differs from
    // the one the fake encoder sends.
    if (fails("muxer.add_video_stream") || spsSize < 5 || sps[4] != 0x67) {
        return -1;
    }
    auto *ctx = static_cast<Muxer *>(c);
    note([rotation](Record &r) {
        ++r.videoStreamAdds;
        r.videoRotation = rotation;
    });
    ctx->videoIndex = ctx->audioIndex >= 0 ? 1 : 0;
    return ctx->videoIndex;
}
int muxStart(void *c) {
    if (fails("muxer.start")) {
        return -1;
    }
    auto *ctx = static_cast<Muxer *>(c);
    note([](Record &r) { r.muxerStarted = true; });
    ctx->writer = std::thread([ctx] {
        // Duration follows the video stream when there is one, otherwise the audio.
        const int reference = ctx->videoIndex >= 0 ? ctx->videoIndex : ctx->audioIndex;
        int writes = 0;
        for (;;) {
            // Polls every 2 ms while paused instead of waiting on a condition.
            while (ctx->paused) {
                sleepMs(2);
            }
            // A null packet ends the writer, which then marks the trailer as written.
            AVPacket *packet = ctx->read(ctx, ctx->opaque);
            if (!packet) {
                break;
            }
            // Example: with failingWritesFrom = 3 the first three packets are written and every
            // later one fails, each reported with ENOSPC and left out of the record, while reading
            // goes on until it returns null.
            if (ctx->failingWritesFrom >= 0 && ++writes > ctx->failingWritesFrom) {
                // Every failed write is told; the worker tells its caller once.
                if (ctx->errorCallback) {
                    ctx->errorCallback(ctx, AVERROR(ENOSPC), ctx->errorOpaque);
                }
                continue;
            }
            if (packet->stream_index == reference) {
                ctx->lastPts = packet->pts;
            }
            note([packet](Record &r) {
                r.written.push_back({packet->stream_index, packet->pts, packet->size,
                                     (packet->flags & AV_PKT_FLAG_KEY) != 0});
            });
        }
        note([](Record &r) { r.trailerWritten = true; });
    });
    return 0;
}
int muxResume(void *c) {
    // The writer is unpaused even when the reported status is a failure.
    static_cast<Muxer *>(c)->paused = false;
    return status("muxer.resume");
}
int muxPause(void *c) {
    static_cast<Muxer *>(c)->paused = true;
    return 0;
}
int muxStop(void *c) {
    auto *ctx = static_cast<Muxer *>(c);
    // Unpausing lets a writer that never resumed reach read; the join lasts until read returns
    // null, so the caller must end its packet source first.
    ctx->paused = false;
    if (ctx->writer.joinable()) {
        ctx->writer.join();
    }
    return status("muxer.stop");
}
double muxDuration(void *c) {
    // The seconds of the latest reference pts, or -1 before any.
    int64_t pts = static_cast<Muxer *>(c)->lastPts;
    return pts < 0 ? -1 : pts / 1e6;
}
void muxFree(void **c) {
    auto *ctx = static_cast<Muxer *>(*c);
    ctx->paused = false;
    if (ctx->writer.joinable()) {
        ctx->writer.join();
    }
    delete ctx;
    *c = nullptr;
    --gLiveContexts;
}

}  // namespace

// Members not named in the initializer are left null.
const TDAudioCapture kAudioCapture = {
    .sample_format = acapSampleFormat,
    .alloc = acapAlloc,
    .init = acapInit,
    .set_data_callback = acapSetData,
    .set_begin_interruption_callback = acapSetInterruption,
    .set_end_interruption_callback = acapSetInterruption,
    .get_format = acapGetFormat,
    .setup = acapSetup,
    .start = acapStart,
    .pause = acapPause,
    .stop = acapStop,
    .duration = acapDuration,
    .free = acapFree,
    .set_source_lost_callback = acapSetLost,
};

const TDAudioEncoder kAudioEncoder = {
    .accepts_sample_format = aencAcceptsFormat,
    .accepts_codec = aencAcceptsCodec,
    .alloc = aencAlloc,
    .init = aencInit,
    .set_packet_callback = aencSetPacket,
    .set_input_format_callback = aencSetInputFormat,
    .prepare = aencPrepare,
    .get_extradata = aencExtradata,
    .codec_context = aencCodecContext,
    .frame_bytes = aencFrameBytes,
    .encode = aencEncode,
    .flush = aencFlush,
    .free = aencFree,
};

const TDVideoCapture kVideoCapture = {
    .alloc = vcapAlloc,
    .init = vcapInit,
    .set_frame_callback = vcapSetFrame,
    .prepare = vcapPrepare,
    .rotation_for_orientation = vcapRotation,
    .width = vcapWidth,
    .height = vcapHeight,
    .start = vcapStart,
    .pause = vcapPause,
    .stop = vcapStop,
    .duration = vcapDuration,
    .free = vcapFree,
    .set_source_lost_callback = vcapSetLost,
};

const TDVideoEncoder kVideoEncoder = {
    .alloc = vencAlloc,
    .init = vencInit,
    .set_params_callback = vencSetParams,
    .set_packet_callback = vencSetPacket,
    .start = vencStart,
    .encode_sample_buffer = vencEncodeSampleBuffer,
    .encode = vencEncode,
    .shutdown = vencShutdown,
    .free = vencFree,
};

const TDMuxer kMuxer = {
    .alloc = muxAlloc,
    .open = muxOpen,
    .add_audio_stream = muxAddAudio,
    .add_video_stream = muxAddVideo,
    .start = muxStart,
    .resume = muxResume,
    .pause = muxPause,
    .stop = muxStop,
    .duration = muxDuration,
    .free = muxFree,
    .set_output_descriptor = muxSetOutputDescriptor,
    .set_error_callback = muxSetErrorCallback,
};

// The settings, record, pictures and flags are reset before the tables go in, so the first context
// allocated sees them. gLiveContexts is not reset and carries over from earlier installs.
Install::Install(Settings s) {
    {
        std::lock_guard lock(gMutex);
        gSettings = std::move(s);
        gRecord = Record{};
        gPictures.clear();
    }
    gAudioDeliveredUs = 0;
    gSoundOut = false;
    gPictureOut = false;
    gHoldVideoParams = gSettings.holdVideoParams;
    gVideoParamsWaiting = false;
    previous_ = TDComponentsInstall(TDComponentSet{
        .audioCapture = &kAudioCapture,
        .audioEncoder = &kAudioEncoder,
        .videoCapture = &kVideoCapture,
        .videoEncoder = &kVideoEncoder,
        .muxer = &kMuxer,
    });
}

Install::~Install() {
    // Puts back the component set that was current when this Install was made.
    TDComponentsInstall(previous_);
}

Settings &settings() {
    // A reference to the live settings, taken without the lock; changes reach contexts allocated
    // later and the fields read during a run.
    return gSettings;
}

Record record() {
    // A copy taken under the lock, so the test reads a consistent snapshot while threads keep
    // writing.
    std::lock_guard lock(gMutex);
    return gRecord;
}

int liveContexts() {
    return gLiveContexts;
}

// gPictures only grows until the next Install; this counts the pictures still held somewhere.
int livePictures() {
    std::lock_guard lock(gMutex);
    int live = 0;
    for (const auto &picture : gPictures) {
        live += picture.expired() ? 0 : 1;
    }
    return live;
}

int64_t audioDeliveredUs() {
    return gAudioDeliveredUs;
}

// The slot is copied under the lock and called without it, so the callback can call into fakes
// that take gMutex; nothing happens when no capture of that kind has registered.
void loseSource(Source source) {
    LostSlot slot;
    {
        std::lock_guard lock(gMutex);
        slot = source == Source::Sound ? gLostSound : gLostPicture;
    }
    if (slot.callback) {
        slot.callback(slot.ctx, slot.opaque);
    }
}

bool videoParamsHeld() {
    // True only while the encoder thread is waiting on a hold.
    return gVideoParamsWaiting;
}

void releaseVideoParams() {
    // The held thread sees this within about a millisecond and sends its parameters.
    gHoldVideoParams = false;
}

}  // namespace fake
