/*
 * Wraps a capture session that feeds the default microphone into an audio data output, and passes
 * its sample buffers to a data block only while recording is on. initWithDataOutputBlock builds
 * the session and starts it running. The output's delegate forwards each buffer through
 * captureOutput on the serial queue, and start and stop flip isRecording_, which that path reads.
 * The first buffer's format is kept in asbd_ for getAudioDescription.
 */
#include "recorder/TDAudioCaptureDevice.h"

#include "platform/foundation/Log.h"

std::shared_ptr<TDAudioCaptureDevice> TDAudioCaptureDevice::initWithDataOutputBlock(
    DataOutputBlock dataOutputBlock) {
    auto capture = std::make_shared<TDAudioCaptureDevice>(PrivateTag{});
    // init must run after make_shared returns, because weak_from_this in setupAudioCapture is
    // empty inside the constructor.
    capture->init();
    // Nothing reads the block before start, which publishes it through isRecording_.
    capture->dataOutputBlk_ = std::move(dataOutputBlock);
    return capture;
}

void TDAudioCaptureDevice::init() {
    session_ = CaptureSession::create();
    setupAudioCapture();
    session_->startRunning();
}

void TDAudioCaptureDevice::setupAudioCapture() {
    ErrorPtr error;
    auto input = CaptureDeviceInput::create(AudioCaptureDevice::defaultAudioDevice(), &error);
    if (!input) {
        logLine("Error getting audio input device: %s",
                error ? error->description().c_str() : "(null)");
        // Without an input, no queue or output is made, yet init still starts the session running.
        return;
    }
    if (session_->canAddInput(input)) {
        session_->addInput(input);
    }
    queue_ = DispatchQueue::createSerial("TDAudioCaptureDeviceQueue");
    output_ = CaptureAudioDataOutput::create();
    // The delegate holds only a weak reference, so the output does not keep the capture alive, and
    // buffers arriving during release are dropped.
    std::weak_ptr<TDAudioCaptureDevice> weak = weak_from_this();
    output_->setSampleBufferDelegate(
        [weak](CaptureAudioDataOutput &output, const SampleBufferRef &sampleBuffer,
               CaptureConnection *connection) {
            if (auto self = weak.lock()) {
                self->captureOutput(output, sampleBuffer, connection);
            }
        },
        queue_);
    if (session_->canAddOutput(output_)) {
        session_->addOutput(output_);
    }
    connection_ = output_->connection();
}

TDAudioCaptureDevice::~TDAudioCaptureDevice() {
    dataOutputBlk_ = nullptr;
    // Dropping the last reference to the session halts it, joining the input's thread.
    session_.reset();
    output_.reset();
    connection_.reset();
    queue_.reset();
    delete asbd_.load();
    logLine("TDAudioCaptureDevice DEALLOC!");
}

void TDAudioCaptureDevice::captureOutput(CaptureAudioDataOutput & /*output*/,
                                         const SampleBufferRef &sampleBuffer,
                                         CaptureConnection *connection) {
    // Only the serial queue stores here, so this check and store make the description once.
    if (!asbd_.load() && sampleBuffer) {
        // Described from what the buffers carry, so the record is never left blank.
        asbd_.store(new AudioStreamBasicDescription(sampleBuffer->format));
    }
    if (isRecording_.load() && connection && connection == connection_.get() && dataOutputBlk_) {
        dataOutputBlk_(this, sampleBuffer);
    }
}

bool TDAudioCaptureDevice::start() {
    isRecording_.store(true);
    return true;
}

bool TDAudioCaptureDevice::stop() {
    isRecording_.store(false);
    // Recording is switched off first, so the delegate stops passing buffers before the session
    // halts.
    session_->stopRunning();
    return true;
}

bool TDAudioCaptureDevice::pause() {
    return false;
}

const AudioStreamBasicDescription *TDAudioCaptureDevice::getAudioDescription() const {
    return asbd_.load();
}
