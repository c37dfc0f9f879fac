// Recordings through TDRecorder whose sources misbehave as real ones do: a sound server that
// starts delivering long after the first picture, and a sound server or display that goes
// away in the middle. Each test runs its own sound server and display (scripts/sound-server,
// scripts/virtual-display), so nothing it does reaches the shared ones.

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/MediaClock.h"
#include "recorder/TDRecorder.h"
#include "recorder/TDScreen.h"
#include "tests/recorder/MuxerFixtures.h"
#include "tests/services/FlashBeepOnsets.h"
#include "tests/services/RecordingFixtures.h"
#include "tests/services/ServiceEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestSupport.h"

namespace {

using muxer_fixtures::ReadBack;
using muxer_fixtures::readBack;
using muxer_fixtures::ReadStream;
using recording_fixtures::EnvOverride;
using recording_fixtures::Events;
using recording_fixtures::Painter;
using recording_fixtures::prepare;
using recording_fixtures::PrivateDisplay;
using recording_fixtures::PrivateSoundServer;
using recording_fixtures::recordFor;
using recording_fixtures::SinkListener;
using recording_fixtures::stop;
using testing_support::TempFolder;

constexpr int kRate = 44100;
constexpr double kBeepFrequency = 2000;  // far from the server's 440 Hz tone
constexpr double kBeepAmplitude = 0.8;   // the tone plays at 1/8
constexpr double kBeepSeconds = 0.1;
constexpr double kFlashSeconds = 0.15;
constexpr double kSyncBound = 0.045;

void sleepUntil(double mediaTime) {
    const double wait = mediaTime - currentMediaTime();
    if (wait > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
}

// Flashes the whole display white at the media times it is given, one at a time, and notes
// when each flash was drawn.
class Flasher {
public:
    Flasher() : thread_([this] { run(); }) {}
    ~Flasher() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    bool connected() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return ready_; });
        return connected_;
    }
    void flashAt(double mediaTime) {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(mediaTime);
        }
        wake_.notify_all();
    }
    std::vector<double> drawn() {
        std::lock_guard lock(mutex_);
        return drawn_;
    }

private:
    void run() {
        Painter painter;
        {
            std::lock_guard lock(mutex_);
            connected_ = painter.connected();
            ready_ = true;
        }
        wake_.notify_all();
        if (!connected_) {
            return;
        }
        painter.fill(0x000000);
        for (;;) {
            double at = 0;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return done_ || !requests_.empty(); });
                if (requests_.empty()) {
                    return;
                }
                at = requests_.front();
                requests_.pop_front();
            }
            sleepUntil(at);
            const double before = currentMediaTime();
            painter.fill(0xffffff);  // drawn once it returns
            const double after = currentMediaTime();
            {
                std::lock_guard lock(mutex_);
                drawn_.push_back((before + after) / 2);
            }
            sleepUntil(after + kFlashSeconds);
            painter.fill(0x000000);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<double> requests_;
    std::vector<double> drawn_;
    bool ready_ = false;
    bool connected_ = false;
    bool done_ = false;
    std::thread thread_;  // last: starts once the rest is made
};

// Plays silence with short beeps into the server's sink through a stream with a small buffer,
// and tells the flasher to flash when each beep will sound: now plus the stream's latency.
struct BeepPlan {
    double firstBeepSeconds;
    int beeps;
    double totalSeconds;
};

struct Played {
    bool ok = false;
    std::string why;
    std::vector<double> beeps;  // media time each beep sounds
};

