/*
 * Builds the microphone capture chain. The default device describes stereo 16-bit PCM at 44100 Hz,
 * and creating an input opens an AudioInputQueue with three enqueued buffers of 1024 frames.
 * onBuffer runs on the queue's thread: it stamps each filled buffer with a presentation time,
 * copies it into a SampleBuffer for the sink and re-enqueues it. The session's connect installs a
 * sink that forwards to the output through a weak reference, and the output's deliver posts the
 * delegate call to the client's dispatch queue.
 */
#include "platform/audio/CaptureSession.h"

#include <pulse/def.h>

#include <utility>

namespace {

constexpr uint32_t kDeviceChannels = 2;
constexpr double kDeviceSampleRate = 44100;
constexpr uint32_t kBufferFrames = 1024;
constexpr int kBufferCount = 3;

}  // namespace

std::shared_ptr<AudioCaptureDevice> AudioCaptureDevice::defaultAudioDevice() {
    // Frames are 2 channels of 2 bytes each, so bytesPerFrame is 4.
    AudioStreamBasicDescription format{
        .sampleRate = kDeviceSampleRate,
        .formatID = kAudioFormatLinearPCM,
        .formatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
        .bytesPerPacket = kDeviceChannels * 2,
        .framesPerPacket = 1,
        .bytesPerFrame = kDeviceChannels * 2,
        .channelsPerFrame = kDeviceChannels,
        .bitsPerChannel = 16,
    };
    return std::make_shared<AudioCaptureDevice>(format);
}

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::create(
    const std::shared_ptr<AudioCaptureDevice> &device, ErrorPtr *error) {
    // The Error code is the positive PulseAudio error, since statuses are negative.
    auto fail = [error](int status) -> std::shared_ptr<CaptureDeviceInput> {
        if (error) {
            *error = Error::make("PulseAudio", -status,
                                 {{"NSLocalizedDescription", AudioInputQueue::errorText(status)}});
        }
        return nullptr;
    };
    if (!device) {
        // A null device is reported as an invalid-argument error, -(-PA_ERR_INVALID).
        return fail(-PA_ERR_INVALID);
    }
    auto input = std::make_shared<CaptureDeviceInput>();
    input->format_ = device->format();
    // A raw pointer, so the queue's callback holds no reference back to its owner; the destructor
    // resets the queue, which joins its thread, before the input's members go away.
    CaptureDeviceInput *raw = input.get();
    int status = AudioInputQueue::create(
        input->format_,
        [raw](AudioInputQueue &queue, AudioInputBuffer *buffer, const AudioInputTimeStamp &time,
              uint32_t) { raw->onBuffer(queue, buffer, time); },
        &input->queue_);
    // Stops at the first failure; buffers already allocated are freed when the failed input, and
    // with it the queue, is destroyed.
    for (int i = 0; status == 0 && i < kBufferCount; ++i) {
        AudioInputBuffer *buffer = nullptr;
        // 1024 frames × 4 bytes gives 4096-byte buffers.
        status =
            input->queue_->allocateBuffer(kBufferFrames * input->format_.bytesPerFrame, &buffer);
        if (status == 0) {
            status = input->queue_->enqueueBuffer(buffer);
        }
    }
    if (status < 0) {
        return fail(status);
    }
    return input;
}

CaptureDeviceInput::~CaptureDeviceInput() {
    // The queue's destructor joins its thread, so onBuffer cannot outlive this.
    queue_.reset();
}

void CaptureDeviceInput::setSink(Sink sink) {
    std::lock_guard lock(sinkMutex_);
    sink_ = std::move(sink);
}

bool CaptureDeviceInput::startRecording() {
    {
        std::lock_guard lock(sinkMutex_);
        // Each start re-anchors on its first buffer, because the queue's sample count may restart.
        anchorPending_ = true;
    }
    return queue_->start() == 0;
}

void CaptureDeviceInput::stopRecording() {
    queue_->stop();
}

