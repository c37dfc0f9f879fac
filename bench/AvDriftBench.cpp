// How the sound keeps in step with the picture over a long recording: the engine (render-server
// path, as the host records on an X display) and FFmpeg's command-line recorder (x11grab +
// pulse) record the same run side by side, from a 1280x720 virtual display and the virtual
// microphone of a sound server of our own. About once a second the screen turns white for
// 100 ms and a 100 ms beep of 3 kHz plays into the microphone's sink together. Each file is
// decoded by its timestamps, as a player does: a flash begins at the first bright picture, a
// beep at the first sample where the 3 kHz envelope is past half its height. For each recorder:
// the offset of each beep from its flash (positive: the sound is later), its mean over the first
// and over the last minute of the pattern (the first and last tenth when the pattern is shorter
// than three minutes), the drift between the two, and the least and most over the whole file.
//
// The beeps sit at exact sample positions of one continuous stream played into the sink, and
// each flash is painted when the sink plays its beep's first sample, as the stream's latency
// tells. The null sink keeps time by the same clock as the painter, so what is left between a
// beep and its flash is a constant offset (the sink hands its monitor what it plays a little
// ahead), which the drift does not see. A busy X server (it serves both recorders' grabs too)
// paints a flash late: how late, over the same stretches, is reported with the figures.
//
// PIVORA_BENCH_DRIFT_SECONDS sets the pattern's length (default 600); 0 leaves the benchmark out.

#include <benchmark/benchmark.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "bench/RecordingServices.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Log.h"
#include "recorder/TDRecorder.h"
#include "recorder/TDScreen.h"
#include "tests/services/FlashBeepOnsets.h"
#include "tests/services/RecordingFixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench_support::Child;
using bench_support::Services;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr double kFps = 30;
constexpr int kBitRate = 8000000;
constexpr double kBound = 60;  // seconds a recorder may take to start or to stop

constexpr uint32_t kRate = 44100;  // the null sink's own, so nothing resamples the beeps
constexpr uint8_t kChannels = 2;
constexpr uint32_t kChunkFrames = kRate / 100;  // written 10 ms at a time
// Written 200 ms ahead of the sink, so that a busy machine does not let it run dry.
constexpr uint32_t kBufferedChunks = 20;
constexpr double kBeepHz = 3000;
constexpr double kBeepAmplitude = 0.5;
constexpr int64_t kBeepFrames = kRate / 10;
// The beep fades out over its last 5 ms: cut off at full height, it rings on in AAC and rises
// again after its end.
constexpr int64_t kFadeFrames = kRate / 200;
constexpr auto kFlash = std::chrono::milliseconds(100);
// 1.0539 s: 31.618 picture intervals, whose fraction (the golden ratio's) spreads the flashes
// evenly over the phases of a frame in any stretch of the pattern. (16/15 s would be 32
// intervals at 30 fps: every flash at the same phase.)
constexpr int64_t kPeriodFrames = 46478;
constexpr double kPeriodSeconds = static_cast<double>(kPeriodFrames) / kRate;
constexpr double kQuietSeconds = 2;  // before the first flash and after the last
constexpr recording_fixtures::BeepShape kBeep{kBeepHz, kBeepAmplitude, kPeriodSeconds / 2};

double patternSeconds() {
    const char *value = std::getenv("PIVORA_BENCH_DRIFT_SECONDS");
    return value && *value ? std::atof(value) : 600;
}

