#include "recorder/TDVideoCaptureScreen.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

#include "platform/foundation/Log.h"
#include "platform/foundation/MediaClock.h"
#include "recorder/TDScreen.h"

namespace {

constexpr double kPausedPollSeconds = 0.010;
constexpr auto kStopPoll = std::chrono::milliseconds(50);
// Longer waits than this (a frame rate near 0) are cut here, as the clock cannot count them.
constexpr double kLongestWaitSeconds = 1e6;

}  // namespace

std::shared_ptr<TDVideoCaptureScreen> TDVideoCaptureScreen::initWithOrientation(
    int32_t orientation, double fps, DataOutputBlock block) {
    if (!std::isfinite(fps) || fps <= 0) {
        logLine("TDVideoCaptureScreen: no capture at %g frames per second", fps);
        return nullptr;
    }
    std::shared_ptr<TDScreen> screen = TDScreen::screenWithOrientaion(orientation);
    if (!screen) {
        return nullptr;
    }
    GrabFunction grab = [screen] { return screen->createCurrent(); };
    LostFunction lost = [screen] { return screen->sourceLost(); };
    const ScreenSize size = screen->size();
    return std::make_shared<TDVideoCaptureScreen>(PrivateTag{}, std::move(screen), std::move(grab),
                                                  std::move(lost), size, fps, std::move(block));
}

std::shared_ptr<TDVideoCaptureScreen> TDVideoCaptureScreen::initWithGrabber(
    ScreenSize size, double fps, GrabFunction grab, DataOutputBlock block, LostFunction lost) {
    if (!std::isfinite(fps) || fps <= 0 || !grab) {
        return nullptr;
    }
    return std::make_shared<TDVideoCaptureScreen>(PrivateTag{}, nullptr, std::move(grab),
                                                  std::move(lost), size, fps, std::move(block));
}

TDVideoCaptureScreen::TDVideoCaptureScreen(PrivateTag, std::shared_ptr<TDScreen> screen,
                                           GrabFunction grab, LostFunction lost, ScreenSize size,
                                           double fps, DataOutputBlock block)
    : screen_(std::move(screen)),
      grab_(std::move(grab)),
      lost_(std::move(lost)),
      size_(size),
      dataOutputBlk_(std::move(block)),
      fps_(fps) {}

TDVideoCaptureScreen::~TDVideoCaptureScreen() {
    logLine("TDVideoCaptureScreen DELLOC!");
}

bool TDVideoCaptureScreen::prepare() {
    if (end_ == 0) {
        return false;  // a second loop would share the flags with the first
    }
    pausePos_ = 0;
    pauseDuration_ = 0;
    paused_ = 1;
    abort_ = 0;
    end_ = 0;
    try {
        captureQueue_ = DispatchQueue::createSerial("TDVideoCaptureScreenQueue");
        captureQueue_->async([self = shared_from_this()] { self->loop(); });
    } catch (const std::system_error &error) {
        logLine("TDVideoCaptureScreen: no loop thread: %s", error.what());
        captureQueue_.reset();
        end_ = 1;
        return false;
    }
    return true;
}

bool TDVideoCaptureScreen::start() {
    // The paused time is added before the loop may grab again, so that no frame is stamped
    // without it.
    const double pausedAt = pausePos_;
    if (pausedAt != 0) {
        // A pause before the first frame holds back nothing that is stamped or counted.
        if (firtPos_ >= 0) {
            pauseDuration_ = pauseDuration_ + (currentMediaTime() - pausedAt);
        }
        pausePos_ = 0;
    }
    paused_ = 0;
    return true;
}

bool TDVideoCaptureScreen::pause() {
    paused_ = 1;
    // A second pause does not move the start of the one in progress.
    if (pausePos_ == 0) {
        pausePos_ = currentMediaTime();
    }
    return true;
}

bool TDVideoCaptureScreen::stop() {
    {
        std::lock_guard lock(wakeMutex_);
        abort_ = 1;
    }
    // Unpaused only once the end is asked for, so a paused loop grabs nothing more.
    paused_ = 0;
    wake_.notify_all();
    while (end_ != 1) {
        std::this_thread::sleep_for(kStopPoll);
    }
    // Joins the loop's thread.
    captureQueue_.reset();
    return true;
}

double TDVideoCaptureScreen::duration() const {
    const double first = firtPos_;
    if (first < 0) {
        return 0;
    }
    return currentMediaTime() - first - pauseDuration_;
}

void TDVideoCaptureScreen::waitUnlessAborted(double seconds) {
    const auto span = std::chrono::microseconds(
        static_cast<int64_t>(std::min(seconds, kLongestWaitSeconds) * 1e6));
    std::unique_lock lock(wakeMutex_);
    wake_.wait_for(lock, span, [this] { return abort_ != 0; });
}

void TDVideoCaptureScreen::loop() {
    const auto self = shared_from_this();
    const double interval = 1.0 / fps_;
    unsigned long long frames = 0, failed = 0, late = 0;
    bool sourceLost = false;
    // When the pass under way was due; below 0 when it starts a new schedule.
    double due = -1;
    while (abort_ == 0) {
        if (paused_ == 1 || sourceLost) {
            waitUnlessAborted(kPausedPollSeconds);
            due = -1;
            continue;
        }
        const double t = currentMediaTime();
        if (firtPos_ < 0) {
            firtPos_ = t;
        }
        PixelBufferRef buffer = grab_();
        if (!buffer) {
            logLine("Error: [_screen createCurrent] failed!");
            ++failed;
            if (lost_ && lost_()) {
                logLine("TDVideoCaptureScreen: the screen is gone; no more frames");
                sourceLost = true;
                if (sourceLostBlk_) {
                    sourceLostBlk_();
                }
                continue;
            }
        } else {
            ++frames;
            if (dataOutputBlk_) {
                dataOutputBlk_(self, std::move(buffer), t - pauseDuration_);
            }
        }
        // Paced on a fixed schedule rather than from each grab's start: a wait always ends a
        // little late, and over a long recording those bits would add up to lost frames.
        due = (due < 0 ? t : due) + interval;
        const double remaining = due - currentMediaTime();
        if (remaining > 0) {
            waitUnlessAborted(remaining);
        } else {
            logLine("Video capture lag!!!");
            ++late;
            due = -1;
        }
    }
    logLine("TDVideoCaptureScreen: %llu frames grabbed, %llu grabs failed, %llu passes late",
            frames, failed, late);
    end_ = 1;
}
