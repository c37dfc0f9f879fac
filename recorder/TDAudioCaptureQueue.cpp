/*
 * Records from the microphone through an audio input queue of three buffers, each handed back to
 * the queue once the data block has read it. The constructor fixes a packed signed 16-bit format.
 * setupQueueWithBufferSize builds the queue and its buffers and activates the shared audio
 * session, and then start, pause and stop drive the queue. Session interruptions and the queue's
 * lost report reach the begin, end and source-lost blocks, which are read under blocksMutex_.
 */
#include "recorder/TDAudioCaptureQueue.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/MediaClock.h"

std::shared_ptr<TDAudioCaptureQueue> TDAudioCaptureQueue::initWithChannels(
    int channels, int sampleRate, DataOutputBlock dataOutputBlock) {
    return std::make_shared<TDAudioCaptureQueue>(PrivateTag{}, channels, sampleRate,
                                                 std::move(dataOutputBlock));
}

TDAudioCaptureQueue::TDAudioCaptureQueue(PrivateTag, int channels, int sampleRate,
                                         DataOutputBlock dataOutputBlock)
    : outputBlk_(std::move(dataOutputBlock)) {
    logLine("AUDIO RECORDER INIT.");
    // Two bytes per sample, so with 2 channels a frame is 4 bytes and the default 2048-byte buffer
    // holds 512 frames.
    const auto bytesPerFrame = static_cast<uint32_t>(channels) * 2;
    asbd_ = AudioStreamBasicDescription{
        .sampleRate = static_cast<double>(sampleRate),
        .formatID = kAudioFormatLinearPCM,
        .formatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
        .bytesPerPacket = bytesPerFrame,
        .framesPerPacket = 1,
        .bytesPerFrame = bytesPerFrame,
        .channelsPerFrame = static_cast<uint32_t>(channels),
        .bitsPerChannel = 16,
    };
}

TDAudioCaptureQueue::~TDAudioCaptureQueue() {
    AudioSession &session = AudioSession::sharedInstance();
    session.setActive(false);
    if (interruptionObserver_) {
        // Removed before the queue goes, as the observer's handler calls into this capture.
        session.removeObserver(interruptionObserver_);
    }
    queue_.reset();
    logLine("TDAudioCaptureQueue DEALLOC!");
}

bool TDAudioCaptureQueue::setupQueueWithBufferSize(uint32_t bufferSize) {
    logLine("AUDIO RECORDER SETUP.");
    if (bufferSize != 0) {
        frameSize_ = bufferSize;
    }

    // A second set-up replaces the first queue.
    queue_.reset();
    // These pointers belonged to the released queue and are cleared so none is reused.
    for (auto &buffer : buffers_) {
        buffer = nullptr;
    }
    int status = AudioInputQueue::create(
        asbd_,
        [this](AudioInputQueue &queue, AudioInputBuffer *buffer, const AudioInputTimeStamp &,
               uint32_t packets) { handleInputBuffer(queue, buffer, packets); },
        &queue_);
    if (status < 0) {
        logLine("Error: Can't create audio input! ret=%d", status);
        return false;
    }
    // The lost report's code is ignored.
    queue_->setLostCallback([this](int) {
        if (InterruptionBlock block = sourceLostBlk()) {
            block(this);
        }
    });
    for (auto &buffer : buffers_) {
        // Each buffer is enqueued as soon as it is made; a failure leaves the earlier ones on the
        // queue and returns false.
        if (queue_->allocateBuffer(frameSize_, &buffer) < 0) {
            logLine("Error: Can't alloc queue buffer, buffer_size = %d",
                    static_cast<int>(frameSize_));
            return false;
        }
        if (queue_->enqueueBuffer(buffer) < 0) {
            return false;
        }
    }

    // The platform's answers here change nothing for the recording, so they are not checked.
    AudioSession &session = AudioSession::sharedInstance();
    session.setCategory(
        AudioSessionCategory::PlayAndRecord,
        AudioSessionCategoryOptionMixWithOthers | AudioSessionCategoryOptionDefaultToSpeaker);
    session.overrideOutputAudioPort(AudioSessionPortOverride::None);
    session.requestRecordPermission([](bool) {});
    // Added only once, so repeated set-ups do not register the handler twice.
    if (!interruptionObserver_) {
        interruptionObserver_ =
            session.addInterruptionObserver([this](const AudioSessionNotification &notification) {
                handleInterruption(notification);
            });
    }
    session.setActive(true);
    return true;
}

void TDAudioCaptureQueue::handleInputBuffer(AudioInputQueue &queue, AudioInputBuffer *buffer,
                                            uint32_t packets) {
    if (packets != 0 && outputBlk_) {
        // The stamp is the media clock at delivery, not the queue's own time stamp: 12.5 s becomes
        // 12500000 µs.
        outputBlk_(this, buffer, static_cast<int64_t>(currentMediaTime() * 1000000.0));
    }
    // Requeued even when empty or when no block is set, so all three buffers keep circulating.
    queue.enqueueBuffer(buffer);
}

bool TDAudioCaptureQueue::start() {
    // false before a successful set-up, or when the queue refuses to start.
    return queue_ && queue_->start() == 0;
}

bool TDAudioCaptureQueue::pause() {
    return queue_ && queue_->pause() == 0;
}

bool TDAudioCaptureQueue::stop() {
    if (queue_) {
        // Flushing first hands the data still in the queue to the data block before it stops.
        queue_->flush();
        queue_->stop();
    }
    return true;
}

void TDAudioCaptureQueue::handleInterruption(const AudioSessionNotification &notification) {
    auto it = notification.userInfo.find(AudioSessionInterruptionTypeKey);
    // A notification without an interruption type is ignored, and so is any type other than began
    // or ended.
    if (it == notification.userInfo.end()) {
        return;
    }
    if (it->second == static_cast<long>(AudioSessionInterruptionType::Began)) {
        if (InterruptionBlock block = beginInterruptionBlk()) {
            block(this);
        }
        logLine("Audio session begin interruption...");
    } else if (it->second == static_cast<long>(AudioSessionInterruptionType::Ended)) {
        logLine("Audio session end interruption.");
        if (InterruptionBlock block = endInterruptionBlk()) {
            block(this);
        }
    }
}

TDAudioCaptureQueue::InterruptionBlock TDAudioCaptureQueue::beginInterruptionBlk() const {
    // The block is copied under the lock and called outside it, so a running block may set blocks
    // without deadlocking on this non-recursive mutex.
    std::lock_guard lock(blocksMutex_);
    return beginInterruptionBlk_;
}

void TDAudioCaptureQueue::setBeginInterruptionBlk(InterruptionBlock block) {
    std::lock_guard lock(blocksMutex_);
    beginInterruptionBlk_ = std::move(block);
}

TDAudioCaptureQueue::InterruptionBlock TDAudioCaptureQueue::endInterruptionBlk() const {
    std::lock_guard lock(blocksMutex_);
    return endInterruptionBlk_;
}

void TDAudioCaptureQueue::setEndInterruptionBlk(InterruptionBlock block) {
    std::lock_guard lock(blocksMutex_);
    endInterruptionBlk_ = std::move(block);
}

TDAudioCaptureQueue::InterruptionBlock TDAudioCaptureQueue::sourceLostBlk() const {
    std::lock_guard lock(blocksMutex_);
    return sourceLostBlk_;
}

void TDAudioCaptureQueue::setSourceLostBlk(InterruptionBlock block) {
    std::lock_guard lock(blocksMutex_);
    sourceLostBlk_ = std::move(block);
}
