/*
 * Records 16-bit PCM from the PulseAudio server into buffers the caller allocates and enqueues.
 * create checks the format, then builds a threaded mainloop, a context and a corked record stream,
 * waiting under the mainloop lock, with a time limit, until each one is ready. On the loop thread,
 * the read callback copies server fragments into the front enqueued buffer and hands each full
 * buffer to the input callback. start, pause and stop cork or uncork the stream and wait for the
 * server's answer. flush hands over a partly filled buffer. A stream or connection failure posts
 * an interruption and calls the lost callback, and a suspension posts began and ended.
 */
#include "platform/audio/AudioInputQueue.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "platform/audio/AudioSession.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MediaClock.h"

namespace {

// A server that accepted the connection but stopped answering must not hold a caller.
constexpr pa_usec_t kServerAnswerLimitUs = 5 * PA_USEC_PER_SEC;
// Small fragments keep deliveries even; the server's default for record streams is 2 s.
constexpr pa_usec_t kFragmentUs = 20 * PA_USEC_PER_MSEC;

// While Running, fill(true) keeps arriving data, and while Paused or Stopped it drops it. Stopped
// also makes flushPending do nothing and keeps lost() from calling the lost callback.
enum class RunState { Stopped, Running, Paused };

}  // namespace

// Everything below is guarded by the mainloop's lock, which the queue's thread holds while
// it runs callbacks.
struct AudioInputQueue::State {
    // Stays null until the constructor sets it, so lost() ignores failures that happen during
    // create, which reports them as its status instead.
    AudioInputQueue *owner = nullptr;
    InputCallback callback;
    LostCallback lostCallback;
    pa_sample_spec spec{};
    // Equal to pa_frame_size of spec, for example 4 bytes for two 16-bit channels.
    size_t bytesPerFrame = 0;

    pa_threaded_mainloop *mainloop = nullptr;
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;
    // Set by timeLimitPassed and cleared at the start of each waitUntil.
    bool timedOut = false;

    // Each record in buffers points into a block in storage. Both live until State is destroyed,
    // so a pointer handed to the caller stays valid for the queue's lifetime.
    std::vector<std::unique_ptr<uint8_t[]>> storage;
    std::vector<std::unique_ptr<AudioInputBuffer>> buffers;
    // Buffers are filled and handed over in the order they were enqueued, and handOver removes the
    // front one.
    std::deque<AudioInputBuffer *> enqueued;  // front is being filled
    // Non-zero only while a fragment was larger than the room left in the front buffer. That
    // fragment stays peeked, and the next pass continues from here.
    size_t peekOffset = 0;                    // bytes of the peeked fragment already taken
    RunState runState = RunState::Stopped;
    // Sample time of the next buffer handed over. stop does not reset it, so it keeps counting
    // across runs.
    double framesHandedOver = 0;
    bool disposing = false;
    bool interrupted = false;  // began was posted
    // Set when the Began came from a suspension, so only a resume can post the matching Ended.
    bool suspendedInterruption = false;
    // Once set, lost() does nothing more.
    bool gone = false;  // the stream or the connection ended

    ~State();
    int lastError() const;
    bool connected() const;
    void postInterruption(AudioSessionInterruptionType type);
    void lost();
    size_t usableBytes(const AudioInputBuffer *buffer) const;
    void handOver(AudioInputBuffer *buffer);
    void fill(bool dropUnlessRunning);
    void flushPending();
    void dropPending();
    template <typename Done>
    int waitUntil(Done done);
    int runOperation(pa_operation *operation, int *success);

    static void contextStateChanged(pa_context *context, void *userdata);
    static void streamStateChanged(pa_stream *stream, void *userdata);
    static void streamReadable(pa_stream *stream, size_t bytes, void *userdata);
    static void streamSuspended(pa_stream *stream, void *userdata);
    static void operationDone(pa_stream *stream, int success, void *userdata);
    static void timeLimitPassed(pa_mainloop_api *api, pa_time_event *event, const timeval *tv,
                                void *userdata);
};

