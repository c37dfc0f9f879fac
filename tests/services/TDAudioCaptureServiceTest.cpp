// The microphone capture against a real sound server: a private PulseAudio daemon whose null
// sink "vsink" plays a 440 Hz tone (scripts/sound-server). Needs PULSE_SERVER and
// PIVORA_AUDIO_SOURCE from the server's sound.env; the interruption tests start daemons of
// their own with the same script, so they never disturb the shared one.

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/AudioInputQueue.h"
#include "platform/foundation/MediaClock.h"
#include "recorder/TDAudioCapture.h"
#include "recorder/TDAudioCaptureDevice.h"
#include "recorder/TDAudioTimeline.h"
#include "tests/services/RecordingFixtures.h"
#include "tests/services/ServiceEnv.h"
#include "tests/support/TestSupport.h"

using recording_fixtures::PrivateSoundServer;
using recording_fixtures::PulseServerOverride;
using testing_support::LogCapture;
using testing_support::waitFor;

namespace {

constexpr int kFrameBytes = 4096;  // one AAC frame of stereo 16-bit PCM
constexpr double kBound = 15;      // seconds any awaited event may take

// Where a stamp lies against the first: the frames before it, counted exactly, give or take
// how far the offset to the clock may have moved meanwhile, and the rounding to microseconds.
void expectCounted(int64_t sinceFirstUs, int64_t frames, int rate) {
    const double countedUs = static_cast<double>(frames) * 1e6 / rate;
    EXPECT_NEAR(static_cast<double>(sinceFirstUs), countedUs,
                TDAudioTimeline::kSlew * countedUs + 2);
}
const TDAudioCapture &table() {
    return TDAudioCaptureTable;
}

std::string threadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// What the table handed to its callbacks.
struct Sink {
    struct Delivery {
        uint32_t size;
        int64_t ptsUs;
        void *ctx;
        std::string thread;
        int64_t receivedUs;  // media clock
    };
    std::mutex mutex;
    std::vector<Delivery> deliveries;
    std::vector<int16_t> pcm;
    std::atomic<int> begins{0};
    std::atomic<int> ends{0};
    std::atomic<int> losses{0};
    // The next delivery holds the input queue's thread this long: the process stalls, as far
    // as the sound server can tell.
    std::atomic<int64_t> stallUs{0};

    static void onData(void *ctx, const uint8_t *bytes, uint32_t size, int64_t ptsUs,
                       void *opaque) {
        auto *self = static_cast<Sink *>(opaque);
        const auto now = static_cast<int64_t>(currentMediaTime() * 1e6);
        {
            std::lock_guard lock(self->mutex);
            self->deliveries.push_back({size, ptsUs, ctx, threadName(), now});
            const size_t samples = size / 2;
            const size_t old = self->pcm.size();
            self->pcm.resize(old + samples);
            std::memcpy(self->pcm.data() + old, bytes, samples * 2);
        }
        if (const int64_t stall = self->stallUs.exchange(0); stall > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(stall));
        }
    }
    static void onBegin(void *, void *opaque) { ++static_cast<Sink *>(opaque)->begins; }
    static void onEnd(void *, void *opaque) { ++static_cast<Sink *>(opaque)->ends; }
    static void onLost(void *, void *opaque) { ++static_cast<Sink *>(opaque)->losses; }

    size_t count() {
        std::lock_guard lock(mutex);
        return deliveries.size();
    }
    std::vector<Delivery> copy() {
        std::lock_guard lock(mutex);
        return deliveries;
    }
    bool waitForCount(size_t n) {
        return waitFor([&] { return count() >= n; }, kBound);
    }
};

// A second, independent recording from the same source: proves that audio kept flowing
// while the table delivered nothing.
class Witness : public recording_fixtures::SinkListener {
public:
    // Waits until n more buffers were recorded.
    bool waitForMore(int n) {
        const int target = deliveries() + n;
        return waitFor([&] { return deliveries() >= target; }, kBound);
    }
};