void CaptureDeviceInput::onBuffer(AudioInputQueue &queue, AudioInputBuffer *buffer,
                                  const AudioInputTimeStamp &time) {
    const double rate = format_.sampleRate;
    // Integer division drops a partial frame: 4096 bytes / 4 gives 1024 frames.
    const double frames = buffer->audioDataByteSize / format_.bytesPerFrame;
    Sink sink;
    double presentationTime = 0;
    {
        std::lock_guard lock(sinkMutex_);
        // Times follow the sample count from the first buffer of a run: the server hands
        // data over in bursts, so the clock at hand-over jitters.
        if (anchorPending_) {
            // hostTime marks the buffer's end, so subtracting the frames up to that end gives the
            // time of sample 0. With sampleTime 0, 1024 frames and hostTime 10.0: anchor = 10.0 −
            // 1024/44100 ≈ 9.9768, and the next buffer (sampleTime 1024) gets ≈ 10.0.
            anchor_ = time.hostTime - (time.sampleTime + frames) / rate;
            anchorPending_ = false;
        }
        presentationTime = anchor_ + time.sampleTime / rate;
        // The sink is copied and called outside the lock, so setSink does not wait for a delivery.
        sink = sink_;
    }
    // An empty buffer produces no sample but is still re-enqueued below.
    if (sink && buffer->audioDataByteSize > 0) {
        auto sample = std::make_shared<SampleBuffer>(SampleBuffer{
            .data = std::vector<uint8_t>(buffer->audioData,
                                         buffer->audioData + buffer->audioDataByteSize),
            .presentationTime = presentationTime,
            .format = format_,
        });
        sink(sample);
    }
    // Without this the queue would have one buffer fewer to fill.
    queue.enqueueBuffer(buffer);
}

std::shared_ptr<CaptureAudioDataOutput> CaptureAudioDataOutput::create() {
    return std::make_shared<CaptureAudioDataOutput>();
}

void CaptureAudioDataOutput::setSampleBufferDelegate(Delegate delegate,
                                                     std::shared_ptr<DispatchQueue> queue) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
    queue_ = std::move(queue);
}

std::shared_ptr<CaptureConnection> CaptureAudioDataOutput::connection() const {
    std::lock_guard lock(mutex_);
    return connection_;
}

void CaptureAudioDataOutput::setConnection(std::shared_ptr<CaptureConnection> connection) {
    std::lock_guard lock(mutex_);
    connection_ = std::move(connection);
}

void CaptureAudioDataOutput::deliver(const SampleBufferRef &sampleBuffer) {
    std::lock_guard lock(mutex_);
    // Fails when the output is not held by a shared_ptr or is being destroyed. The task keeps the
    // output alive until the delegate has run.
    auto self = weak_from_this().lock();
    if (!delegate_ || !queue_ || !self) {
        return;
    }
    // The delegate and connection are copied into the task, so a later setSampleBufferDelegate
    // does not redirect buffers already posted.
    queue_->async([self, delegate = delegate_, connection = connection_, sampleBuffer] {
        delegate(*self, sampleBuffer, connection.get());
    });
}

std::shared_ptr<CaptureSession> CaptureSession::create() {
    return std::make_shared<CaptureSession>();
}

CaptureSession::~CaptureSession() {
    // The input is stopped first so no buffer is in flight, then unhooked so it no longer forwards
    // to this session's output.
    stopRunning();
    if (input_) {
        input_->setSink(nullptr);
    }
}

bool CaptureSession::canAddInput(const std::shared_ptr<CaptureDeviceInput> &input) const {
    return input && !input_;
}

void CaptureSession::addInput(const std::shared_ptr<CaptureDeviceInput> &input) {
    if (!canAddInput(input)) {
        return;
    }
    input_ = input;
    connect();
}

bool CaptureSession::canAddOutput(const std::shared_ptr<CaptureAudioDataOutput> &output) const {
    return output && !output_;
}

void CaptureSession::addOutput(const std::shared_ptr<CaptureAudioDataOutput> &output) {
    if (!canAddOutput(output)) {
        return;
    }
    output_ = output;
    connect();
}

void CaptureSession::connect() {
    if (!input_ || !output_) {
        return;
    }
    output_->setConnection(std::make_shared<CaptureConnection>());
    // Weak so the input's sink does not keep the output alive; once the output is gone, buffers
    // are dropped.
    std::weak_ptr<CaptureAudioDataOutput> output = output_;
    input_->setSink([output](const SampleBufferRef &sampleBuffer) {
        if (auto strong = output.lock()) {
            strong->deliver(sampleBuffer);
        }
    });
}

void CaptureSession::startRunning() {
    // Repeated starts are no-ops; an input added while running is not started until the session is
    // stopped and started again.
    if (running_) {
        return;
    }
    running_ = true;
    if (input_) {
        input_->startRecording();
    }
}

void CaptureSession::stopRunning() {
    if (!running_) {
        return;
    }
    running_ = false;
    if (input_) {
        input_->stopRecording();
    }
}