namespace {

// Lives on the calling method's stack. operationDone writes the server's answer into success,
// which stays -1 until then.
struct OperationWait {
    AudioInputQueue::State *state;
    int success = -1;
};

// The queue's own thread already holds the lock while it runs callbacks (and may not take it
// again), so calls from there go through unlocked.
class MainloopLock {
public:
    // A null mainloop_ makes the constructor and destructor skip locking and unlocking.
    explicit MainloopLock(pa_threaded_mainloop *mainloop)
        : mainloop_(pa_threaded_mainloop_in_thread(mainloop) ? nullptr : mainloop) {
        if (mainloop_) {
            pa_threaded_mainloop_lock(mainloop_);
        }
    }
    ~MainloopLock() {
        if (mainloop_) {
            pa_threaded_mainloop_unlock(mainloop_);
        }
    }
    MainloopLock(const MainloopLock &) = delete;
    MainloopLock &operator=(const MainloopLock &) = delete;

private:
    pa_threaded_mainloop *mainloop_;
};

// Requires signed 16-bit samples, one frame per packet and a whole-number rate within PulseAudio's
// limits. For example, 44100 Hz stereo needs bytesPerFrame and bytesPerPacket of 4. A rate of
// 44100.5 fails the last test because the cast truncates it.
bool validFormat(const AudioStreamBasicDescription &format) {
    const uint32_t channels = format.channelsPerFrame;
    return format.formatID == kAudioFormatLinearPCM && format.bitsPerChannel == 16 &&
           (format.formatFlags & kAudioFormatFlagIsSignedInteger) != 0 && channels > 0 &&
           channels <= PA_CHANNELS_MAX && format.bytesPerFrame == channels * 2 &&
           format.bytesPerPacket == format.bytesPerFrame && format.framesPerPacket == 1 &&
           format.sampleRate >= 1 && format.sampleRate <= PA_RATE_MAX &&
           format.sampleRate == static_cast<double>(static_cast<uint32_t>(format.sampleRate));
}

}  // namespace

