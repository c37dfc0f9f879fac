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

// What became of a frame handed to a movie writer.
enum class TDFrameResult {
    Accepted,    // queued for encoding
    WriterFull,  // the writer's queue of frames to encode was full: the frame is dropped
    Refused,     // the writer failed, was never made or cannot take this frame
};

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

    // Opens the encoder and the file now, so that the first frame does not wait for that (it
    // takes a while at large sizes). Any thread, but not while encodeFrame runs. NO when the
    // writer cannot start (it then refuses every frame).
    bool startWriting();

    // The first frame starts the writer (unless startWriting already has) and its session at
    // the frame's time. WriterFull while the writer is busy with earlier frames; Refused when
    // it has failed (logged) or refuses the frame.
    TDFrameResult encodeFrame(const PixelBufferRef &pixelBuffer, CMTime pts, CMTime duration);
    // The same for a sample buffer at its presentation time; Refused as well when its data is
    // not ready.
    TDFrameResult encodeFrame(const VideoSampleBuffer &sampleBuffer);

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
    bool sessionStarted_ = false;
};
