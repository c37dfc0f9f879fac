#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/audio/AudioInputQueue.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/AudioStreamBasicDescription.h"

// The microphone as packed signed 16-bit PCM from an audio input queue of three buffers.
// Sets up the shared audio session and reports its interruptions.
//
// Threads: setup, start, pause and stop come from one caller thread at a time (the recorder
// worker's). The data block runs on the input queue's own thread and may read the buffer
// only during the call. The interruption blocks run on the thread that posts the session's
// notification (the input queue's thread, for interruptions from the sound server); the
// source-lost block on the input queue's thread.
// Ownership: the capture owns its input queue and buffers; releasing it stops and disposes
// the queue, after which no block is called.
class TDAudioCaptureQueue {
public:
    // (capture, buffer, media time of the delivery in microseconds)
    using DataOutputBlock =
        std::function<void(TDAudioCaptureQueue *capture, AudioInputBuffer *buffer, int64_t timeUs)>;
    using InterruptionBlock = std::function<void(TDAudioCaptureQueue *capture)>;

    static std::shared_ptr<TDAudioCaptureQueue> initWithChannels(int channels, int sampleRate,
                                                                 DataOutputBlock dataOutputBlock);
    ~TDAudioCaptureQueue();
    TDAudioCaptureQueue(const TDAudioCaptureQueue &) = delete;
    TDAudioCaptureQueue &operator=(const TDAudioCaptureQueue &) = delete;

    // Makes the input queue with three buffers of this many bytes (0 keeps the current size)
    // and activates the audio session. false when the queue or a buffer cannot be made.
    bool setupQueueWithBufferSize(uint32_t bufferSize);
    // Owned by the capture, valid while it lives.
    const AudioStreamBasicDescription *getAudioDescription() const { return &asbd_; }
    bool start();
    bool pause();
    // Hands over what was recorded, then halts the queue. Always true.
    bool stop();
    void handleInterruption(const AudioSessionNotification &notification);

    InterruptionBlock beginInterruptionBlk() const;
    void setBeginInterruptionBlk(InterruptionBlock block);
    InterruptionBlock endInterruptionBlk() const;
    void setEndInterruptionBlk(InterruptionBlock block);
    // Called once when the sound server ends the recording for good (it quit, or dropped the
    // stream) while the capture was started or paused.
    InterruptionBlock sourceLostBlk() const;
    void setSourceLostBlk(InterruptionBlock block);

    uint32_t frameSize() const { return frameSize_; }

private:
    struct PrivateTag {};

public:
    TDAudioCaptureQueue(PrivateTag, int channels, int sampleRate, DataOutputBlock dataOutputBlock);

private:
    void handleInputBuffer(AudioInputQueue &queue, AudioInputBuffer *buffer, uint32_t packets);

    DataOutputBlock outputBlk_;
    uint32_t frameSize_ = 2048;
    AudioStreamBasicDescription asbd_;
    std::unique_ptr<AudioInputQueue> queue_;
    AudioInputBuffer *buffers_[3] = {};
    mutable std::mutex blocksMutex_;  // guards the three blocks
    InterruptionBlock beginInterruptionBlk_;
    InterruptionBlock endInterruptionBlk_;
    InterruptionBlock sourceLostBlk_;
    AudioSession::ObserverToken interruptionObserver_ = 0;
};
