#pragma once

#include <cstdint>

// Places the microphone's sound on the media clock, the pictures' clock. Sound is stamped by
// its frame count, converted to microseconds from the whole count so no fraction is lost, and
// the count is kept with the clock in two ways:
// - The microphone's own clock runs a little fast or slow against the media clock (100 ppm is
//   common). Delivery is only ever late, so the lowest lag of the last few seconds tells where
//   the count stands against the clock; the stamps' offset follows it by at most kSlew of the
//   time that passes, so no stamp jumps. The audio encoder stretches or squeezes the sound a
//   little to fill the stamps it is given.
// - Sound the server dropped (its queue overflowed while this process stalled) leaves the
//   count behind the clock for good. Once that lag has held steady a while, the count jumps
//   over it: the loss is a gap and the sound after it lines up with the pictures again.
//
// Threads: one caller at a time, the capture's input queue thread.
class TDAudioTimeline {
public:
    // Fastest the offset moves against the count: ten times a common microphone's drift, still
    // far too little a change of pitch to hear.
    static constexpr double kSlew = 0.001;

    explicit TDAudioTimeline(int sampleRate);

    // The media-clock stamp, in microseconds, of the first of `frames` frames handed over at
    // deliveredAtUs, with pausedUs of pauses so far left out of the clock. The count moves
    // past them.
    int64_t place(int64_t frames, int64_t deliveredAtUs, int64_t pausedUs);
    // Microseconds of sound counted so far, gaps for lost sound included.
    int64_t countedUs() const { return toUs(count_); }

private:
    int64_t toUs(int64_t frames) const { return frames * 1000000 / rate_; }
    // How far the count is to jump for sound lost before a delivery, or 0; lagUs is how far the
    // clock is ahead of the stamps there.
    int64_t lostSound(int64_t lagUs, int64_t deliveredAtUs);
    // The lowest lag of the last two blocks of delivery time.
    double lowestLag(int64_t lagUs, int64_t deliveredAtUs);

    int64_t rate_;
    int64_t count_ = 0;  // frames placed, lost ones included
    bool anchored_ = false;
    double offsetUs_ = 0;  // media time of frame 0 of the count
    // The lowest lag of the block of delivery time in progress and of the one before.
    int64_t blockStartUs_ = 0;
    int64_t blockLowestUs_ = 0;
    int64_t previousLowestUs_ = 0;
    // A lag past the lost-sound bound under watch (lagSinceUs_ 0 for none): its lowest value,
    // and the value and delivery time it was last seen falling from.
    int64_t lagLowestUs_ = 0;
    int64_t lagMarkUs_ = 0;
    int64_t lagSinceUs_ = 0;
};
