// The microphone's time line against a stand-in sound server: a microphone whose clock runs
// fast or slow against the media clock, delivering in fragments, late by the server's latency
// and a busy scheduler's turns, over hours of simulated time.

#include "recorder/TDAudioTimeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int64_t kFrames = 1024;
constexpr double kBufferUs = kFrames * 1e6 / kRate;  // 23219.95
constexpr double kBoundUs = 45000;                   // how far sound may stand from its picture
// A step between stamps that is not a buffer's length, give or take the drift's correction
// and the rounding of the count and of the offset to microseconds, is a jump.
constexpr double kStepSlackUs = TDAudioTimeline::kSlew * kBufferUs + 2;

// A sound server's record stream. The microphone fills buffers on its own clock, ppm fast
// (negative: slow); the server hands sound over in fragments, after its latency and some
// scheduling delay, and a buffer is delivered once its last sample has come.
class Server {
public:
    Server(double ppm, double jitterUs) : ppm_(ppm), jitterUs_(jitterUs) {}

    // Media time of buffer k's first sample.
    double soundAtUs(int64_t k) const { return kStartUs + static_cast<double>(k) * bufferUs(); }
    // When buffer k reaches the capture; never before the one before it.
    double deliveredAtUs(int64_t k) {
        const double end = soundAtUs(k + 1) - kStartUs;
        const double fragmentEnd = std::ceil(end / kFragmentUs) * kFragmentUs + kStartUs;
        last_ = std::max(last_, fragmentEnd + kLatencyUs + delayUs());
        return last_;
    }
    // The process stalls until atUs: what would have come meanwhile comes then, at once.
    void stallUntil(double atUs) { last_ = std::max(last_, atUs); }

private:
    static constexpr double kStartUs = 1e6;
    static constexpr double kFragmentUs = 20000;
    static constexpr double kLatencyUs = 5000;

    double bufferUs() const { return kBufferUs / (1 + ppm_ * 1e-6); }
    // Mostly a few milliseconds; now and then a long turn of the scheduler.
    double delayUs() {
        const double spread = chance_(random_) < 0.02 ? 4 * jitterUs_ : jitterUs_;
        return spread * chance_(random_);
    }

    double ppm_;
    double jitterUs_;
    double last_ = 0;
    std::mt19937 random_{20261213};
    std::uniform_real_distribution<double> chance_{0, 1};
};

struct Placed {
    int64_t stampUs;
    double soundAtUs;  // media time of its first sample
    int64_t pausedUs;  // paused before it
};

struct DriftCase {
    const char *name;
    double ppm;
};

class TDAudioTimelineDrift : public ::testing::TestWithParam<DriftCase> {};

TEST_P(TDAudioTimelineDrift, SoundStaysWithTheClockForHoursWithoutAJump) {
    const DriftCase c = GetParam();
    Server server(c.ppm, 8000);
    TDAudioTimeline timeline(kRate);
    const auto buffers = static_cast<int64_t>(2 * 3600 * 1e6 / kBufferUs);
    int64_t previous = 0;
    double worst = 0;
    for (int64_t k = 0; k < buffers; ++k) {
        const auto at = static_cast<int64_t>(server.deliveredAtUs(k));
        const int64_t stamp = timeline.place(kFrames, at, 0);
        const double off = static_cast<double>(stamp) - server.soundAtUs(k);
        worst = std::max(worst, std::abs(off));
        ASSERT_LE(std::abs(off), kBoundUs)
            << "buffer " << k << " at " << k * kBufferUs / 1e6 << " s";
        if (k > 0) {
            ASSERT_NEAR(static_cast<double>(stamp - previous), kBufferUs, kStepSlackUs)
                << "buffer " << k;
        }
        previous = stamp;
    }
    RecordProperty("worst_offset_us", std::to_string(std::lround(worst)));
    // What was counted is what was delivered, to the microsecond.
    EXPECT_NEAR(static_cast<double>(timeline.countedUs()), static_cast<double>(buffers) * kBufferUs,
                1);
}

