#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/audio/AudioStreamBasicDescription.h"

// One buffer of an input queue. The queue owns it from allocateBuffer until the queue is
// destroyed; the client may read it from the input callback until it enqueues it again.
struct AudioInputBuffer {
    uint8_t *audioData;
    uint32_t audioDataBytesCapacity;
    uint32_t audioDataByteSize;  // bytes filled
};

// Where a filled buffer lies in time.
struct AudioInputTimeStamp {
    double sampleTime;  // frames recorded before the buffer's first frame
    double hostTime;    // media clock, seconds, when the buffer was handed over
};

// Records 16-bit interleaved PCM from the sound server (PulseAudio) into buffers that the
// client allocates and enqueues. Records from the source named by PIVORA_AUDIO_SOURCE when
// set, else from the server's default source; the server is libpulse's default (PULSE_SERVER
// honoured), never spawned.
//
// Threads: the queue runs its own thread, named "AudioInputQueue", which fills the enqueued
// buffers in order and calls the input callback once per filled buffer. Every other method
// is for one client thread at a time; enqueueBuffer may also be called from the input
// callback. The destructor must not run on the queue's own thread: it joins it.
//
// Statuses: 0 for success, otherwise a negative PulseAudio error code (see errorText).
//
// Interruptions: when the server suspends the source of a running queue, or the stream or
// the connection is lost, the queue posts the shared AudioSession's interruption (began), and
// ended when a suspended source comes back. Posted on the queue's thread. A loss, which no
// "ended" follows, also reaches the lost callback, once.
class AudioInputQueue {
public:
    using InputCallback = std::function<void(AudioInputQueue &queue, AudioInputBuffer *buffer,
                                             const AudioInputTimeStamp &startTime,
                                             uint32_t numberPacketDescriptions)>;
    // (the server's error, negative) on the queue's thread, once the stream or the connection
    // is gone for good while the queue was started or paused.
    using LostCallback = std::function<void(int status)>;

    // Connects to the server and opens a stopped record stream for the format (linear PCM,
    // packed signed 16-bit, interleaved). On failure logs the server's reason and returns a
    // negative status; *queue stays empty.
    static int create(const AudioStreamBasicDescription &format, InputCallback callback,
                      std::unique_ptr<AudioInputQueue> *queue);

    // Stops the stream, joins the thread and frees every buffer.
    ~AudioInputQueue();
    AudioInputQueue(const AudioInputQueue &) = delete;
    AudioInputQueue &operator=(const AudioInputQueue &) = delete;

    // A buffer of that many bytes; only whole frames are filled, so it must hold one.
    int allocateBuffer(uint32_t capacityBytes, AudioInputBuffer **buffer);
    // Hands a buffer of this queue back for filling, after those already waiting.
    int enqueueBuffer(AudioInputBuffer *buffer);

    // Recording runs (again after pause or stop).
    int start();
    // Recording halts; a partly filled buffer keeps its bytes for the next start.
    int pause();
    // Hands over what was recorded so far, a partly filled buffer included, on the queue's
    // thread, and returns when it has been handed over.
    int flush();
    // Recording halts and what was not handed over is dropped. No input callback starts
    // after it returns.
    int stop();

    void setLostCallback(LostCallback callback);

    // The PulseAudio text for a negative status.
    static std::string errorText(int status);

    struct State;

private:
    explicit AudioInputQueue(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
