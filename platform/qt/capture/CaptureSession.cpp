/*
 * Runs one device input into a video sink that the session owns. addInput() gives the source the
 * session's preset and sink and connects the source's active state and failures to the session's
 * signals. The start and stop calls go to the input's source when there is one. Without an input,
 * the session keeps its own running flag and emits the signals itself. isRunning() follows the
 * same split.
 */
#include "platform/qt/capture/CaptureSession.h"

#include <QVideoSink>

#include "platform/qt/capture/CaptureDeviceInput.h"

CaptureSession::CaptureSession(CapturePreset preset)
    : preset_(preset), sink_(std::make_unique<QVideoSink>()) {}

CaptureSession::~CaptureSession() {
    if (input_) {
        // The input may outlive the session: it stops sending into the sink that goes now.
        input_->source().disconnect(this);
        input_->source().stop();
        // sink_ is destroyed with the session, while the shared input may live on.
        input_->source().setVideoSink(nullptr);
    }
}

bool CaptureSession::canAddInput(const std::shared_ptr<CaptureDeviceInput> &input) const {
    return input && !input_;
}

void CaptureSession::addInput(std::shared_ptr<CaptureDeviceInput> input) {
    if (!canAddInput(input)) {
        return;
    }
    input_ = std::move(input);
    CaptureFrameSource &source = input_->source();
    // Preset and sink are set before any start, so the camera opens in the chosen format and its
    // first frame has somewhere to go.
    source.setPreset(preset_);
    source.setVideoSink(sink_.get());
    // A running session keeps running, now with frames; it did not start again.
    if (runningWithoutInput_) {
        runningWithoutInput_ = false;
        // Started before the signals are connected, so a source that reports active at once, as
        // the test pattern does, does not repeat the didStartRunning already emitted.
        source.start();
    }
    connect(&source, &CaptureFrameSource::activeChanged, this, [this](bool active) {
        if (active) {
            emit didStartRunning();
        } else {
            emit didStopRunning();
        }
    });
    connect(&source, &CaptureFrameSource::failed, this, &CaptureSession::runtimeError);
}

void CaptureSession::startRunning() {
    if (isRunning()) {
        return;
    }
    if (input_) {
        // The running state follows the source: didStartRunning comes through the activeChanged
        // connection once the camera is active, and a camera that fails never sends it.
        input_->source().start();
        return;
    }
    runningWithoutInput_ = true;
    emit didStartRunning();
}

void CaptureSession::stopRunning() {
    if (!isRunning()) {
        return;
    }
    if (input_) {
        input_->source().stop();
        return;
    }
    runningWithoutInput_ = false;
    emit didStopRunning();
}

bool CaptureSession::isRunning() const {
    // With an input, the source alone decides, and runningWithoutInput_ is then always false.
    return input_ ? input_->source().isActive() : runningWithoutInput_;
}
