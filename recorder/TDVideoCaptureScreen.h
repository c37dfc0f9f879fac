#pragma once

// The frame-grab loop: on its own serial queue, "TDVideoCaptureScreenQueue", it grabs one
// frame per 1/fps seconds, stamps it with the media time less the time spent paused, and hands
// it to the data output block. It runs from prepare to stop, paused until the first start.
//
// Threads: prepare, start, pause, stop and duration come from the worker's threads, one call at
// a time; the data output block runs on the loop's queue, once per frame, never concurrently
// with itself, and must not call stop.
// Ownership: the loop holds the object while it runs; stop ends the loop and joins its thread.
// Each pixel buffer handed to the block is a new reference that the block takes over.
// A lost source: when a grab fails because the display has gone for good, the loop calls the
// source-lost block once, on its queue, and grabs no more until stop.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/Dispatch.h"
#include "platform/video/MainScreen.h"
#include "platform/video/PixelBuffer.h"

class TDScreen;

class TDVideoCaptureScreen : public std::enable_shared_from_this<TDVideoCaptureScreen> {
public:
    // (this object, frame, stamp in seconds).
    using DataOutputBlock =
        std::function<void(const std::shared_ptr<TDVideoCaptureScreen> &, PixelBufferRef, double)>;
    // A grab: a new frame, or nullptr when none could be had.
    using GrabFunction = std::function<PixelBufferRef()>;
    // Asked after a failed grab: true when the source has gone for good.
    using LostFunction = std::function<bool()>;
    using SourceLostBlock = std::function<void()>;

    // nullptr when no grabber can be made for the screen, or for a frame rate that is not a
    // finite number above 0.
    static std::shared_ptr<TDVideoCaptureScreen> initWithOrientation(int32_t orientation,
                                                                     double fps,
                                                                     DataOutputBlock block);
    // The same loop over another source of frames of the given size (tests).
    static std::shared_ptr<TDVideoCaptureScreen> initWithGrabber(ScreenSize size, double fps,
                                                                 GrabFunction grab,
                                                                 DataOutputBlock block,
                                                                 LostFunction lost = nullptr);

    ~TDVideoCaptureScreen();
    TDVideoCaptureScreen(const TDVideoCaptureScreen &) = delete;
    TDVideoCaptureScreen &operator=(const TDVideoCaptureScreen &) = delete;

    // Pixels of each frame, after turning.
    ScreenSize size() const { return size_; }
    // Starts the loop, paused. NO while a loop runs already or when its thread cannot start.
    bool prepare();
    bool start();
    bool pause();
    // Ends the loop; returns once it has finished its pass. At once without a loop.
    bool stop();
    // Seconds since the first frame, paused time left out; 0 before the first frame.
    double duration() const;
    // Set before prepare.
    void setSourceLostBlk(SourceLostBlock block) { sourceLostBlk_ = std::move(block); }

    struct PrivateTag {};
    TDVideoCaptureScreen(PrivateTag, std::shared_ptr<TDScreen> screen, GrabFunction grab,
                         LostFunction lost, ScreenSize size, double fps, DataOutputBlock block);

private:
    void loop();
    // Waits the seconds, or less once stop has asked the loop to end.
    void waitUnlessAborted(double seconds);

    const std::shared_ptr<TDScreen> screen_;
    const GrabFunction grab_;
    const LostFunction lost_;
    SourceLostBlock sourceLostBlk_;
    const ScreenSize size_;
    const DataOutputBlock dataOutputBlk_;
    const double fps_;
    std::shared_ptr<DispatchQueue> captureQueue_;

    std::atomic<double> firtPos_{-1.0};     // media time of the first grab; -1 until then
    std::atomic<double> pausePos_{0};       // media time of the pause in progress; 0 for none
    std::atomic<double> pauseDuration_{0};  // seconds paused, added up at each start
    std::atomic<int32_t> paused_{1};
    std::atomic<int32_t> abort_{0};
    std::atomic<int32_t> end_{1};  // 1 while no loop runs

    std::mutex wakeMutex_;
    std::condition_variable wake_;  // stop wakes the loop's waits
};
