#pragma once

// Live H.264 from the platform's movie writer. Every frame is written to a capture file in
// the temporary folder, and a follower reads that file back while it grows, cuts its media
// data into NAL units and gathers them into access units. The SPS and PPS only appear in a
// finished movie's avcC record, so the first frame also goes to a one-frame parameter file
// that is finished at once and walked to that record. Capture files are replaced by a fresh
// one when they pass a size (50 MiB), the old one drained and deleted. The next capture
// file's writer is started ahead, once the current file is half that size, so the swap
// itself does not hold frames up. shutdown deletes the files it leaves.
//
// Threads and ownership:
// - encodeWithBlock, encodeFrame and shutdown come from the worker's video-encode queue.
// - The parameter closure runs once on the parameter file's finish completion (a writer
//   thread). The output closure runs on the read queue "TDVideoEncoderSystemReadQueue", or on
//   an old capture writer's finish completion when a swap drains that file, or on the last
//   capture writer's finish completion while shutdown waits for it. Never after shutdown
//   has returned.
// - Writer completions keep the object alive until they have run.
// - The table's context owns the object (TDVideoEncoder.cpp).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/FileHandle.h"
#include "platform/foundation/MediaTime.h"
#include "platform/video/PixelBuffer.h"
#include "platform/video/VideoSampleBuffer.h"
#include "recorder/POCState.h"
#include "recorder/avcCHeader.h"

#include "recorder/TDVideoAssetEncoder.h"

class DispatchQueue;
class ReadSource;

struct TDVideoEncoderSystemOptions {
    // A capture file larger than this is swapped for a fresh one.
    static constexpr uint64_t kCaptureFileSwapSize = 52428800;

    std::string folder;                        // empty: the temporary folder
    uint64_t swapSize = kCaptureFileSwapSize;  // tests swap sooner
};

class TDVideoEncoderSystem : public std::enable_shared_from_this<TDVideoEncoderSystem> {
public:
    using NALUnits = std::vector<std::vector<uint8_t>>;
    // One access unit: its NAL units without length fields, and its time in seconds.
    using OutputBlock = std::function<int32_t(const NALUnits &units, double seconds)>;
    // The payload of the avcC record.
    using ParamsBlock = std::function<int32_t(const std::vector<uint8_t> &avcC)>;

    using Options = TDVideoEncoderSystemOptions;

    // Makes both writers; nothing is written yet.
    static std::shared_ptr<TDVideoEncoderSystem> encoderForHeight(int32_t height, int32_t width,
                                                                  int32_t averageBitRate,
                                                                  Options options = {});

    TDVideoEncoderSystem() = default;
    ~TDVideoEncoderSystem();
    TDVideoEncoderSystem(const TDVideoEncoderSystem &) = delete;
    TDVideoEncoderSystem &operator=(const TDVideoEncoderSystem &) = delete;

    // Once, before the first frame.
    void encodeWithBlock(OutputBlock outputBlock, ParamsBlock paramsBlock);

    // WriterFull when the capture writer is busy with earlier frames: the frame is dropped.
    // Refused when the parameter file's writer refused the first frame (the parameters are
    // then never found) or the capture writer failed.
    TDFrameResult encodeFrame(const PixelBufferRef &pixelBuffer, CMTime pts, CMTime duration);
    // The same for a sample buffer at its presentation time, except that the parameter file's
    // writer refusing the first one is not reported: that frame still goes to the capture file
    // and the parameters are never found. A sample buffer without its picture or a valid time
    // is refused before it can count as the first frame.
    TDFrameResult encodeFrame(const VideoSampleBuffer &sampleBuffer);

    // Ends the encoding. Waits for the parameter discovery if it is under way and for a swap
    // in progress, then finishes the capture file and delivers what it still holds, the last
    // access unit included, and deletes the parameter file and the capture files. No closure
    // is called once it returns. Later calls do nothing.
    void shutdown();

    // Walks a finished parameter file to its avcC record. NO when a box on the way is missing.
    bool parseParams(const std::string &path);
    // The parameter file's finish completion: discovery, parameter closure, follower start.
    bool onParamsCompletion();