// Power of one frequency in a run of samples (Goertzel).
double powerAt(const std::vector<double> &samples, double frequency, double rate) {
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / rate);
    double previous = 0;
    double beforePrevious = 0;
    for (double sample : samples) {
        const double current = sample + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    return previous * previous + beforePrevious * beforePrevious -
           coefficient * previous * beforePrevious;
}

struct ToneCheck {
    int blocks = 0;
    int sounding = 0;  // blocks that are not silence
    int at440 = 0;     // sounding blocks whose strongest candidate is 440 Hz
};

// Looks at the left channel in blocks of 1024 frames. The player may start late or stutter,
// leaving silent stretches; those say nothing about the pitch, so only sounding blocks count.
ToneCheck checkTone(const std::vector<int16_t> &interleaved, int channels, double rate) {
    constexpr size_t kBlock = 1024;
    const double candidates[] = {220, 330, 440, 550, 660, 880};
    ToneCheck check;
    const size_t frames = interleaved.size() / channels;
    for (size_t start = 0; start + kBlock <= frames; start += kBlock) {
        std::vector<double> block(kBlock);
        double energy = 0;
        for (size_t i = 0; i < kBlock; ++i) {
            block[i] = interleaved[(start + i) * channels];
            energy += block[i] * block[i];
        }
        ++check.blocks;
        if (std::sqrt(energy / kBlock) < 1000) {
            continue;
        }
        ++check.sounding;
        double best = 0;
        double bestPower = -1;
        for (double candidate : candidates) {
            const double power = powerAt(block, candidate, rate);
            if (power > bestPower) {
                bestPower = power;
                best = candidate;
            }
        }
        check.at440 += best == 440 ? 1 : 0;
    }
    return check;
}

void expectTone(const std::vector<int16_t> &interleaved, int channels, double rate) {
    const ToneCheck check = checkTone(interleaved, channels, rate);
    ASSERT_GT(check.blocks, 0);
    EXPECT_GE(check.sounding * 2, check.blocks)
        << "mostly silence: " << check.sounding << " of " << check.blocks << " blocks sound";
    EXPECT_GE(check.at440 * 10, check.sounding * 9)
        << "not the 440 Hz tone: " << check.at440 << " of " << check.sounding << " blocks";
}

// A table context with the sink's callbacks, freed at the end of the test.
struct Capture {
    void *ctx = nullptr;
    Sink sink;

    explicit Capture(int bufferBytes = kFrameBytes, int channels = 2, int rate = 44100) {
        ctx = table().alloc();
        EXPECT_EQ(table().init(ctx, channels, rate), 0);
        EXPECT_EQ(table().set_data_callback(ctx, &Sink::onData, &sink), 0);
        EXPECT_EQ(table().set_begin_interruption_callback(ctx, &Sink::onBegin, &sink), 0);
        EXPECT_EQ(table().set_end_interruption_callback(ctx, &Sink::onEnd, &sink), 0);
        EXPECT_EQ(table().set_source_lost_callback(ctx, &Sink::onLost, &sink), 0);
        setupStatus = table().setup(ctx, bufferBytes);
    }
    ~Capture() { table().free(&ctx); }
    int setupStatus = -1;
};

class SoundServer : public ::testing::Test {
protected:
    void SetUp() override {
        // serviceEnv names what is missing; both are checked so both are named.
        const bool server = !serviceEnv("PULSE_SERVER").empty();
        const bool source = !serviceEnv("PIVORA_AUDIO_SOURCE").empty();
        ASSERT_TRUE(server && source) << "the sound server (scripts/sound-server) is not running";
    }
};

