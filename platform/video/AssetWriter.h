#pragma once

// A movie writer for H.264 video: BGRA pixel buffers in, a QuickTime movie file out. The media
// data is written to the file as the frames are encoded and the movie box goes at the end, so a
// reader can follow the media data while the file grows. The pictures are coded with the BT.601
// matrix in video range, and the H.264 stream and the movie say so, with sRGB's primaries and
// transfer.
//
// Threads: the writer, its input and the adaptor may be called from any thread. Frames are
// converted, encoded and written on a serial queue of the writer's own ("AssetWriter"); the
// completion of finishWritingWithCompletionHandler runs there too. That thread is joined when
// the writer, its input and adaptor are released (by the dispatch layer when the last of them
// goes inside the completion itself). A finish in progress keeps what it needs alive, so the
// owner may release the writer right after asking for the finish.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/Error.h"
#include "platform/foundation/MediaTime.h"
#include "platform/foundation/Url.h"
#include "platform/video/PixelBuffer.h"

enum class AssetWriterStatus { Unknown = 0, Writing = 1, Completed = 2, Failed = 3, Cancelled = 4 };

enum class AssetFileType { QuickTimeMovie };

enum class H264ProfileLevel { Main41 };

struct VideoCompressionProperties {
    int averageBitRate = 0;  // bits per second
    H264ProfileLevel profileLevel = H264ProfileLevel::Main41;
    // Unset: the encoder may reorder frames (B-frames) as it sees fit.
    std::optional<bool> allowFrameReordering;
    // Frames from one key frame to the next at most; unset: the encoder's choice.
    std::optional<int> maxKeyFrameInterval;
};

// H.264 at this size. Pictures of another size are scaled to it.
struct VideoOutputSettings {
    int width = 0;
    int height = 0;
    VideoCompressionProperties compressionProperties;
};

struct AssetWriterCore;

// The writer's only input, for video.
class AssetWriterInput {
public:
    static std::shared_ptr<AssetWriterInput> assetWriterInputWithOutputSettings(
        const VideoOutputSettings &outputSettings);

    // A real-time source: the encoder keeps its delay short.
    void setExpectsMediaDataInRealTime(bool realTime);
    bool expectsMediaDataInRealTime() const { return realTime_; }

    // NO before startWriting, after the writer has stopped writing, and while the writer's
    // queue of frames waiting to be encoded (half a second of them) is full: a frame appended
    // then is refused.
    bool isReadyForMoreMediaData() const;

    const VideoOutputSettings &outputSettings() const { return settings_; }

private:
    friend class AssetWriter;
    friend class AssetWriterInputPixelBufferAdaptor;
    explicit AssetWriterInput(const VideoOutputSettings &settings) : settings_(settings) {}

    VideoOutputSettings settings_;
    bool realTime_ = false;
    std::shared_ptr<AssetWriterCore> core_;  // set by addInput
};

// What the adaptor is told about the buffers it will be given.
struct SourcePixelBufferAttributes {
    uint32_t pixelFormatType = 0x42475241;  // 'BGRA', the only format taken
    int width = 0;
    int height = 0;
};

// Appends pixel buffers to an input.
class AssetWriterInputPixelBufferAdaptor {
public:
    // nullptr without an input or for a pixel format other than BGRA.
    static std::shared_ptr<AssetWriterInputPixelBufferAdaptor>
    assetWriterInputPixelBufferAdaptorWithAssetWriterInput(
        std::shared_ptr<AssetWriterInput> input, const SourcePixelBufferAttributes &attributes);

    // Queues the picture for encoding at the time (not before the session's start time,
    // later than the frame before it on the movie's 90 kHz clock). NO, and the picture is not used,
    // when the input is not ready, the writer is not writing, the picture is missing or the time is
    // not after the last one. The writer keeps a reference to the picture until it is encoded.
    bool appendPixelBuffer(const PixelBufferRef &pixelBuffer, CMTime presentationTime);

private:
    explicit AssetWriterInputPixelBufferAdaptor(std::shared_ptr<AssetWriterInput> input)
        : input_(std::move(input)) {}

    std::shared_ptr<AssetWriterInput> input_;
};

class AssetWriter {
public:
    // A writer of the file; any file already there is replaced when writing starts. The
    // error, when asked for, is set when the writer cannot be made (nullptr is returned).
    static std::shared_ptr<AssetWriter> assetWriterWithURL(const Url &outputURL,
                                                           AssetFileType fileType,
                                                           ErrorPtr *error = nullptr);

    ~AssetWriter();
    AssetWriter(const AssetWriter &) = delete;
    AssetWriter &operator=(const AssetWriter &) = delete;

    // One input per writer, before startWriting.
    bool canAddInput(const std::shared_ptr<AssetWriterInput> &input) const;
    void addInput(const std::shared_ptr<AssetWriterInput> &input);

    // Opens the encoder and the file and writes the file's head. NO, and the status becomes
    // failed with error() set, when that fails or the writer is not in the unknown status.
    bool startWriting();
    // Frame times count from here: the first frame should come at this time.
    void startSessionAtSourceTime(CMTime startTime);

    // Encodes what is queued, completes the file and then calls the handler once on the
    // writer's thread, whatever the outcome: status() then says completed, failed or
    // cancelled. A writer that never started fails.
    void finishWritingWithCompletionHandler(std::function<void()> handler);

    // Stops writing: frames still queued are dropped and the file is deleted. Does nothing
    // once the writer has completed or failed.
    void cancelWriting();

    AssetWriterStatus status() const;
    // Set once the status is failed.
    ErrorPtr error() const;
    const Url &outputURL() const { return outputURL_; }

private:
    AssetWriter(Url outputURL, std::shared_ptr<AssetWriterCore> core)
        : outputURL_(std::move(outputURL)), core_(std::move(core)) {}

    Url outputURL_;
    std::shared_ptr<AssetWriterCore> core_;
};