INSTANTIATE_TEST_SUITE_P(Microphones, TDAudioTimelineDrift,
                         ::testing::Values(DriftCase{"Exact", 0}, DriftCase{"Fast100ppm", 100},
                                           DriftCase{"Slow100ppm", -100}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(TDAudioTimeline, AnExactMicrophoneIsStampedByItsCountToTheMicrosecond) {
    TDAudioTimeline timeline(kRate);
    const int64_t firstUs = 1234567;
    const auto buffers = static_cast<int64_t>(2 * 3600 * 1e6 / kBufferUs);
    for (int64_t k = 0; k < buffers; ++k) {
        const int64_t frames = k * kFrames;
        const int64_t deliveredUs = firstUs + (frames + kFrames) * 1000000 / kRate;
        const int64_t stamp = timeline.place(kFrames, deliveredUs, 0);
        // The whole count, converted at once: no fraction of a buffer is lost.
        ASSERT_NEAR(static_cast<double>(stamp), firstUs + frames * 1e6 / kRate, 1.5) << k;
    }
}

// A stall of the process, or a pause of the recording, in the middle of a steady stream.
struct EventCase {
    const char *name;
    double seconds;      // how long the process stalls or the recording pauses
    double keptSeconds;  // how much sound the server keeps for a stalled process
    bool pause;
    double lostSeconds;  // the gap the sound should leave
};

class TDAudioTimelineEvent : public ::testing::TestWithParam<EventCase> {};

TEST_P(TDAudioTimelineEvent, OnlyLostSoundLeavesAGapAndTheSoundIsBackWithTheClock) {
    const EventCase c = GetParam();
    Server server(60, 8000);
    TDAudioTimeline timeline(kRate);
    const double eventUs = 30e6;  // into the stream
    const double eventEndUs = eventUs + c.seconds * 1e6;
    int64_t pausedUs = 0;
    std::vector<Placed> placed;
    std::vector<double> steps;
    for (int64_t k = 0; server.soundAtUs(k) < eventEndUs + 60e6; ++k) {
        double at = server.deliveredAtUs(k);
        if (at >= eventUs && at < eventEndUs) {
            if (c.pause) {
                continue;  // the capture drops what comes while paused
            }
            if (server.soundAtUs(k + 1) < eventEndUs - c.keptSeconds * 1e6) {
                continue;  // the server's queue overflowed
            }
            server.stallUntil(eventEndUs);
            at = server.deliveredAtUs(k);
        }
        if (c.pause && at >= eventEndUs) {
            pausedUs = static_cast<int64_t>(c.seconds * 1e6);
        }
        const int64_t stamp = timeline.place(kFrames, static_cast<int64_t>(at), pausedUs);
        if (!placed.empty()) {
            steps.push_back(static_cast<double>(stamp - placed.back().stampUs));
        }
        placed.push_back({stamp, server.soundAtUs(k), pausedUs});
    }

    int jumps = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        ASSERT_GE(steps[i], kBufferUs - kStepSlackUs) << "overlaps the buffer before: " << i;
        if (steps[i] > kBufferUs + kStepSlackUs) {
            ++jumps;
            EXPECT_NEAR(steps[i] - kBufferUs, c.lostSeconds * 1e6, 50000);
        }
    }
    EXPECT_EQ(jumps, c.lostSeconds > 0 ? 1 : 0);
    // Before the event, and once a loss has been told from a backlog, sound is where the clock
    // puts it, paused time left out.
    for (const Placed &p : placed) {
        if (p.soundAtUs < eventUs - 1e6 || p.soundAtUs >= eventEndUs + 1e6) {
            ASSERT_NEAR(static_cast<double>(p.stampUs),
                        p.soundAtUs - static_cast<double>(p.pausedUs), kBoundUs)
                << "at " << p.soundAtUs / 1e6 << " s";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Events, TDAudioTimelineEvent,
                         ::testing::Values(EventCase{"StallRiddenOut", 3, 24, false, 0},
                                           EventCase{"StallLosesSound", 4, 2, false, 2},
                                           EventCase{"Pause", 5, 0, true, 0}),
                         [](const auto &row) { return std::string(row.param.name); });

}  // namespace