TEST_F(SoundServer, DeliversTheToneInBuffersOfTheSetUpSizeTimedBySampleCount) {
    Capture capture;
    ASSERT_EQ(capture.setupStatus, 0);
    const auto startedUs = static_cast<int64_t>(currentMediaTime() * 1e6);
    ASSERT_EQ(table().start(capture.ctx), 0);
    ASSERT_TRUE(capture.sink.waitForCount(60));

    const auto deliveries = capture.sink.copy();
    // The first buffer sits on the media clock where its first sample came in: one buffer
    // before it was handed over. The server may hand over at once a little sound it already
    // held when the capture started, but never a whole buffer of it.
    constexpr int64_t kFrameUs = 1024 * 1000000 / 44100;
    EXPECT_GT(deliveries[0].ptsUs, startedUs - kFrameUs);
    EXPECT_LE(deliveries[0].ptsUs, deliveries[0].receivedUs - kFrameUs);
    for (size_t i = 0; i < deliveries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(deliveries[i].size, static_cast<uint32_t>(kFrameBytes));
        expectCounted(deliveries[i].ptsUs - deliveries[0].ptsUs, static_cast<int64_t>(i) * 1024,
                      44100);
        EXPECT_EQ(deliveries[i].ctx, capture.ctx);
        EXPECT_EQ(deliveries[i].thread, "AudioInputQueue");
    }
    {
        std::lock_guard lock(capture.sink.mutex);
        expectTone(capture.sink.pcm, 2, 44100);
    }
    EXPECT_EQ(table().duration(capture.ctx) * 1e6,
              static_cast<double>(deliveries.size() * 1024 * 1000000 / 44100));
}

TEST_F(SoundServer, SmallerBuffersTimeByTheirOwnSize) {
    // 2048 bytes of mono at 16000 Hz: 64000 us each.
    Capture capture(2048, 1, 16000);
    ASSERT_EQ(capture.setupStatus, 0);
    ASSERT_EQ(table().start(capture.ctx), 0);
    ASSERT_TRUE(capture.sink.waitForCount(5));
    const auto deliveries = capture.sink.copy();
    for (size_t i = 0; i < deliveries.size(); ++i) {
        EXPECT_EQ(deliveries[i].size, 2048u);
        expectCounted(deliveries[i].ptsUs - deliveries[0].ptsUs, static_cast<int64_t>(i) * 1024,
                      16000);
    }
    std::lock_guard lock(capture.sink.mutex);
    expectTone(capture.sink.pcm, 1, 16000);
}

TEST_F(SoundServer, PauseDropsBuffersAndTheTimeStampsGoOnWithoutAGap) {
    Witness witness;
    ASSERT_EQ(witness.status(), 0);
    Capture capture;
    ASSERT_EQ(capture.setupStatus, 0);
    ASSERT_EQ(table().start(capture.ctx), 0);
    ASSERT_TRUE(capture.sink.waitForCount(10));

    ASSERT_EQ(table().pause(capture.ctx), 0);
    // A delivery under way when pause was called may still land.
    ASSERT_TRUE(witness.waitForMore(3));
    const size_t paused = capture.sink.count();
    const double pausedDuration = table().duration(capture.ctx);
    EXPECT_EQ(pausedDuration * 1e6, static_cast<double>(paused * 1024 * 1000000 / 44100));
    ASSERT_TRUE(witness.waitForMore(20));
    EXPECT_EQ(capture.sink.count(), paused) << "delivered while paused";
    EXPECT_EQ(table().duration(capture.ctx), pausedDuration);

    ASSERT_EQ(table().start(capture.ctx), 0);
    ASSERT_TRUE(capture.sink.waitForCount(paused + 10));
    const auto deliveries = capture.sink.copy();
    for (size_t i = 0; i < deliveries.size(); ++i) {
        SCOPED_TRACE(i);
        expectCounted(deliveries[i].ptsUs - deliveries[0].ptsUs, static_cast<int64_t>(i) * 1024,
                      44100);
    }
    EXPECT_GT(table().duration(capture.ctx), pausedDuration);
}

