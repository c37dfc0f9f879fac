#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/audio/AudioStreamBasicDescription.h"
#include "platform/audio/CaptureSession.h"
#include "platform/audio/SampleBuffer.h"
#include "platform/dispatch/Dispatch.h"

// A second microphone source on a capture session, delivering sample buffers. No table
// drives it; a host may make one.
//
// Threads: start, stop, pause and getAudioDescription come from the owner's thread. The data
// block runs on the serial queue "TDAudioCaptureDeviceQueue", one buffer at a time; a buffer
// already handed to the block when stop is called may finish after it. Ownership: the
// capture owns its session, output and queue; the session runs from init until the capture
// is released (stop halts it earlier).
class TDAudioCaptureDevice : public std::enable_shared_from_this<TDAudioCaptureDevice> {
public:
    using DataOutputBlock =
        std::function<void(TDAudioCaptureDevice *capture, const SampleBufferRef &sampleBuffer)>;

    // Makes the session, sets it up and starts it running; buffers reach the block once
    // start is called.
    static std::shared_ptr<TDAudioCaptureDevice> initWithDataOutputBlock(
        DataOutputBlock dataOutputBlock);
    ~TDAudioCaptureDevice();
    TDAudioCaptureDevice(const TDAudioCaptureDevice &) = delete;
    TDAudioCaptureDevice &operator=(const TDAudioCaptureDevice &) = delete;

    bool start();
    // Halts the session. Always true.
    bool stop();
    // Not supported: false.
    bool pause();
    // The format of the delivered buffers; nullptr before the first buffer arrived.
    const AudioStreamBasicDescription *getAudioDescription() const;

    // The output's delegate, on the capture's queue.
    void captureOutput(CaptureAudioDataOutput &output, const SampleBufferRef &sampleBuffer,
                       CaptureConnection *connection);

private:
    struct PrivateTag {};

public:
    explicit TDAudioCaptureDevice(PrivateTag) {}

private:
    void init();
    void setupAudioCapture();

    DataOutputBlock dataOutputBlk_;
    std::shared_ptr<DispatchQueue> queue_;
    std::shared_ptr<CaptureSession> session_;
    std::shared_ptr<CaptureConnection> connection_;
    std::shared_ptr<CaptureAudioDataOutput> output_;
    std::atomic<bool> isRecording_{false};
    std::atomic<AudioStreamBasicDescription *> asbd_{nullptr};  // owned, made once
};