// Plays a continuous stream into the virtual microphone's sink and paints the screen, each on a
// thread of its own: silence on black until begin(), then the flash-and-beeps.
class FlashBeepPattern {
public:
    FlashBeepPattern() {
        const pa_sample_spec spec{.format = PA_SAMPLE_S16LE, .rate = kRate, .channels = kChannels};
        const uint32_t chunkBytes = kChunkFrames * kChannels * sizeof(int16_t);
        const pa_buffer_attr buffer{.maxlength = UINT32_MAX,
                                    .tlength = kBufferedChunks * chunkBytes,
                                    .prebuf = UINT32_MAX,
                                    .minreq = chunkBytes,
                                    .fragsize = UINT32_MAX};
        int error = 0;
        stream_ = pa_simple_new(nullptr, "pivora-bench", PA_STREAM_PLAYBACK, "vsink",
                                "flash and beep", &spec, nullptr, &buffer, &error);
        if (!stream_) {
            why_ = std::string("no playback stream to the sink: ") + pa_strerror(error);
            return;
        }
        player_ = std::thread([this] { play(); });
        painter_ = std::thread([this] { paint(); });
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10),
                          [this] { return !why_.empty() || (painting_ && anchored_); });
        if (why_.empty() && !(painting_ && anchored_)) {
            why_ = "the pattern did not start within 10 s";
        }
    }
    ~FlashBeepPattern() { stop(); }
    FlashBeepPattern(const FlashBeepPattern &) = delete;
    FlashBeepPattern &operator=(const FlashBeepPattern &) = delete;

    // Empty while it plays and paints.
    std::string why() {
        std::lock_guard lock(mutex_);
        return why_;
    }

    // The flash-and-beeps begin within half a second, one every period.
    void begin(int count) {
        {
            std::lock_guard lock(mutex_);
            start_ = written_ + kRate / 2;
            count_ = count;
        }
        changed_.notify_all();
    }

    // True once the last flash is over, or the pattern failed.
    bool finished() {
        std::lock_guard lock(mutex_);
        return done_ || !why_.empty();
    }

    // How late each flash was painted after its beep played, in seconds, in order. Once
    // stopped.
    const std::vector<double> &lateness() const { return lateness_; }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (player_.joinable()) {
            player_.join();
        }
        if (painter_.joinable()) {
            painter_.join();
        }
        if (stream_) {
            pa_simple_free(stream_);
            stream_ = nullptr;
        }
    }

private:
    void fail(const std::string &why) {
        {
            std::lock_guard lock(mutex_);
            if (why_.empty()) {
                why_ = why;
            }
        }
        changed_.notify_all();
    }

    // The stream's sample at the position, as a 16-bit value.
    static int16_t sampleAt(int64_t frame, int64_t start, int count) {
        if (count <= 0 || frame < start || (frame - start) / kPeriodFrames >= count) {
            return 0;
        }
        const int64_t into = (frame - start) % kPeriodFrames;
        if (into >= kBeepFrames) {
            return 0;
        }
        const double phase = 2 * std::numbers::pi * kBeepHz * static_cast<double>(into) / kRate;
        const double left = static_cast<double>(std::min(kBeepFrames - into, kFadeFrames));
        const double fade = 0.5 - 0.5 * std::cos(std::numbers::pi * left / kFadeFrames);
        return static_cast<int16_t>(std::lround(32767 * kBeepAmplitude * fade * std::sin(phase)));
    }

    // Writes the stream; after each write, notes when its next sample will play.
    void play() {
        std::vector<int16_t> chunk(kChunkFrames * kChannels);
        int64_t written = 0;
        for (;;) {
            int64_t start = 0;
            int count = 0;
            {
                std::lock_guard lock(mutex_);
                if (stopping_) {
                    return;
                }
                start = start_;
                count = count_;
            }
            for (uint32_t i = 0; i < kChunkFrames; ++i) {
                const int16_t value = sampleAt(written + i, start, count);
                std::fill_n(chunk.begin() + i * kChannels, kChannels, value);
            }
            int error = 0;
            if (pa_simple_write(stream_, chunk.data(), chunk.size() * sizeof(int16_t), &error) <
                0) {
                fail(std::string("writing to the sink: ") + pa_strerror(error));
                return;
            }
            written += kChunkFrames;
            const pa_usec_t latency = pa_simple_get_latency(stream_, &error);
            const Clock::time_point now = Clock::now();
            if (latency == static_cast<pa_usec_t>(-1)) {
                fail(std::string("the stream's latency: ") + pa_strerror(error));
                return;
            }
            {
                std::lock_guard lock(mutex_);
                written_ = written;
                nextPlays_ = now + std::chrono::microseconds(latency);
                anchored_ = true;
            }
            changed_.notify_all();
        }
    }

    // When the sample at the position plays, from the latest write. With the lock held.
    Clock::time_point playsAt(int64_t frame) const {
        return nextPlays_ +
               std::chrono::duration_cast<Clock::duration>(
                   std::chrono::duration<double>(static_cast<double>(frame - written_) / kRate));
    }

    void paint() {
        recording_fixtures::Painter painter;
        if (!painter.connected()) {
            fail("the pattern's X client did not connect");
            return;
        }
        painter.fill(0x000000);
        std::unique_lock lock(mutex_);
        painting_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return stopping_ || count_ > 0; });
        if (stopping_) {
            return;
        }
        for (int k = 0; k < count_; ++k) {
            const int64_t frame = start_ + k * kPeriodFrames;
            // Once the beep's first sample is in the stream's buffer, nothing moves the time it
            // plays; before then, the player falling behind would.
            if (changed_.wait_until(lock, playsAt(frame) - std::chrono::milliseconds(20),
                                    [this] { return stopping_; })) {
                return;
            }
            changed_.wait(lock, [this, frame] { return stopping_ || written_ > frame; });
            const Clock::time_point due = playsAt(frame);
            if (stopping_ || changed_.wait_until(lock, due, [this] { return stopping_; })) {
                return;
            }
            lock.unlock();
            painter.fill(0xffffff);
            const Clock::time_point painted = Clock::now();
            lock.lock();
            lateness_.push_back(std::chrono::duration<double>(painted - due).count());
            if (changed_.wait_until(lock, painted + kFlash, [this] { return stopping_; })) {
                return;
            }
            lock.unlock();
            painter.fill(0x000000);
            lock.lock();
        }
        done_ = true;
        changed_.notify_all();
    }

    pa_simple *stream_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::string why_;
    bool painting_ = false;
    bool anchored_ = false;
    bool done_ = false;
    int64_t written_ = 0;          // frames written so far
    Clock::time_point nextPlays_;  // when the next frame written will play
    int64_t start_ = 0;            // the first beep's position
    int count_ = 0;
    std::vector<double> lateness_;
    std::thread player_;
    std::thread painter_;
};