    std::string makeFilename() const;
    std::vector<uint8_t> getConfigData() const;

    // ---- Reading side: the follower's steps. Each runs on whichever thread owns the follower
    // at the time (see above), one at a time.

    // Reads what the capture file holds beyond the read position.
    void onFileUpdate();
    // Cuts up to count bytes of media data into NAL units; an incomplete one is left for later.
    void readAndDeliver(uint32_t count);
    void onNALU(std::vector<uint8_t> nalu);
    // Stamps and delivers the pending access unit.
    void onEncodedFrame();
    // Drains the finished old capture file, deletes it and follows the current one.
    void swapFiles(const std::string &oldPath);

    // Bits of NAL data in the access units stamped within 1.0 s of the first.
    int32_t bitspersecond() const;
    int32_t currentFile() const;
    int32_t lengthSize() const { return lengthSize_; }

    // Follows a file with this NAL length size without a writer or a read source; the test
    // calls onFileUpdate itself.
    void followFileForTesting(const std::string &path, int32_t lengthSize);

private:
    // Both encodeFrame forms. headerRefusalEnds: a first frame the parameter file's writer
    // refuses ends the discovery and is refused itself.
    TDFrameResult encodeOne(const PixelBufferRef &pixelBuffer, CMTime pts, CMTime duration,
                            bool headerRefusalEnds);

    void initForHeight(int32_t height, int32_t width);
    std::function<void()> swapCaptureFile();
    std::string filenameFor(int32_t number) const;
    // Makes the next capture file's writer and starts it on startQueue_. Under the object lock.
    void startNextWriter();
    // Follows the current capture file: opens it and, unless shutting down, starts the
    // read source. Under stateMutex_.
    void startFollowingLocked();
    // The box scan in front of the media data, over at most `available` bytes; returns what
    // is left of them.
    uint64_t scanBoxes(uint64_t available);
    // Everything left in a finished (or abandoned) capture file's media data.
    void deliverRestOfFile();

    Options options_;

    // The object lock: first frame, swap decision, capture writes, shutdown.
    mutable std::recursive_mutex objectMutex_;
    std::shared_ptr<TDVideoAssetEncoder> writer_;
    // The next capture file's writer, started ahead on startQueue_; taken by the next swap.
    std::shared_ptr<TDVideoAssetEncoder> nextWriter_;
    std::shared_ptr<DispatchQueue> startQueue_;
    int32_t currentFile_ = 0;
    int32_t height_ = 0;
    int32_t width_ = 0;
    int32_t averageBitRate_ = 0;
    bool needParams_ = false;
    bool shutDown_ = false;

    // Shared with the writer completions and the follower's start.
    mutable std::mutex stateMutex_;
    std::condition_variable swapDone_;
    std::shared_ptr<TDVideoAssetEncoder> headerWriter_;
    bool headerFinishRequested_ = false;
    std::unique_ptr<FileHandle> inputFile_;
    std::shared_ptr<DispatchQueue> readQueue_;
    std::unique_ptr<ReadSource> readSource_;
    std::string followPath_;  // the capture file the follower moves to next
    bool swapping_ = false;
    bool shuttingDown_ = false;
    std::vector<uint8_t> avcC_;

    // The follower's own state; one thread at a time (see above).
    int32_t lengthSize_ = 4;
    avcCHeader avcCHeader_;  // points into avcC_, for pocState_
    POCState pocState_;
    bool foundMDAT_ = false;
    uint64_t posMDAT_ = 0;
    int32_t bytesToNextAtom_ = 0;
    int32_t prev_nal_idc_ = 0;
    int32_t prev_nal_type_ = 0;
    NALUnits pendingNALU_;

    // The time FIFO and what is counted under its lock.
    mutable std::mutex timesMutex_;
    std::deque<double> times_;
    double firstpts_ = -1.0;
    int32_t bitspersecond_ = 0;

    // Held while a closure runs, so shutdown can clear them with none running.
    std::mutex deliveryMutex_;
    OutputBlock outputBlock_;
    ParamsBlock paramsBlock_;
};