// disposing and Stopped are set under the lock, so any callback still running ignores what
// follows. Only after the thread has stopped are the callbacks cleared and the objects released,
// without the lock.
AudioInputQueue::State::~State() {
    if (mainloop) {
        {
            MainloopLock lock(mainloop);
            disposing = true;
            runState = RunState::Stopped;
        }
        pa_threaded_mainloop_stop(mainloop);
    }
    // The thread has ended: nothing else touches these now.
    if (stream) {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_suspended_callback(stream, nullptr, nullptr);
        // The stream is disconnected only when it is ready, and unreffed in any case.
        if (connected()) {
            pa_stream_disconnect(stream);
        }
        pa_stream_unref(stream);
    }
    if (context) {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    if (mainloop) {
        pa_threaded_mainloop_free(mainloop);
    }
}

// Returns a negative PulseAudio code. A context errno of 0 becomes -PA_ERR_UNKNOWN, so a failure
// never reads as success, and a missing context gives -PA_ERR_INTERNAL.
int AudioInputQueue::State::lastError() const {
    int error = context ? pa_context_errno(context) : PA_ERR_INTERNAL;
    return -(error > 0 ? error : PA_ERR_UNKNOWN);
}

bool AudioInputQueue::State::connected() const {
    return context && pa_context_get_state(context) == PA_CONTEXT_READY && stream &&
           pa_stream_get_state(stream) == PA_STREAM_READY;
}

void AudioInputQueue::State::postInterruption(AudioSessionInterruptionType type) {
    AudioSession::sharedInstance().postInterruption(type);
}

void AudioInputQueue::State::lost() {
    // A suspension may already have posted "began"; the loss still has to be told, as no
    // "ended" will follow it.
    if (disposing || !owner || gone) {
        return;
    }
    gone = true;
    const int status = lastError();
    logLine("AudioInputQueue: recording ended by the sound server: %s", pa_strerror(-status));
    // The recording ends where the server left it: a partly filled buffer is not handed over.
    peekOffset = 0;
    for (AudioInputBuffer *buffer : enqueued) {
        buffer->audioDataByteSize = 0;
    }
    // A later resume must not post Ended after a loss.
    suspendedInterruption = false;
    // Began is posted only if none is outstanding, so a suspension's Began is not repeated.
    if (!interrupted) {
        interrupted = true;
        postInterruption(AudioSessionInterruptionType::Began);
    }
    // The lost callback is called only while the queue is started or paused.
    if (runState != RunState::Stopped && lostCallback) {
        lostCallback(status);
    }
}

// Rounds the capacity down to whole frames, for example 1001 bytes with 4-byte frames gives 1000.
size_t AudioInputQueue::State::usableBytes(const AudioInputBuffer *buffer) const {
    return buffer->audioDataBytesCapacity - buffer->audioDataBytesCapacity % bytesPerFrame;
}

// The buffer leaves the queue before the callback runs, so the callback can enqueue it again,
// since enqueueBuffer rejects buffers still waiting. After two 1000-byte buffers of 4-byte frames,
// the next sampleTime is 500.
void AudioInputQueue::State::handOver(AudioInputBuffer *buffer) {
    enqueued.pop_front();
    const uint32_t packets = buffer->audioDataByteSize / static_cast<uint32_t>(bytesPerFrame);
    AudioInputTimeStamp time{.sampleTime = framesHandedOver, .hostTime = currentMediaTime()};
    framesHandedOver += packets;
    if (callback) {
        callback(*owner, buffer, time, packets);
    }
}

// Moves what the server sent into the enqueued buffers and hands over each one that fills.
// Data waits in the stream while no buffer is free.
void AudioInputQueue::State::fill(bool dropUnlessRunning) {
    while (stream && pa_stream_get_state(stream) == PA_STREAM_READY &&
           pa_stream_readable_size(stream) > 0) {
        const void *data = nullptr;
        size_t length = 0;
        // A failed peek or an empty fragment ends this pass.
        if (pa_stream_peek(stream, &data, &length) < 0 || length == 0) {
            return;
        }
        // The read callback passes true, so data arriving while paused or stopped is discarded.
        // flushPending passes false to keep whatever is still readable.
        const bool keep = !dropUnlessRunning || runState == RunState::Running;
        if (!data || !keep) {
            // A hole in the stream, or nobody is recording.
            pa_stream_drop(stream);
            peekOffset = 0;
            continue;
        }
        // With no free buffer, the fragment stays peeked at its offset until the next read
        // callback or flush.
        if (enqueued.empty()) {
            return;
        }
        AudioInputBuffer *buffer = enqueued.front();
        // For example, with 600 of 1000 usable bytes filled and a 960-byte fragment at offset 0,
        // take is 400 and peekOffset becomes 400. The buffer is handed over, and the next pass
        // peeks the same fragment again and continues from byte 400.
        const size_t room = usableBytes(buffer) - buffer->audioDataByteSize;
        const size_t take = std::min(room, length - peekOffset);
        std::memcpy(buffer->audioData + buffer->audioDataByteSize,
                    static_cast<const uint8_t *>(data) + peekOffset, take);
        buffer->audioDataByteSize += static_cast<uint32_t>(take);
        peekOffset += take;
        // The fragment is dropped only once all of it has been copied.
        if (peekOffset == length) {
            pa_stream_drop(stream);
            peekOffset = 0;
        }
        if (buffer->audioDataByteSize == usableBytes(buffer)) {
            handOver(buffer);
        }
    }
}

// Copies everything still readable, then hands over the front buffer even if it is only partly
// filled. Nothing happens while stopped or disposing.
void AudioInputQueue::State::flushPending() {
    if (runState == RunState::Stopped || disposing) {
        return;
    }
    fill(false);
    if (!enqueued.empty() && enqueued.front()->audioDataByteSize > 0) {
        handOver(enqueued.front());
    }
}

// Discards all readable data and empties the enqueued buffers, which stay enqueued for the next
// start.
void AudioInputQueue::State::dropPending() {
    if (stream && pa_stream_get_state(stream) == PA_STREAM_READY) {
        while (pa_stream_readable_size(stream) > 0) {
            const void *data = nullptr;
            size_t length = 0;
            if (pa_stream_peek(stream, &data, &length) < 0 || length == 0) {
                break;
            }
            pa_stream_drop(stream);
        }
    }
    peekOffset = 0;
    for (AudioInputBuffer *buffer : enqueued) {
        buffer->audioDataByteSize = 0;
    }
}

// Waits with the lock held (the wait releases it) until done() holds or the server has not
// answered in time; 0 or the server's error.
template <typename Done>
int AudioInputQueue::State::waitUntil(Done done) {
    // Returns early without creating a timer.
    if (done()) {
        return 0;
    }
    timedOut = false;
    // The timer fires on the loop thread and sets timedOut, which ends the wait even if the server
    // never answers.
    pa_time_event *limit = pa_context_rttime_new(context, pa_rtclock_now() + kServerAnswerLimitUs,
                                                 &State::timeLimitPassed, this);
    while (!done() && !timedOut) {
        pa_threaded_mainloop_wait(mainloop);
    }
    if (limit) {
        pa_threaded_mainloop_get_api(mainloop)->time_free(limit);
    }
    // If done() holds, the result is 0 even when the time limit passed at the same moment.
    return done() ? 0 : -PA_ERR_TIMEOUT;
}

// A null operation means the request failed, so the context's error is returned.
int AudioInputQueue::State::runOperation(pa_operation *operation, int *success) {
    if (!operation) {
        return lastError();
    }
    // Waiting here would block the thread that delivers the answer, so the result is reported as 0
    // without being known.
    if (pa_threaded_mainloop_in_thread(mainloop)) {
        // Called from the input callback: the answer can only come after it returns.
        pa_operation_unref(operation);
        return 0;
    }
    int status =
        waitUntil([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    if (status < 0) {
        // The operation is cancelled after a timeout, before its wait record goes out of scope.
        pa_operation_cancel(operation);
    }
    pa_operation_unref(operation);
    if (status < 0) {
        return status;
    }
    // A server answer of 0 is turned into the context's error.
    return *success > 0 ? 0 : lastError();
}

// A failed or ended connection counts as a loss only once a stream exists. Before that, create's
// wait sees the bad state itself. The signal wakes any waitUntil.
void AudioInputQueue::State::contextStateChanged(pa_context *context, void *userdata) {
    auto *state = static_cast<State *>(userdata);
    pa_context_state_t now = pa_context_get_state(context);
    if ((now == PA_CONTEXT_FAILED || now == PA_CONTEXT_TERMINATED) && state->stream) {
        state->lost();
    }
    pa_threaded_mainloop_signal(state->mainloop, 0);
}

// Failure and termination both count as a loss. The signal wakes create's wait for the stream.
void AudioInputQueue::State::streamStateChanged(pa_stream *stream, void *userdata) {
    auto *state = static_cast<State *>(userdata);
    pa_stream_state_t now = pa_stream_get_state(stream);
    if (now == PA_STREAM_FAILED || now == PA_STREAM_TERMINATED) {
        state->lost();
    }
    pa_threaded_mainloop_signal(state->mainloop, 0);
}

void AudioInputQueue::State::streamReadable(pa_stream * /*stream*/, size_t /*bytes*/,
                                            void *userdata) {
    auto *state = static_cast<State *>(userdata);
    if (!state->disposing) {
        state->fill(true);
    }
}

// Began is posted only while Running and with no interruption outstanding. Ended is posted only
// when that Began came from a suspension.
void AudioInputQueue::State::streamSuspended(pa_stream *stream, void *userdata) {
    auto *state = static_cast<State *>(userdata);
    if (state->disposing) {
        return;
    }
    // A lost stream stays lost: only a suspension can end.
    const bool suspended = pa_stream_is_suspended(stream) > 0;
    if (suspended && !state->interrupted && state->runState == RunState::Running) {
        state->interrupted = true;
        state->suspendedInterruption = true;
        state->postInterruption(AudioSessionInterruptionType::Began);
    } else if (!suspended && state->suspendedInterruption) {
        state->interrupted = false;
        state->suspendedInterruption = false;
        state->postInterruption(AudioSessionInterruptionType::Ended);
    }
}

// Records the answer and wakes runOperation, which waits for the operation to leave the running
// state.
void AudioInputQueue::State::operationDone(pa_stream * /*stream*/, int success, void *userdata) {
    auto *wait = static_cast<OperationWait *>(userdata);
    wait->success = success;
    pa_threaded_mainloop_signal(wait->state->mainloop, 0);
}

void AudioInputQueue::State::timeLimitPassed(pa_mainloop_api * /*api*/, pa_time_event * /*event*/,
                                             const timeval * /*tv*/, void *userdata) {
    auto *state = static_cast<State *>(userdata);
    state->timedOut = true;
    pa_threaded_mainloop_signal(state->mainloop, 0);
}

// From this point lost() reports failures to the owner's session and callbacks.
AudioInputQueue::AudioInputQueue(std::unique_ptr<State> state) : state_(std::move(state)) {
    state_->owner = this;
}

AudioInputQueue::~AudioInputQueue() = default;

// On any failure *queue is left empty, and the local state's destructor tears down whatever was
// built.
int AudioInputQueue::create(const AudioStreamBasicDescription &format, InputCallback callback,
                            std::unique_ptr<AudioInputQueue> *queue) {
    if (!queue) {
        return -PA_ERR_INVALID;
    }
    queue->reset();
    if (!validFormat(format)) {
        logLine("AudioInputQueue: unsupported format: %u channels at %.0f Hz",
                format.channelsPerFrame, format.sampleRate);
        return -PA_ERR_NOTSUPPORTED;
    }

    auto state = std::make_unique<State>();
    state->callback = std::move(callback);
    state->spec.format = PA_SAMPLE_S16LE;
    state->spec.rate = static_cast<uint32_t>(format.sampleRate);
    state->spec.channels = static_cast<uint8_t>(format.channelsPerFrame);
    state->bytesPerFrame = pa_frame_size(&state->spec);

    state->mainloop = pa_threaded_mainloop_new();
    if (!state->mainloop) {
        logLine("AudioInputQueue: can't make the sound server's event loop");
        return -PA_ERR_INTERNAL;
    }
    pa_threaded_mainloop_set_name(state->mainloop, "AudioInputQueue");
    state->context = pa_context_new(pa_threaded_mainloop_get_api(state->mainloop), "Pivora");
    if (!state->context) {
        logLine("AudioInputQueue: can't make a sound server context");
        return -PA_ERR_INTERNAL;
    }
    pa_context_set_state_callback(state->context, &State::contextStateChanged, state.get());
    // Connects to the default server without spawning one.
    if (pa_context_connect(state->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        int status = state->lastError();
        logLine("AudioInputQueue: can't connect to the sound server: %s", pa_strerror(-status));
        return status;
    }
    if (pa_threaded_mainloop_start(state->mainloop) < 0) {
        logLine("AudioInputQueue: can't start the sound server's event loop");
        return -PA_ERR_INTERNAL;
    }

    // Declared after state, so on an early return the lock is released before State's destructor
    // stops the thread.
    MainloopLock lock(state->mainloop);
    State *s = state.get();
    // Waits until the context is ready or has left the good states. A bad state is turned into its
    // error just below.
    int status = s->waitUntil([s] {
        pa_context_state_t now = pa_context_get_state(s->context);
        return now == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(now);
    });
    if (status == 0 && pa_context_get_state(s->context) != PA_CONTEXT_READY) {
        status = s->lastError();
    }
    if (status < 0) {
        logLine("AudioInputQueue: can't connect to the sound server: %s", pa_strerror(-status));
        return status;
    }

    pa_channel_map map;
    // Builds the default channel map for the channel count.
    if (!pa_channel_map_init_extend(&map, s->spec.channels, PA_CHANNEL_MAP_DEFAULT)) {
        logLine("AudioInputQueue: no channel map for %u channels", s->spec.channels);
        return -PA_ERR_NOTSUPPORTED;
    }
    s->stream = pa_stream_new(s->context, "Pivora recording", &s->spec, &map);
    if (!s->stream) {
        status = s->lastError();
        logLine("AudioInputQueue: can't make a record stream: %s", pa_strerror(-status));
        return status;
    }
    pa_stream_set_state_callback(s->stream, &State::streamStateChanged, s);
    pa_stream_set_read_callback(s->stream, &State::streamReadable, s);
    pa_stream_set_suspended_callback(s->stream, &State::streamSuspended, s);

    pa_buffer_attr attr;
    // Filling every field with 0xff asks for the server's defaults, and only fragsize is set. For
    // 48000 Hz stereo, 20 ms is 960 frames, which is 3840 bytes.
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUs, &s->spec));
    // An unset or empty variable selects the default source.
    const char *source = std::getenv("PIVORA_AUDIO_SOURCE");
    if (source && !*source) {
        source = nullptr;
    }
    // The stream starts corked, so no data arrives before start. ADJUST_LATENCY asks the server to
    // size its buffering from fragsize.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(s->stream, source, &attr, flags) < 0) {
        status = s->lastError();
    } else {
        status = s->waitUntil([s] {
            pa_stream_state_t now = pa_stream_get_state(s->stream);
            return now == PA_STREAM_READY || !PA_STREAM_IS_GOOD(now);
        });
        if (status == 0 && pa_stream_get_state(s->stream) != PA_STREAM_READY) {
            status = s->lastError();
        }
    }
    if (status < 0) {
        logLine("AudioInputQueue: can't record from %s: %s", source ? source : "the default source",
                pa_strerror(-status));
        return status;
    }

    queue->reset(new AudioInputQueue(std::move(state)));
    return 0;
}

// The capacity must hold at least one frame. Buffers belong to the queue until it is destroyed.
// The lock is taken only to record them, because the loop thread reads these lists.
int AudioInputQueue::allocateBuffer(uint32_t capacityBytes, AudioInputBuffer **buffer) {
    if (!buffer) {
        return -PA_ERR_INVALID;
    }
    *buffer = nullptr;
    if (capacityBytes < state_->bytesPerFrame) {
        return -PA_ERR_INVALID;
    }
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[capacityBytes]);
    if (!bytes) {
        return -PA_ERR_INTERNAL;
    }
    auto record = std::make_unique<AudioInputBuffer>(AudioInputBuffer{
        .audioData = bytes.get(), .audioDataBytesCapacity = capacityBytes, .audioDataByteSize = 0});
    MainloopLock lock(state_->mainloop);
    *buffer = record.get();
    state_->storage.push_back(std::move(bytes));
    state_->buffers.push_back(std::move(record));
    return 0;
}

