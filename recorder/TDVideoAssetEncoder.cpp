/*
 * Wraps one movie writer with a single H.264 input and a pixel-buffer adaptor, all built by
 * initPath. encodeFrame starts the writer on demand, and sessionStarted_ makes sure the session
 * opens exactly once, at the first frame's time. This holds whether startWriting ran beforehand or
 * not. Each frame then passes a status check and a readiness check before it is appended.
 * finishWithCompletionHandler or cancelWriting end the file.
 */
#include "recorder/TDVideoAssetEncoder.h"

#include <unistd.h>

#include "platform/foundation/Log.h"

std::shared_ptr<TDVideoAssetEncoder> TDVideoAssetEncoder::encoderForPath(const std::string &path,
                                                                         int32_t height,
                                                                         int32_t width,
                                                                         int32_t averageBitRate) {
    auto encoder = std::make_shared<TDVideoAssetEncoder>();
    encoder->initPath(path, height, width, averageBitRate);
    return encoder;
}

TDVideoAssetEncoder::~TDVideoAssetEncoder() {
    logLine("TDVideoAssetEncoder DEALLOC!");
}

void TDVideoAssetEncoder::initPath(const std::string &path, int32_t height, int32_t width,
                                   int32_t averageBitRate) {
    path_ = path;
    ::unlink(path.c_str());

    writer_ =
        AssetWriter::assetWriterWithURL(Url::fileURLWithPath(path), AssetFileType::QuickTimeMovie);
    VideoOutputSettings settings;
    settings.width = width;
    settings.height = height;
    settings.compressionProperties.averageBitRate = averageBitRate;
    settings.compressionProperties.profileLevel = H264ProfileLevel::Main41;
    // No reordered frames, so every access unit's decode time is its presentation time.
    settings.compressionProperties.allowFrameReordering = false;
    // At most 8 frames between key frames; at 30 fps that is a key frame at least every 0.27 s or
    // so.
    settings.compressionProperties.maxKeyFrameInterval = 8;

    writerInput_ = AssetWriterInput::assetWriterInputWithOutputSettings(settings);
    writerInput_->setExpectsMediaDataInRealTime(true);
    // The input is only attached when the writer exists and takes it. The adaptor below is still
    // made over the input either way.
    if (writer_ && writer_->canAddInput(writerInput_)) {
        writer_->addInput(writerInput_);
    }
    pixelBufferAdaptor_ =
        AssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(
            writerInput_, SourcePixelBufferAttributes{.width = width, .height = height});
}

bool TDVideoAssetEncoder::startWriting() {
    // Only a writer still in Unknown status is started, so a second call answers false once the
    // first has moved the status on.
    return writer_ && writer_->status() == AssetWriterStatus::Unknown && writer_->startWriting();
}

TDFrameResult TDVideoAssetEncoder::encodeFrame(const PixelBufferRef &pixelBuffer, CMTime pts,
                                               CMTime /*duration*/) {
    if (!writer_ || !pixelBufferAdaptor_) {
        return TDFrameResult::Refused;
    }
    // The result of startWriting is not checked here. A writer that fails to start shows up at the
    // Failed check below, on this same frame.
    if (writer_->status() == AssetWriterStatus::Unknown) {
        writer_->startWriting();
        writer_->startSessionAtSourceTime(pts);
        sessionStarted_ = true;
    } else if (!sessionStarted_) {
        // Started ahead of its first frame.
        writer_->startSessionAtSourceTime(pts);
        sessionStarted_ = true;
    }
    if (writer_->status() == AssetWriterStatus::Failed) {
        const ErrorPtr error = writer_->error();
        logLine("AVAssetWriter writer error: %s", error ? error->description().c_str() : "(null)");
        return TDFrameResult::Refused;
    }
    // A full queue while Writing gives WriterFull, which callers count as a drop. Any other status
    // gives Refused.
    if (!writerInput_->isReadyForMoreMediaData()) {
        // Still writing: only its queue is full. Anything else (failed, cancelled) is an error.
        return writer_->status() == AssetWriterStatus::Writing ? TDFrameResult::WriterFull
                                                               : TDFrameResult::Refused;
    }
    return pixelBufferAdaptor_->appendPixelBuffer(pixelBuffer, pts) ? TDFrameResult::Accepted
                                                                    : TDFrameResult::Refused;
}

TDFrameResult TDVideoAssetEncoder::encodeFrame(const VideoSampleBuffer &sampleBuffer) {
    if (!sampleBuffer.dataIsReady()) {
        return TDFrameResult::Refused;
    }
    return encodeFrame(sampleBuffer.imageBuffer, sampleBuffer.presentationTimeStamp,
                       sampleBuffer.duration);
}

void TDVideoAssetEncoder::finishWithCompletionHandler(std::function<void()> handler) {
    // With no writer, the handler runs at once on the caller's thread, so anyone waiting on it
    // still goes on.
    if (!writer_) {
        if (handler) {
            handler();
        }
        return;
    }
    writer_->finishWritingWithCompletionHandler(std::move(handler));
}

void TDVideoAssetEncoder::cancelWriting() {
    if (writer_) {
        writer_->cancelWriting();
    }
}
