#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/audio/AudioInputQueue.h"
#include "platform/audio/SampleBuffer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Error.h"

// A capture session for the microphone: one device input feeding one audio data output,
// which hands sample buffers to its delegate on a dispatch queue of the client's. Built on
// AudioInputQueue, so it records from the same PulseAudio source.

// The microphone: the source named by PIVORA_AUDIO_SOURCE, else the server's default. It
// delivers 16-bit interleaved stereo PCM at 44100 Hz.
class AudioCaptureDevice {
public:
    static std::shared_ptr<AudioCaptureDevice> defaultAudioDevice();
    const AudioStreamBasicDescription &format() const { return format_; }

    explicit AudioCaptureDevice(const AudioStreamBasicDescription &format) : format_(format) {}

private:
    AudioStreamBasicDescription format_;
};

// The device opened on the sound server. Owns its input queue.
class CaptureDeviceInput {
public:
    using Sink = std::function<void(const SampleBufferRef &sampleBuffer)>;

    // nullptr, with *error saying why (domain "PulseAudio"), when the server cannot record
    // from the device.
    static std::shared_ptr<CaptureDeviceInput> create(
        const std::shared_ptr<AudioCaptureDevice> &device, ErrorPtr *error);

    ~CaptureDeviceInput();
    CaptureDeviceInput(const CaptureDeviceInput &) = delete;
    CaptureDeviceInput &operator=(const CaptureDeviceInput &) = delete;

    // For the session: where the buffers go (on the input queue's thread), starting and
    // stopping. After stopRecording returns the sink is not called.
    void setSink(Sink sink);
    bool startRecording();
    void stopRecording();

    CaptureDeviceInput() = default;

private:
    void onBuffer(AudioInputQueue &queue, AudioInputBuffer *buffer,
                  const AudioInputTimeStamp &time);

    std::unique_ptr<AudioInputQueue> queue_;
    AudioStreamBasicDescription format_{};
    std::mutex sinkMutex_;  // guards sink_ and the time anchor
    Sink sink_;
    bool anchorPending_ = true;
    double anchor_ = 0;  // media time of sample 0
};

// What joins an input to an output in a session; compared by identity.
class CaptureConnection {};

class CaptureAudioDataOutput : public std::enable_shared_from_this<CaptureAudioDataOutput> {
public:
    using Delegate =
        std::function<void(CaptureAudioDataOutput &output, const SampleBufferRef &sampleBuffer,
                           CaptureConnection *connection)>;

    static std::shared_ptr<CaptureAudioDataOutput> create();

    // The delegate is called on the queue, one buffer at a time, in order.
    void setSampleBufferDelegate(Delegate delegate, std::shared_ptr<DispatchQueue> queue);
    // The connection from the session's input, once the output is in a session that has one.
    std::shared_ptr<CaptureConnection> connection() const;

    // For the session.
    void setConnection(std::shared_ptr<CaptureConnection> connection);
    void deliver(const SampleBufferRef &sampleBuffer);

    CaptureAudioDataOutput() = default;

private:
    mutable std::mutex mutex_;  // guards the three fields below
    Delegate delegate_;
    std::shared_ptr<DispatchQueue> queue_;
    std::shared_ptr<CaptureConnection> connection_;
};

// Threads: one client thread at a time. Stopping (or destroying) the session stops the input:
// no buffer is handed to the output after it returns.
class CaptureSession {
public:
    static std::shared_ptr<CaptureSession> create();
    ~CaptureSession();
    CaptureSession(const CaptureSession &) = delete;
    CaptureSession &operator=(const CaptureSession &) = delete;

    // One input and one output per session.
    bool canAddInput(const std::shared_ptr<CaptureDeviceInput> &input) const;
    void addInput(const std::shared_ptr<CaptureDeviceInput> &input);
    bool canAddOutput(const std::shared_ptr<CaptureAudioDataOutput> &output) const;
    void addOutput(const std::shared_ptr<CaptureAudioDataOutput> &output);

    void startRunning();
    void stopRunning();
    bool isRunning() const { return running_; }

    CaptureSession() = default;

private:
    void connect();

    std::shared_ptr<CaptureDeviceInput> input_;
    std::shared_ptr<CaptureAudioDataOutput> output_;
    bool running_ = false;
};