// Each beep's offset from its flash, in ms, over a recording.
struct Offsets {
    int pairs = 0;
    int flashes = 0;
    int beeps = 0;
    double first = 0;  // mean over the first window
    double last = 0;   // mean over the last window
    double least = 0;
    double most = 0;
    double drift() const { return last - first; }
};

struct Mean {
    double sum = 0;
    int count = 0;

    void add(double value) {
        sum += value;
        ++count;
    }
    double value() const {
        return count > 0 ? sum / count : std::numeric_limits<double>::quiet_NaN();
    }
};

// The stretches the means are taken over, at the pattern's start and end: a minute, or a
// tenth of the pattern when it is shorter than three minutes.
double windowSeconds(double span) {
    return span >= 180 ? 60 : span / 10;
}

// Pairs each beep with the flash nearest to it, within half a period.
Offsets measure(const recording_fixtures::Onsets &onsets, int count) {
    Offsets out;
    out.flashes = static_cast<int>(onsets.flashes.size());
    out.beeps = static_cast<int>(onsets.beeps.size());
    std::vector<double> flashes = onsets.flashes;
    std::sort(flashes.begin(), flashes.end());
    std::vector<std::pair<double, double>> pairs;  // flash time, offset in ms
    for (const double beep : onsets.beeps) {
        const auto after = std::lower_bound(flashes.begin(), flashes.end(), beep);
        std::optional<double> nearest;
        if (after != flashes.end()) {
            nearest = *after;
        }
        if (after != flashes.begin() && (!nearest || beep - *(after - 1) < *nearest - beep)) {
            nearest = *(after - 1);
        }
        if (nearest && std::abs(beep - *nearest) < kPeriodSeconds / 2) {
            pairs.emplace_back(*nearest, (beep - *nearest) * 1000);
        }
    }
    out.pairs = static_cast<int>(pairs.size());
    if (pairs.empty()) {
        return out;
    }
    const double begin = pairs.front().first;
    const double end = pairs.back().first;
    const double window = windowSeconds((count - 1) * kPeriodSeconds);
    Mean first, last;
    out.least = out.most = pairs.front().second;
    for (const auto &[flash, offset] : pairs) {
        if (flash <= begin + window) {
            first.add(offset);
        }
        if (flash >= end - window) {
            last.add(offset);
        }
        out.least = std::min(out.least, offset);
        out.most = std::max(out.most, offset);
    }
    out.first = first.value();
    out.last = last.value();
    return out;
}

