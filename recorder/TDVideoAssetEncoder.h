#pragma once

// One movie file written by the platform's H.264 movie writer: the parameter file or one
// capture file of TDVideoEncoderSystem. Frames come on the worker's video-encode queue; the
// finish completion runs on the writer's own thread. Owned by TDVideoEncoderSystem.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/MediaTime.h"
#include "platform/video/AssetWriter.h"
#include "platform/video/PixelBuffer.h"
#include "platform/video/VideoSampleBuffer.h"

class TDVideoAssetEncoder {
public:
    // Deletes any file at the path, then sets up a writer for it that has not started yet.
    // Creation errors are not reported: a writer that could not be made refuses every frame.
    static std::shared_ptr<TDVideoAssetEncoder> encoderForPath(const std::string &path,
                                                               int32_t height, int32_t width,
                                                               int32_t averageBitRate);

    TDVideoAssetEncoder() = default;
    ~TDVideoAssetEncoder();
    TDVideoAssetEncoder(const TDVideoAssetEncoder &) = delete;
    TDVideoAssetEncoder &operator=(const TDVideoAssetEncoder &) = delete;

    // The first frame starts the writer and its session at the frame's time. NO when the
    // writer has failed (logged), is not ready for more (the frame is dropped) or refuses it.
    bool encodeFrame(const PixelBufferRef &pixelBuffer, CMTime pts, CMTime duration);
    // The same for a sample buffer at its presentation time. NO as well when its data is not
    // ready.
    bool encodeFrame(const VideoSampleBuffer &sampleBuffer);

    // The handler runs once the file is complete (or the writer gave up), on the writer's
    // thread. The encoder may be released before then.
    void finishWithCompletionHandler(std::function<void()> handler);
    void cancelWriting();

    const std::string &path() const { return path_; }

private:
    void initPath(const std::string &path, int32_t height, int32_t width, int32_t averageBitRate);

    std::shared_ptr<AssetWriter> writer_;
    std::shared_ptr<AssetWriterInput> writerInput_;
    std::shared_ptr<AssetWriterInputPixelBufferAdaptor> pixelBufferAdaptor_;
    std::string path_;
};