// Rejects buffers the queue did not allocate and buffers already waiting. Data already in the
// stream is picked up at the next read callback or flush.
int AudioInputQueue::enqueueBuffer(AudioInputBuffer *buffer) {
    MainloopLock lock(state_->mainloop);
    const bool ours = std::any_of(state_->buffers.begin(), state_->buffers.end(),
                                  [buffer](const auto &own) { return own.get() == buffer; });
    const bool waiting = std::find(state_->enqueued.begin(), state_->enqueued.end(), buffer) !=
                         state_->enqueued.end();
    if (!ours || waiting) {
        return -PA_ERR_INVALID;
    }
    buffer->audioDataByteSize = 0;
    state_->enqueued.push_back(buffer);
    return 0;
}

// Running is set before the uncork request, so the first fragments are kept. The result is the
// server's answer to the uncork.
int AudioInputQueue::start() {
    State *s = state_.get();
    MainloopLock lock(s->mainloop);
    if (!s->connected()) {
        return -PA_ERR_CONNECTIONTERMINATED;
    }
    s->runState = RunState::Running;
    OperationWait wait{.state = s};
    return s->runOperation(pa_stream_cork(s->stream, 0, &State::operationDone, &wait),
                           &wait.success);
}

// Only Running becomes Paused, so a stopped queue stays Stopped, and the stream is corked either
// way.
int AudioInputQueue::pause() {
    State *s = state_.get();
    MainloopLock lock(s->mainloop);
    if (!s->connected()) {
        return -PA_ERR_CONNECTIONTERMINATED;
    }
    if (s->runState == RunState::Running) {
        s->runState = RunState::Paused;
    }
    OperationWait wait{.state = s};
    return s->runOperation(pa_stream_cork(s->stream, 1, &State::operationDone, &wait),
                           &wait.success);
}