Played playBeeps(const std::string &server, const BeepPlan &plan, Flasher &flasher) {
    Played out;
    const pa_sample_spec spec{.format = PA_SAMPLE_S16LE, .rate = kRate, .channels = 2};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(20000, &spec));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(5000, &spec));
    attr.fragsize = static_cast<uint32_t>(-1);
    int error = 0;
    std::unique_ptr<pa_simple, void (*)(pa_simple *)> stream(
        pa_simple_new(server.c_str(), "pivora-test", PA_STREAM_PLAYBACK, "vsink", "beeps", &spec,
                      nullptr, &attr, &error),
        pa_simple_free);
    if (!stream) {
        out.why = pa_strerror(error);
        return out;
    }
    constexpr int kChunk = kRate / 200;  // 5 ms
    const auto beepFrames = static_cast<int64_t>(kBeepSeconds * kRate);
    const auto totalFrames = static_cast<int64_t>(plan.totalSeconds * kRate);
    std::vector<int64_t> starts;
    for (int i = 0; i < plan.beeps; ++i) {
        starts.push_back(static_cast<int64_t>((plan.firstBeepSeconds + i) * kRate) / kChunk *
                         kChunk);
    }
    std::vector<int16_t> chunk(kChunk * 2);
    for (int64_t frame = 0; frame < totalFrames; frame += kChunk) {
        int64_t beepStart = -1;
        for (int64_t start : starts) {
            if (frame >= start && frame < start + beepFrames) {
                beepStart = start;
            }
        }
        if (beepStart == frame) {
            const pa_usec_t latency = pa_simple_get_latency(stream.get(), &error);
            const double at = currentMediaTime() + static_cast<double>(latency) / 1e6;
            out.beeps.push_back(at);
            flasher.flashAt(at);
        }
        for (int i = 0; i < kChunk; ++i) {
            double value = 0;
            if (beepStart >= 0) {
                const double t = static_cast<double>(frame - beepStart + i) / kRate;
                value = kBeepAmplitude * std::sin(2 * M_PI * kBeepFrequency * t);
            }
            chunk[2 * i] = chunk[2 * i + 1] = static_cast<int16_t>(value * 32767);
        }
        if (pa_simple_write(stream.get(), chunk.data(), chunk.size() * sizeof(int16_t), &error) <
            0) {
            out.why = pa_strerror(error);
            return out;
        }
    }
    pa_simple_drain(stream.get(), &error);
    out.ok = true;
    return out;
}

std::string listOf(const std::vector<double> &times) {
    std::string out;
    for (double t : times) {
        out += (out.empty() ? "" : " ") + std::to_string(t);
    }
    return out;
}

std::shared_ptr<TDRecorderConfigure> movieConfig(const std::string &path, double fps) {
    auto config = TDRecorderConfigure::defaultConfigureForRecordScreenVoiceWithOutputUrl(
        Url::fileURLWithPath(path));
    config->setFps(fps);
    return config;
}

class SourceTiming : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(serviceEnv("PIVORA_AUDIO_SOURCE").empty());
        tweak_ = TDScreen::useJailbreakTweak();
    }
    void TearDown() override {
        MainLoop::drain();
        TDRecorder::toggleJailbreakTweak(tweak_);
    }

private:
    bool tweak_ = false;
};

struct FlashRow {
    const char *name;
    size_t pauseAfterFlashes;  // 0 for no pause
};

void PrintTo(const FlashRow &row, std::ostream *os) {
    *os << row.name;
}

class FlashAndBeep : public SourceTiming, public ::testing::WithParamInterface<FlashRow> {};