TEST_F(SoundServer, APauseBeforeTheFirstBufferIsLeftOutOfItsStamp) {
    // Half a second a buffer: the pause begins long before the first one can fill.
    constexpr int kHalfSecondBytes = 44100 * 4 / 2;
    constexpr int64_t kHalfSecondUs = 500000;
    constexpr double kPauseSeconds = 0.3;
    Capture capture(kHalfSecondBytes);
    ASSERT_EQ(capture.setupStatus, 0);
    ASSERT_EQ(table().start(capture.ctx), 0);
    ASSERT_EQ(table().pause(capture.ctx), 0);
    const double until = currentMediaTime() + kPauseSeconds;
    ASSERT_TRUE(waitFor([&] { return currentMediaTime() >= until; }, kBound));
    ASSERT_EQ(capture.sink.count(), 0u);
    ASSERT_EQ(table().start(capture.ctx), 0);
    ASSERT_TRUE(capture.sink.waitForCount(1));

    const auto first = capture.sink.copy().front();
    const auto pausedUs = static_cast<int64_t>(kPauseSeconds * 1e6);
    EXPECT_LE(first.ptsUs, first.receivedUs - kHalfSecondUs - pausedUs);
    // The stamp's slack is the time the delivery took to reach the sink; a pause left out
    // twice would cross half of it, a busy machine would not.
    EXPECT_GE(first.ptsUs, first.receivedUs - kHalfSecondUs - pausedUs - pausedUs / 2);
    EXPECT_EQ(table().stop(capture.ctx), 0);
}

// The server's queue of a record stream holds at most 4 MiB: some 24 s of 44.1 kHz stereo, but
// about 2 s of 32 channels at 48 kHz, so the same stall is ridden out by one and loses sound
// in the other.
struct StallCase {
    const char *name;
    int channels;
    int rate;
    int bufferBytes;
    double stallSeconds;
    bool losesSound;
};

class Stall : public SoundServer, public ::testing::WithParamInterface<StallCase> {};