// The last line of a log, for a failure's message.
std::string lastLine(const std::string &path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    const size_t from = text.find_last_of("\r\n");
    return from == std::string::npos ? text : text.substr(from + 1);
}

// True once FFmpeg reports progress in its log (it records then); false if it ends first or
// the bound passes.
bool ffmpegRecording(Child &ffmpeg, const std::string &log) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(kBound);
    while (ffmpeg.started() && !ffmpeg.ended() && Clock::now() < deadline) {
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        if (text.find("time=00:") != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// One recorder's file, or why there is none.
struct Recording {
    std::string path;
    std::string why;
};

struct Run {
    Recording engine;
    Recording ffmpeg;
    double wallSeconds = 0;
};

// Both recorders through the pattern: FFmpeg started, then the engine, some quiet, the
// flash-and-beeps, some quiet, then both stopped.
Run recordSideBySide(const Services &services, FlashBeepPattern &pattern, int count) {
    Run run;
    run.engine.path = services.dir() + "/engine.mp4";
    run.ffmpeg.path = services.dir() + "/ffmpeg.mp4";
    const std::string log = services.dir() + "/ffmpeg.log";
    const auto start = Clock::now();

    Child ffmpeg = Child::spawn(
        bench_support::ffmpegRecorder(kWidth, kHeight, run.ffmpeg.path, std::nullopt), log);
    if (!ffmpegRecording(ffmpeg, log)) {
        ffmpeg.wait(0, nullptr);
        run.ffmpeg.why = ffmpeg.started() ? "ffmpeg did not record: " + lastLine(log)
                                          : "ffmpeg did not start (scripts/install-deps)";
        run.engine.why = "not started";
        return run;
    }

    recording_fixtures::Events events;
    auto config = TDRecorderConfigure::defaultConfigureForRecordScreenVoiceWithOutputUrl(
        Url::fileURLWithPath(run.engine.path));
    config->setResolution(kHeight);
    config->setFps(kFps);
    config->setVideoBitrate(kBitRate);
    auto recorder = TDRecorder::initWithConfigure(config, events.errorBlock());
    const bool started =
        recorder && recording_fixtures::prepare(*recorder, events) && recorder->start();
    if (started) {
        recording_fixtures::recordFor(kQuietSeconds);
        pattern.begin(count);
        MainLoop::runUntil([&] { return pattern.finished() || events.failed || ffmpeg.ended(); },
                           count * kPeriodSeconds + kBound);
        recording_fixtures::recordFor(kQuietSeconds);
    }
    const bool ffmpegEndedEarly = ffmpeg.ended();
    ffmpeg.interrupt();
    const bool stopped = recorder && recording_fixtures::stop(*recorder, events);
    recorder.reset();
    MainLoop::drain();
    const int status = ffmpeg.wait(kBound, nullptr);
    run.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();

    // Interrupted, FFmpeg ends with 255 once it has finished its file.
    if (ffmpegEndedEarly || (status != 0 && status != 255)) {
        run.ffmpeg.why = "ffmpeg failed: " + lastLine(log);
    }
    const auto error = std::find_if(events.seen.begin(), events.seen.end(),
                                    [](const auto &seen) { return seen.rfind("error ", 0) == 0; });
    if (error != events.seen.end()) {
        run.engine.why = "the engine reported " + *error;
    } else if (!started) {
        run.engine.why = "the engine did not start";
    } else if (!stopped) {
        run.engine.why = "the engine's stop did not complete";
    }
    if (const std::string why = pattern.why(); !why.empty()) {
        run.engine.why = run.ffmpeg.why = "the pattern failed: " + why;
    } else if (started && !pattern.finished() && run.engine.why.empty() && run.ffmpeg.why.empty()) {
        run.engine.why = run.ffmpeg.why = "the pattern did not finish in time";
    }
    return run;
}

void printRow(const char *name, const Recording &recording, const Offsets &o, int count) {
    if (!recording.why.empty()) {
        std::printf("  %-22s failed: %s\n", name, recording.why.c_str());
        return;
    }
    std::printf("  %-22s %4d/%-4d %+10.1f %+10.1f %+9.1f %+9.1f %+9.1f   (%d flashes, %d beeps)\n",
                name, o.pairs, count, o.first, o.last, o.drift(), o.least, o.most, o.flashes,
                o.beeps);
}

void BM_AvDriftAgainstFFmpeg(benchmark::State &state) {
    const double seconds = patternSeconds();
    const int count = std::max(2, static_cast<int>(seconds / kPeriodSeconds));
    Services services(kWidth, kHeight);
    if (!services.ok()) {
        state.SkipWithError(services.why().c_str());
        return;
    }
    FlashBeepPattern pattern;
    if (const std::string why = pattern.why(); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    const bool tweak = TDScreen::useJailbreakTweak();
    TDRecorder::toggleJailbreakTweak(true);
    const LogSink previousSink = setLogSink([](const std::string &) {});
    const int previousLevel = av_log_get_level();
    av_log_set_level(AV_LOG_ERROR);
    Run run;
    for (auto _ : state) {
        run = recordSideBySide(services, pattern, count);
        state.SetIterationTime(run.wallSeconds);
    }
    pattern.stop();
    setLogSink(previousSink);
    TDRecorder::toggleJailbreakTweak(tweak);

    Offsets engine;
    Offsets ffmpeg;
    for (const auto &[recording, offsets] :
         {std::pair{&run.engine, &engine}, std::pair{&run.ffmpeg, &ffmpeg}}) {
        if (recording->why.empty()) {
            const recording_fixtures::Onsets onsets =
                recording_fixtures::onsetsOf(recording->path, kBeep);
            recording->why = onsets.why;
            *offsets = measure(onsets, count);
            if (recording->why.empty() && offsets->pairs == 0) {
                recording->why = "no beep with its flash in the file";
            }
        }
    }
    av_log_set_level(previousLevel);

    // How late the flashes were painted: over all, over the first and the last stretch.
    const double span = (count - 1) * kPeriodSeconds;
    const double window = windowSeconds(span);
    Mean late, lateFirst, lateLast;
    double lateMost = 0;
    const std::vector<double> &lateness = pattern.lateness();
    for (size_t k = 0; k < lateness.size(); ++k) {
        const double at = static_cast<double>(k) * kPeriodSeconds;
        const double ms = lateness[k] * 1000;
        late.add(ms);
        if (at <= window) {
            lateFirst.add(ms);
        }
        if (at >= span - window) {
            lateLast.add(ms);
        }
        lateMost = std::max(lateMost, ms);
    }
    const std::string stretch = span >= 180 ? "60 s" : "10%";
    std::printf(
        "\nA/V drift, %dx%d at %.0f fps: %d flash-and-beeps every %.4f s over %.0f s; beep "
        "minus flash in ms (+: the sound is later)\n"
        "  the flashes were painted after their beeps played by %.2f ms on average, %.2f over "
        "the first %s, %.2f over the last, at most %.2f\n",
        kWidth, kHeight, kFps, count, kPeriodSeconds, span, late.value(), lateFirst.value(),
        stretch.c_str(), lateLast.value(), lateMost);
    std::printf("  %-22s %9s %10s %10s %9s %9s %9s\n", "recorder", "pairs",
                ("first " + stretch).c_str(), ("last " + stretch).c_str(), "drift", "min", "max");
    printRow("engine", run.engine, engine, count);
    printRow("ffmpeg x11grab+pulse", run.ffmpeg, ffmpeg, count);
    std::printf("\n");
    std::fflush(stdout);

    if (!run.engine.why.empty() || !run.ffmpeg.why.empty()) {
        state.SkipWithError("a recording failed; see the lines above");
        return;
    }
    for (const auto &[name, o] : {std::pair{"engine", &engine}, std::pair{"ffmpeg", &ffmpeg}}) {
        const std::string prefix = name;
        state.counters[prefix + "_first_ms"] = o->first;
        state.counters[prefix + "_last_ms"] = o->last;
        state.counters[prefix + "_drift_ms"] = o->drift();
        state.counters[prefix + "_min_ms"] = o->least;
        state.counters[prefix + "_max_ms"] = o->most;
        state.counters[prefix + "_pairs"] = o->pairs;
    }
}

[[maybe_unused]] const bool registered = [] {
    if (patternSeconds() > 0) {
        benchmark::RegisterBenchmark("BM_AvDriftAgainstFFmpeg", BM_AvDriftAgainstFFmpeg)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    }
    return true;
}();

}  // namespace