// On a freshly started sound server the first sound reaches a recording long after the first
// picture; a beep played when the screen flashes must still land on its flash, also after a
// pause, which both sources leave out.
TEST_P(FlashAndBeep, EachBeepLandsOnItsFlash) {
    const FlashRow &row = GetParam();
    PrivateSoundServer sound;
    ASSERT_TRUE(sound.ready()) << "scripts/sound-server could not start a server";
    PrivateDisplay display("320x240x24");
    ASSERT_TRUE(display.ready()) << "scripts/virtual-display could not start a display";
    EnvOverride pulse("PULSE_SERVER", sound.address().c_str());
    EnvOverride x("DISPLAY", display.display().c_str());
    EnvOverride framebuffer("PIVORA_FRAMEBUFFER", display.framebuffer().c_str());
    TDRecorder::toggleJailbreakTweak(false);
    Flasher flasher;
    ASSERT_TRUE(flasher.connected()) << "no X server answers on " << display.display();

    TempFolder dir{"pivora-timing"};
    const std::string path = dir.path() + "/flashes.mov";
    // A frame every 10 ms, so a flash shows within that of when it was drawn.
    constexpr double kFps = 100;
    Events events;
    auto recorder = TDRecorder::initWithConfigure(movieConfig(path, kFps), events.errorBlock());
    ASSERT_NE(recorder, nullptr);
    ASSERT_TRUE(prepare(*recorder, events)) << ::testing::PrintToString(events.seen);
    ASSERT_TRUE(recorder->start());

    const BeepPlan plan{.firstBeepSeconds = 2.5, .beeps = 4, .totalSeconds = 7};
    Played played;
    std::atomic<bool> playing{true};
    std::thread player([&] {
        played = playBeeps(sound.address(), plan, flasher);
        playing = false;
    });
    double pausedAt = 0;
    double resumedAt = 0;
    if (row.pauseAfterFlashes > 0) {
        // From well after one flash to well before the one after next.
        MainLoop::runUntil([&] { return flasher.drawn().size() >= row.pauseAfterFlashes; },
                           recording_fixtures::kBlockBound);
        recordFor(0.4);
        pausedAt = currentMediaTime();
        EXPECT_TRUE(recorder->pause());
        recordFor(1.2);
        resumedAt = currentMediaTime();
        EXPECT_TRUE(recorder->start());
    }
    MainLoop::runUntil([&] { return !playing; }, recording_fixtures::kBlockBound);
    recordFor(0.3);
    player.join();
    ASSERT_TRUE(stop(*recorder, events));
    recorder.reset();
    ASSERT_TRUE(played.ok) << "playing the beeps failed: " << played.why;
    EXPECT_EQ(events.seen, (std::vector<std::string>{"prepared", "complete"}));

    // Flashes and beeps of the pause are not recorded.
    const std::vector<double> allDrawn = flasher.drawn();
    ASSERT_EQ(allDrawn.size(), played.beeps.size());
    std::vector<double> drawn;
    std::vector<double> beeped;
    for (size_t i = 0; i < allDrawn.size(); ++i) {
        if (played.beeps[i] < pausedAt || played.beeps[i] > resumedAt) {
            drawn.push_back(allDrawn[i]);
            beeped.push_back(played.beeps[i]);
        }
    }
    const recording_fixtures::Onsets timeline = recording_fixtures::onsetsOf(
        path, {.hz = kBeepFrequency, .amplitude = kBeepAmplitude, .gapSeconds = 0.3});
    ASSERT_TRUE(timeline.why.empty()) << timeline.why;
    ASSERT_EQ(timeline.flashes.size(), drawn.size())
        << listOf(timeline.flashes) << " made " << listOf(played.beeps) << " paused " << pausedAt
        << " to " << resumedAt;
    ASSERT_EQ(timeline.beeps.size(), beeped.size())
        << "beeps at " << listOf(timeline.beeps) << ", flashes at " << listOf(timeline.flashes);
    for (size_t i = 0; i < drawn.size(); ++i) {
        SCOPED_TRACE("flash " + std::to_string(i));
        // What the clock says lay between beep and flash as they were made.
        const double madeApart = beeped[i] - drawn[i];
        const double recordedApart = timeline.beeps[i] - timeline.flashes[i];
        EXPECT_NEAR(recordedApart, madeApart, kSyncBound)
            << "beep at " << timeline.beeps[i] << " s, flash at " << timeline.flashes[i] << " s";
    }
}

// The pause leaves out the third beep and its flash.
INSTANTIATE_TEST_SUITE_P(Recordings, FlashAndBeep,
                         ::testing::Values(FlashRow{"StraightThrough", 0},
                                           FlashRow{"PausedOverOneBeep", 2}),
                         [](const auto &row) { return std::string(row.param.name); });

// Which way the screen is read, and how its display ends.
struct LostDisplayRow {
    const char *name;
    bool renderServer;
};

void PrintTo(const LostDisplayRow &row, std::ostream *os) {
    *os << row.name;
}

class LostDisplay : public SourceTiming, public ::testing::WithParamInterface<LostDisplayRow> {};

constexpr double kBeforeLoss = 2.0;
constexpr double kAfterLoss = 1.5;

bool waitForError(Events &events) {
    return MainLoop::runUntil([&] { return events.failed; }, recording_fixtures::kBlockBound);
}

const ReadStream *streamOfType(const ReadBack &file, AVMediaType type) {
    for (const ReadStream &stream : file.streams) {
        if (stream.type == type) {
            return &stream;
        }
    }
    return nullptr;
}

double lastPts(const ReadStream &stream) {
    return stream.ptsSeconds.empty()
               ? 0
               : *std::max_element(stream.ptsSeconds.begin(), stream.ptsSeconds.end());
}