// On the loop thread the flush runs at once. From any other thread it is queued on the loop and
// waited for, and the wait releases the lock meanwhile.
int AudioInputQueue::flush() {
    State *s = state_.get();
    MainloopLock lock(s->mainloop);
    if (pa_threaded_mainloop_in_thread(s->mainloop)) {
        s->flushPending();
        return 0;
    }
    struct FlushTask {
        State *state;
        bool done = false;
    } task{.state = s};
    pa_mainloop_api_once(
        pa_threaded_mainloop_get_api(s->mainloop),
        [](pa_mainloop_api *, void *userdata) {
            auto *t = static_cast<FlushTask *>(userdata);
            t->state->flushPending();
            t->done = true;
            pa_threaded_mainloop_signal(t->state->mainloop, 0);
        },
        &task);
    // The thread runs until the destructor, so the task always runs; no time limit here.
    while (!task.done) {
        pa_threaded_mainloop_wait(s->mainloop);
    }
    return 0;
}

// Pending data is dropped even when the stream is gone. The server-side buffer is flushed only
// after the cork succeeded, so data recorded before the stop is not delivered by a later start.
int AudioInputQueue::stop() {
    State *s = state_.get();
    MainloopLock lock(s->mainloop);
    s->runState = RunState::Stopped;
    s->dropPending();
    if (!s->connected()) {
        return 0;
    }
    OperationWait wait{.state = s};
    int status =
        s->runOperation(pa_stream_cork(s->stream, 1, &State::operationDone, &wait), &wait.success);
    if (status == 0) {
        OperationWait flushed{.state = s};
        status = s->runOperation(pa_stream_flush(s->stream, &State::operationDone, &flushed),
                                 &flushed.success);
    }
    return status;
}

// Taken under the lock because lost() reads the callback on the loop thread.
void AudioInputQueue::setLostCallback(LostCallback callback) {
    MainloopLock lock(state_->mainloop);
    state_->lostCallback = std::move(callback);
}

// Accepts a status of either sign.
std::string AudioInputQueue::errorText(int status) {
    return pa_strerror(status < 0 ? -status : status);
}
