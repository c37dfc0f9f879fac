#include "recorder/TDAudioTimeline.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Log.h"

namespace {

// Delivery is late by a fragment or a busy scheduler's turn, far less than this; a count that
// lags the clock by more has lost sound, or has a backlog still to hand over.
constexpr int64_t kLostSoundUs = 250000;
// A backlog drains faster than the clock runs, so its lag falls; lost sound's lag holds. The
// lag is taken for lost sound once it has not fallen by more than kSteadyUs for kSettleUs.
constexpr int64_t kSettleUs = 500000;
constexpr int64_t kSteadyUs = 50000;
// The lowest lag is taken over the block of this much delivery time in progress and the one
// before: long enough to hold a delivery that came without delay, short enough that the
// drift within it stays far below a millisecond.
constexpr int64_t kBlockUs = 2000000;

}  // namespace

TDAudioTimeline::TDAudioTimeline(int sampleRate) : rate_(std::max(sampleRate, 1)) {}

int64_t TDAudioTimeline::lostSound(int64_t lagUs, int64_t deliveredAtUs) {
    if (lagUs <= kLostSoundUs) {
        lagSinceUs_ = 0;
        return 0;
    }
    if (lagSinceUs_ == 0 || lagUs < lagMarkUs_ - kSteadyUs) {
        lagLowestUs_ = lagUs;
        lagMarkUs_ = lagUs;
        lagSinceUs_ = deliveredAtUs;
        return 0;
    }
    lagLowestUs_ = std::min(lagLowestUs_, lagUs);
    if (deliveredAtUs - lagSinceUs_ < kSettleUs) {
        return 0;
    }
    lagSinceUs_ = 0;
    // The lowest lag of the steady stretch: no buffer of it would have been later than its
    // sound came in.
    return lagLowestUs_;
}

double TDAudioTimeline::lowestLag(int64_t lagUs, int64_t deliveredAtUs) {
    if (deliveredAtUs - blockStartUs_ >= kBlockUs) {
        previousLowestUs_ = blockLowestUs_;
        blockLowestUs_ = lagUs;
        blockStartUs_ = deliveredAtUs;
    } else {
        blockLowestUs_ = std::min(blockLowestUs_, lagUs);
    }
    return static_cast<double>(std::min(blockLowestUs_, previousLowestUs_));
}

int64_t TDAudioTimeline::place(int64_t frames, int64_t deliveredAtUs, int64_t pausedUs) {
    frames = std::max<int64_t>(frames, 0);
    const int64_t lengthUs = toUs(count_ + frames) - toUs(count_);
    // Where the clock puts this buffer's first sample, against the count: the buffer was
    // handed over as its last sample came in, or later.
    const int64_t lagUs = deliveredAtUs - pausedUs - lengthUs - toUs(count_);
    if (!anchored_) {
        // The sound server may have taken far longer than one buffer to send the first one,
        // so only the clock places it.
        anchored_ = true;
        offsetUs_ = static_cast<double>(lagUs);
        blockStartUs_ = deliveredAtUs;
        blockLowestUs_ = lagUs;
        previousLowestUs_ = lagUs;
    } else {
        const int64_t behindUs = lagUs - std::llround(offsetUs_);
        if (const int64_t lostUs = lostSound(behindUs, deliveredAtUs); lostUs > 0) {
            logLine("TDAudioCapture: %.3f s of sound was lost; the sound goes on at the clock",
                    static_cast<double>(lostUs) / 1000000.0);
            count_ += lostUs * rate_ / 1000000;
        } else {
            // Lags from before a jump sit above the ones after it, so the lowest is still
            // the count's place against the clock.
            const double step = kSlew * static_cast<double>(lengthUs);
            offsetUs_ += std::clamp(lowestLag(lagUs, deliveredAtUs) - offsetUs_, -step, step);
        }
    }
    const int64_t stampUs = toUs(count_) + std::llround(offsetUs_);
    count_ += frames;
    return stampUs;
}
