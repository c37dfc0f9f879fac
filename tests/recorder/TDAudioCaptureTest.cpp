// The microphone capture where no sound server is needed: formats, argument checks,
// interruption handling, and failing cleanly when the server cannot be reached.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FakeComponents.h"
#include "platform/audio/AudioInputQueue.h"
#include "recorder/TDAudioCapture.h"
#include "recorder/TDAudioCaptureDevice.h"
#include "recorder/TDAudioCaptureQueue.h"
#include "recorder/TDRecorderWorker.h"
#include "tests/support/TestSupport.h"

using testing_support::LogCapture;

namespace {

// Tests the audio capture function table where no sound server can be reached. init fills a 16-bit
// interleaved linear-PCM description, calls with a null context or bad sizes return -1, and setup
// fails both for unusable formats and for a missing server. Interruption notifications call the
// begin and end blocks in a set order around their log lines. Tests needing a missing server
// derive from NoSoundServer, which swaps PULSE_SERVER for the test's length. Checks rest on
// LogCapture prefixes and counts, such as one "TDAudioCaptureQueue DEALLOC!" line per freed
// capture queue.
const TDAudioCapture &table() {
    return TDAudioCaptureTable;
}

// rfind with position 0 can only match at the start, so this is a starts-with test; an empty
// prefix matches any line, and an empty list gives false.
bool hasLineStartingWith(const std::vector<std::string> &lines, const std::string &prefix) {
    for (const auto &line : lines) {
        if (line.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

// Points libpulse at a socket that does not exist while the test runs.
class NoSoundServer : public ::testing::Test {
protected:
    // The old value is copied into a string now, because the pointer getenv returns need not stay
    // valid after the setenv below.
    void SetUp() override {
        if (const char *value = getenv("PULSE_SERVER")) {
            saved_ = value;
        }
        setenv("PULSE_SERVER", "unix:/nonexistent/pivora-test/pulse/native", 1);
    }
    // Unsets the variable when there was none before, so each test leaves the environment as it
    // found it.
    void TearDown() override {
        if (saved_) {
            setenv("PULSE_SERVER", saved_->c_str(), 1);
        } else {
            unsetenv("PULSE_SERVER");
        }
    }

private:
    // Empty when PULSE_SERVER was unset before the test.
    std::optional<std::string> saved_;
};

// bytesPerFrame is channels times two bytes of 16-bit sample: 2 channels give 4, 6 give 12.
struct FormatCase {
    int channels;
    int sampleRate;
    uint32_t bytesPerFrame;
};

class TDAudioCaptureFormat : public ::testing::TestWithParam<FormatCase> {};

// get_format is null before init and afterwards hands back the same pointer on every call; free
// also sets the caller's pointer to null.
TEST_P(TDAudioCaptureFormat, InitFillsTheStreamDescription) {
    const FormatCase c = GetParam();
    void *ctx = table().alloc();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(table().get_format(ctx), nullptr);
    ASSERT_EQ(table().init(ctx, c.channels, c.sampleRate), 0);

    const AudioStreamBasicDescription *format = table().get_format(ctx);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->sampleRate, static_cast<double>(c.sampleRate));
    EXPECT_EQ(format->formatID, 0x6C70636Du);  // 'lpcm'
    EXPECT_EQ(format->formatFlags, 0xCu);
    EXPECT_EQ(format->bytesPerPacket, c.bytesPerFrame);
    EXPECT_EQ(format->framesPerPacket, 1u);
    EXPECT_EQ(format->bytesPerFrame, c.bytesPerFrame);
    EXPECT_EQ(format->channelsPerFrame, static_cast<uint32_t>(c.channels));
    EXPECT_EQ(format->bitsPerChannel, 16u);
    EXPECT_EQ(table().get_format(ctx), format);
    EXPECT_EQ(table().duration(ctx), 0.0);

    table().free(&ctx);
    EXPECT_EQ(ctx, nullptr);
}

// Stereo, mono and six channels, each at a different rate.
INSTANTIATE_TEST_SUITE_P(Formats, TDAudioCaptureFormat,
                         ::testing::Values(FormatCase{2, 44100, 4}, FormatCase{1, 48000, 2},
                                           FormatCase{6, 8000, 12}));

TEST(TDAudioCapture, DeliversSigned16BitInterleaved) {
    EXPECT_EQ(table().sample_format(), 1);
}

// Every entry point rejects a null context: -1 for the int results, null for the format, a
// negative duration; free takes both a null pointer and a pointer to null.
TEST(TDAudioCapture, RefusesMissingContextAndBadSizes) {
    EXPECT_EQ(table().init(nullptr, 2, 44100), -1);
    EXPECT_EQ(table().set_data_callback(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(table().set_begin_interruption_callback(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(table().set_end_interruption_callback(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(table().get_format(nullptr), nullptr);
    EXPECT_EQ(table().setup(nullptr, 4096), -1);
    EXPECT_EQ(table().start(nullptr), -1);
    EXPECT_EQ(table().pause(nullptr), -1);
    EXPECT_EQ(table().stop(nullptr), -1);
    EXPECT_LT(table().duration(nullptr), 0);
    table().free(nullptr);
    void *none = nullptr;
    table().free(&none);

    // Before init there is no capture to set up or start.
    void *ctx = table().alloc();
    EXPECT_EQ(table().setup(ctx, 4096), -1);
    EXPECT_EQ(table().start(ctx), -1);
    // stop on a capture that was never set up still returns 0.
    EXPECT_EQ(table().stop(ctx), 0);
    ASSERT_EQ(table().init(ctx, 2, 44100), 0);
    // A negative buffer size is refused even once the format is known.
    EXPECT_EQ(table().setup(ctx, -4096), -1);
    table().free(&ctx);
}

TEST(TDAudioCapture, UnusableFormatFailsSetupBeforeAnyServerIsAsked) {
    LogCapture log;
    // Zero or negative channel counts and rates pass init but fail setup, and the AudioInputQueue
    // log line shows the check is made there; each of the four freed contexts logs one dealloc
    // line, hence the count of 4.
    for (auto [channels, rate] : {std::pair{0, 44100}, {-2, 44100}, {2, 0}, {2, -44100}}) {
        void *ctx = table().alloc();
        ASSERT_EQ(table().init(ctx, channels, rate), 0);
        EXPECT_EQ(table().setup(ctx, 4096), -1) << channels << " channels at " << rate;
        EXPECT_EQ(table().start(ctx), -1);
        EXPECT_EQ(table().stop(ctx), 0);
        table().free(&ctx);
    }
    EXPECT_TRUE(hasLineStartingWith(log.lines(), "AudioInputQueue: unsupported format"));
    EXPECT_EQ(log.count("TDAudioCaptureQueue DEALLOC!"), 4);
}

TEST_F(NoSoundServer, SetupFailsAndSaysWhy) {
    LogCapture log;
    void *ctx = table().alloc();
    ASSERT_EQ(table().init(ctx, 2, 44100), 0);
    // Once setup has failed, start fails too, while pause and stop still return 0 and duration
    // stays 0.
    EXPECT_EQ(table().setup(ctx, 4096), -1);
    EXPECT_EQ(table().start(ctx), -1);
    EXPECT_EQ(table().pause(ctx), 0);
    EXPECT_EQ(table().stop(ctx), 0);
    EXPECT_EQ(table().duration(ctx), 0.0);
    table().free(&ctx);
    EXPECT_EQ(ctx, nullptr);

    const auto lines = log.lines();
    EXPECT_EQ(log.count("AUDIO RECORDER INIT."), 1);
    EXPECT_EQ(log.count("AUDIO RECORDER SETUP."), 1);
    // The server's reason, then the capture's own line with the status.
    EXPECT_TRUE(hasLineStartingWith(lines, "AudioInputQueue: can't connect to the sound server: "));
    EXPECT_TRUE(hasLineStartingWith(lines, "Error: Can't create audio input! ret=-"));
    EXPECT_EQ(log.count("TDAudioCaptureQueue DEALLOC!"), 1);
}

TEST_F(NoSoundServer, CaptureQueueKeepsItsBufferSizeUnlessGivenOne) {
    LogCapture log;
    // The frame size starts at 2048; a buffer size of 0 keeps it, while 4096 replaces it even
    // though setup then fails for want of a server.
    auto capture = TDAudioCaptureQueue::initWithChannels(2, 44100, nullptr);
    EXPECT_EQ(capture->frameSize(), 2048u);
    EXPECT_FALSE(capture->setupQueueWithBufferSize(0));
    EXPECT_EQ(capture->frameSize(), 2048u);
    EXPECT_FALSE(capture->setupQueueWithBufferSize(4096));
    EXPECT_EQ(capture->frameSize(), 4096u);
    EXPECT_FALSE(capture->start());
    EXPECT_FALSE(capture->pause());
    EXPECT_TRUE(capture->stop());
}

TEST_F(NoSoundServer, WorkerPrepareFailsAndStopEndsIt) {
    LogCapture log;
    // Every component is a fake except the audio capture, which is the real table, so prepare
    // fails on its setup.
    fake::Install fakes;
    TDComponentSet set = TDComponentsCurrent();
    set.audioCapture = &TDAudioCaptureTable;
    TDComponentsInstall(set);

    auto config = TDRecorderConfigure::defaultConfigureForRecordScreenVoiceWithOutputUrl(
        Url::fileURLWithPath("/recordings/a.mp4"));
    config->setAudioSource(1);
    config->setVideoSource(0);
    auto worker = TDRecorderWorker::initWithConfigure(config, nullptr);
    ASSERT_NE(worker, nullptr);
    EXPECT_FALSE(worker->prepare());
    // stop still succeeds after the failed prepare; liveContexts being 0 after the worker is reset
    // shows every fake context was freed.
    EXPECT_TRUE(worker->stop());
    worker.reset();

    EXPECT_TRUE(hasLineStartingWith(log.lines(), "Error: Can't create audio input! ret=-"));
    EXPECT_EQ(log.count("TDAudioCaptureQueue DEALLOC!"), 1);
    EXPECT_EQ(fake::liveContexts(), 0);
}

TEST_F(NoSoundServer, DeviceCaptureWithoutInputDeliversNothing) {
    LogCapture log;
    int delivered = 0;
    // start returns true even with no input device, but the block is never called and no audio
    // description is available.
    auto capture = TDAudioCaptureDevice::initWithDataOutputBlock(
        [&delivered](TDAudioCaptureDevice *, const SampleBufferRef &) { ++delivered; });
    EXPECT_TRUE(capture->start());
    EXPECT_FALSE(capture->pause());
    EXPECT_EQ(capture->getAudioDescription(), nullptr);
    EXPECT_TRUE(capture->stop());
    capture.reset();

    EXPECT_EQ(delivered, 0);
    EXPECT_TRUE(hasLineStartingWith(
        log.lines(), "Error getting audio input device: Error Domain=PulseAudio Code="));
    EXPECT_EQ(log.count("TDAudioCaptureDevice DEALLOC!"), 1);
}

// What an interruption notification makes the capture do, in order.
struct InterruptionCase {
    const char *name;
    // Absent means the notification carries no type key at all.
    std::optional<long> type;
    // Block calls and matching log lines, merged in the order they happened.
    std::vector<std::string> expected;
};

class TDAudioCaptureInterruption : public ::testing::TestWithParam<InterruptionCase> {};

TEST_P(TDAudioCaptureInterruption, CallsTheBlocksAsTheTypeSays) {
    const InterruptionCase c = GetParam();
    LogCapture log;
    std::vector<std::string> events;
    auto capture = TDAudioCaptureQueue::initWithChannels(2, 44100, nullptr);
    // Each block receives the capture that raised it.
    capture->setBeginInterruptionBlk([&](TDAudioCaptureQueue *from) {
        EXPECT_EQ(from, capture.get());
        events.push_back("begin block");
    });
    capture->setEndInterruptionBlk([&](TDAudioCaptureQueue *from) {
        EXPECT_EQ(from, capture.get());
        events.push_back("end block");
    });
    // Log lines join the same sequence, so the order of block and line shows.
    setLogSink([&](const std::string &line) {
        if (line.rfind("Audio session", 0) == 0) {
            events.push_back(line);
        }
    });

    AudioSessionNotification notification;
    if (c.type) {
        notification.userInfo[AudioSessionInterruptionTypeKey] = *c.type;
    }
    // An unrelated key goes along so that only the type key decides the outcome.
    notification.userInfo["unrelated"] = 5;
    capture->handleInterruption(notification);
    EXPECT_EQ(events, c.expected);

    // Absent blocks are fine.
    capture->setBeginInterruptionBlk(nullptr);
    capture->setEndInterruptionBlk(nullptr);
    // The second call has no expectation; it only has to run with both blocks cleared.
    capture->handleInterruption(notification);
}

// Type 1 calls the begin block before its log line, type 0 logs before calling the end block, and
// a missing or unknown type does nothing; each row's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Types, TDAudioCaptureInterruption,
    ::testing::Values(
        InterruptionCase{"Began", 1, {"begin block", "Audio session begin interruption..."}},
        InterruptionCase{"Ended", 0, {"Audio session end interruption.", "end block"}},
        InterruptionCase{"NoType", std::nullopt, {}}, InterruptionCase{"UnknownType", 7, {}}),
    [](const auto &row) { return std::string(row.param.name); });

}  // namespace