// Records a movie, takes a source away with `lose` (0 when it went), records on and stops:
// the recorder says so once and still finishes the file, which comes back in `file`.
void recordThroughALoss(const std::string &path, const std::function<int()> &lose, const char *what,
                        ReadBack *file) {
    Events events;
    auto recorder = TDRecorder::initWithConfigure(movieConfig(path, 30), events.errorBlock());
    ASSERT_NE(recorder, nullptr);
    ASSERT_TRUE(prepare(*recorder, events)) << ::testing::PrintToString(events.seen);
    ASSERT_TRUE(recorder->start());
    recordFor(kBeforeLoss);
    ASSERT_EQ(lose(), 0);
    ASSERT_TRUE(waitForError(events)) << "the lost " << what << " went unreported";
    recordFor(kAfterLoss);
    ASSERT_TRUE(stop(*recorder, events));
    recorder.reset();
    EXPECT_EQ(events.seen,
              (std::vector<std::string>{"prepared", "error TDRecorderWorker -103", "complete"}));
    *file = readBack(path);
    ASSERT_TRUE(file->opened) << "nothing readable at " << path;
}

// The display goes away mid-recording: the recorder says so once, the stop still finishes the
// file, and the picture runs up to the loss while the sound goes on.
TEST_P(LostDisplay, IsAnErrorAndTheFileKeepsThePictureUpToIt) {
    SinkListener listener;
    ASSERT_TRUE(listener.hearing()) << "nothing heard from the sound server";
    PrivateDisplay display("320x240x24");
    ASSERT_TRUE(display.ready()) << "scripts/virtual-display could not start a display";
    EnvOverride x("DISPLAY", display.display().c_str());
    EnvOverride framebuffer("PIVORA_FRAMEBUFFER", display.framebuffer().c_str());
    TDRecorder::toggleJailbreakTweak(GetParam().renderServer);

    TempFolder dir{"pivora-lost"};
    ReadBack file;
    ASSERT_NO_FATAL_FAILURE(recordThroughALoss(
        dir.path() + "/display.mov", [&] { return display.stop(); }, "display", &file));
    const ReadStream *video = streamOfType(file, AVMEDIA_TYPE_VIDEO);
    const ReadStream *audio = streamOfType(file, AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(video && audio);
    EXPECT_GT(lastPts(*video), kBeforeLoss - 0.5);
    EXPECT_LT(lastPts(*video), kBeforeLoss + 0.5) << "frames of a display that had gone";
    EXPECT_GT(lastPts(*audio), kBeforeLoss + kAfterLoss - 0.5);
}

INSTANTIATE_TEST_SUITE_P(Ways, LostDisplay,
                         ::testing::Values(LostDisplayRow{"Framebuffer", false},
                                           LostDisplayRow{"RenderServer", true}),
                         [](const auto &row) { return std::string(row.param.name); });

// The sound server goes away mid-recording: the recorder says so once, the stop still
// finishes the file, and the sound runs up to the loss while the picture goes on.
TEST_F(SourceTiming, ALostSoundServerIsAnErrorAndTheFileKeepsTheSoundUpToIt) {
    PrivateSoundServer sound;
    ASSERT_TRUE(sound.ready()) << "scripts/sound-server could not start a server";
    EnvOverride pulse("PULSE_SERVER", sound.address().c_str());
    ASSERT_FALSE(serviceEnv("DISPLAY").empty() || serviceEnv("PIVORA_FRAMEBUFFER").empty());
    TDRecorder::toggleJailbreakTweak(false);
    SinkListener listener;
    ASSERT_TRUE(listener.hearing()) << "nothing heard from the private sound server";

    TempFolder dir{"pivora-lost"};
    ReadBack file;
    ASSERT_NO_FATAL_FAILURE(recordThroughALoss(
        dir.path() + "/sound.mov", [&] { return sound.stop(); }, "sound server", &file));
    const ReadStream *video = streamOfType(file, AVMEDIA_TYPE_VIDEO);
    const ReadStream *audio = streamOfType(file, AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(video && audio);
    EXPECT_GT(lastPts(*audio), kBeforeLoss - 0.7);
    EXPECT_LT(lastPts(*audio), kBeforeLoss + 0.5);
    EXPECT_GT(lastPts(*video), kBeforeLoss + kAfterLoss - 0.5);
}

}  // namespace