TEST_P(Stall, TheSoundAfterAStallIsStampedOnTheClock) {
    const StallCase c = GetParam();
    const int64_t bufferUs =
        static_cast<int64_t>(c.bufferBytes / (2.0 * c.channels) / c.rate * 1e6);
    constexpr int64_t kLateUs = 250000;  // the capture's bound for late delivery
    LogCapture log;
    Capture capture(c.bufferBytes, c.channels, c.rate);
    ASSERT_EQ(capture.setupStatus, 0);
    ASSERT_EQ(table().start(capture.ctx), 0);
    ASSERT_TRUE(capture.sink.waitForCount(10));
    capture.sink.stallUs = static_cast<int64_t>(c.stallSeconds * 1e6);
    // The backlog drains, then the capture needs half a second of steady lag to tell a loss.
    const double settled = currentMediaTime() + c.stallSeconds + 2;
    ASSERT_TRUE(waitFor([&] { return currentMediaTime() >= settled; }, kBound));
    ASSERT_EQ(table().stop(capture.ctx), 0);

    const auto deliveries = capture.sink.copy();
    ASSERT_GT(deliveries.size(), 20u);
    // Never backwards, and only a loss moves a stamp past the end of the buffer before it, give
    // or take the offset's move toward the clock.
    const double slackUs = TDAudioTimeline::kSlew * static_cast<double>(bufferUs) + 2;
    int jumps = 0;
    for (size_t i = 1; i < deliveries.size(); ++i) {
        const auto step = static_cast<double>(deliveries[i].ptsUs - deliveries[i - 1].ptsUs);
        EXPECT_GE(step, static_cast<double>(bufferUs) - slackUs) << i;
        jumps += step > static_cast<double>(bufferUs) + slackUs ? 1 : 0;
    }
    EXPECT_EQ(jumps, c.losesSound ? 1 : 0) << "a backlog taken for lost sound, or a loss missed";
    int lossLines = 0;
    for (const auto &line : log.lines()) {
        lossLines += line.find("of sound was lost") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(lossLines, c.losesSound ? 1 : 0);
    // The last full buffer lies where the clock puts it, as the pictures of that moment do.
    const auto &last = deliveries[deliveries.size() - 2];
    EXPECT_NEAR(static_cast<double>(last.receivedUs - (last.ptsUs + bufferUs)), 0, kLateUs)
        << "the sound lags the clock";
    // The length follows the time line, a gap for lost sound included, give or take the
    // offset's moves.
    const double end =
        static_cast<double>(deliveries.back().ptsUs - deliveries.front().ptsUs) / 1e6 +
        deliveries.back().size / (2.0 * c.channels) / c.rate;
    EXPECT_NEAR(table().duration(capture.ctx), end, TDAudioTimeline::kSlew * end + 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Stalls, Stall,
                         ::testing::Values(StallCase{"RiddenOut", 2, 44100, kFrameBytes, 2, false},
                                           StallCase{"LosesSound", 32, 48000, 65536, 4, true}),
                         [](const ::testing::TestParamInfo<StallCase> &each) {
                             return std::string(each.param.name);
                         });

TEST_F(SoundServer, NothingIsDeliveredAfterStopAndFreeReleasesEverything) {
    Witness witness;
    ASSERT_EQ(witness.status(), 0);
    LogCapture log;
    {
        Capture capture;
        ASSERT_EQ(capture.setupStatus, 0);
        ASSERT_EQ(table().start(capture.ctx), 0);
        ASSERT_TRUE(capture.sink.waitForCount(5));
        ASSERT_EQ(table().stop(capture.ctx), 0);
        const size_t stopped = capture.sink.count();
        const double duration = table().duration(capture.ctx);
        ASSERT_TRUE(witness.waitForMore(20));
        EXPECT_EQ(capture.sink.count(), stopped);
        EXPECT_EQ(table().duration(capture.ctx), duration);

        // The flush at stop may hand over a last, shorter buffer; never a longer one.
        const auto deliveries = capture.sink.copy();
        for (const auto &delivery : deliveries) {
            EXPECT_LE(delivery.size, static_cast<uint32_t>(kFrameBytes));
            EXPECT_EQ(delivery.size % 4, 0u);
        }
        table().free(&capture.ctx);
        EXPECT_EQ(capture.ctx, nullptr);
    }
    EXPECT_EQ(log.count("TDAudioCaptureQueue DEALLOC!"), 1);
}

TEST_F(SoundServer, ASourceThatDoesNotExistFailsSetup) {
    const std::string saved = getenv("PIVORA_AUDIO_SOURCE");
    setenv("PIVORA_AUDIO_SOURCE", "no-such-source", 1);
    LogCapture log;
    {
        Capture capture;
        EXPECT_EQ(capture.setupStatus, -1);
    }
    setenv("PIVORA_AUDIO_SOURCE", saved.c_str(), 1);
    bool reported = false;
    for (const auto &line : log.lines()) {
        reported |= line.rfind("AudioInputQueue: can't record from no-such-source: ", 0) == 0;
    }
    EXPECT_TRUE(reported);
}

TEST_F(SoundServer, DeviceCaptureDeliversSampleBuffersOnceStarted) {
    Witness witness;
    ASSERT_EQ(witness.status(), 0);
    std::mutex mutex;
    std::vector<SampleBufferRef> buffers;
    std::vector<std::string> threads;
    auto capture = TDAudioCaptureDevice::initWithDataOutputBlock(
        [&](TDAudioCaptureDevice *, const SampleBufferRef &buffer) {
            std::lock_guard lock(mutex);
            buffers.push_back(buffer);
            threads.push_back(threadName());
        });
    auto count = [&] {
        std::lock_guard lock(mutex);
        return buffers.size();
    };
    // The session runs from init, but nothing reaches the block before start.
    ASSERT_TRUE(waitFor([&] { return capture->getAudioDescription() != nullptr; }, kBound))
        << "the session delivered nothing";
    ASSERT_TRUE(witness.waitForMore(10));
    EXPECT_EQ(count(), 0u);

    EXPECT_TRUE(capture->start());
    ASSERT_TRUE(waitFor([&] { return count() >= 10; }, kBound));
    EXPECT_TRUE(capture->stop());

    const AudioStreamBasicDescription *format = capture->getAudioDescription();
    EXPECT_EQ(format->sampleRate, 44100.0);
    EXPECT_EQ(format->channelsPerFrame, 2u);
    EXPECT_EQ(format->bytesPerFrame, 4u);
    std::lock_guard lock(mutex);
    for (size_t i = 0; i < buffers.size(); ++i) {
        EXPECT_EQ(threads[i], "TDAudioCaptureD");  // "TDAudioCaptureDeviceQueue", cut to 15
        EXPECT_EQ(buffers[i]->data.size(), 4096u);
        EXPECT_EQ(buffers[i]->format.sampleRate, 44100.0);
        if (i > 0) {
            EXPECT_NEAR(buffers[i]->presentationTime - buffers[i - 1]->presentationTime,
                        1024 / 44100.0, 1e-9);
        }
    }
}

// A capture running against a daemon of the test's own, which the test may suspend or stop.
class PrivateSoundServerTest : public SoundServer {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SoundServer::SetUp());
        server.emplace();
        ASSERT_TRUE(server->ready()) << "scripts/sound-server could not start a second daemon";
        {
            PulseServerOverride use(server->address());
            capture = std::make_unique<Capture>();
        }
        ASSERT_EQ(capture->setupStatus, 0);
        ASSERT_EQ(table().start(capture->ctx), 0);
        ASSERT_TRUE(capture->sink.waitForCount(5));
    }

    std::optional<PrivateSoundServer> server;
    LogCapture log;
    std::unique_ptr<Capture> capture;
};

TEST_F(PrivateSoundServerTest, ASuspendedSourceInterruptsUntilItComesBack) {
    ASSERT_EQ(server->pactl("suspend-sink vsink 1"), 0);
    ASSERT_TRUE(waitFor([&] { return capture->sink.begins.load() == 1; }, kBound));
    EXPECT_EQ(capture->sink.ends.load(), 0);
    EXPECT_EQ(capture->sink.losses.load(), 0) << "a suspension taken for a lost source";

    ASSERT_EQ(server->pactl("suspend-sink vsink 0"), 0);
    ASSERT_TRUE(waitFor([&] { return capture->sink.ends.load() == 1; }, kBound));
    const size_t resumed = capture->sink.count();
    EXPECT_TRUE(capture->sink.waitForCount(resumed + 5)) << "no sound after the interruption";
    EXPECT_EQ(table().stop(capture->ctx), 0);
    capture.reset();
}

TEST_F(PrivateSoundServerTest, AServerThatGoesAwayInterruptsAndStopStillReturns) {
    ASSERT_EQ(server->stop(), 0);
    ASSERT_TRUE(waitFor([&] { return capture->sink.begins.load() >= 1; }, kBound));
    ASSERT_TRUE(waitFor([&] { return capture->sink.losses.load() >= 1; }, kBound));
    const size_t atLoss = capture->sink.count();
    EXPECT_EQ(table().pause(capture->ctx), 0);
    EXPECT_EQ(table().start(capture->ctx), -1);  // nothing left to start
    EXPECT_EQ(table().stop(capture->ctx), 0);
    EXPECT_EQ(capture->sink.count(), atLoss);
    EXPECT_EQ(capture->sink.ends.load(), 0);
    EXPECT_EQ(capture->sink.losses.load(), 1);
    capture.reset();
    EXPECT_EQ(log.count("Audio session begin interruption..."), 1);
    EXPECT_EQ(log.count("TDAudioCaptureQueue DEALLOC!"), 1);
}

TEST_F(PrivateSoundServerTest, AServerThatGoesAwayWhileSuspendedIsStillALostSource) {
    ASSERT_EQ(server->pactl("suspend-sink vsink 1"), 0);
    ASSERT_TRUE(waitFor([&] { return capture->sink.begins.load() == 1; }, kBound));

    ASSERT_EQ(server->stop(), 0);
    ASSERT_TRUE(waitFor([&] { return capture->sink.losses.load() >= 1; }, kBound));
    EXPECT_EQ(table().stop(capture->ctx), 0);
    EXPECT_EQ(capture->sink.losses.load(), 1);
    EXPECT_EQ(capture->sink.begins.load(), 1);
    capture.reset();
}

}  // namespace
