// A whole screen-and-microphone recording by the engine (both capture paths) against FFmpeg's
// command-line recorder (x11grab + pulse, libx264 veryfast at the same rate and key-frame
// interval), back to back on a virtual display of our own with a moving pattern on it and a
// sound server of our own playing a tone. For each: CPU seconds per recorded second (the
// recorder's own, and the X server's), peak memory, frames in the file against frames
// expected, and the engine's late grabs ("Video capture lag!!!"). For the engine, where every
// frame went: grabbed, encoded, dropped because the movie writer was busy, failed, and written
// to the file; and how many capture-file swaps the recording had. The engine records the whole
// screen (resolution = the short side), as x11grab does.
//
// PIVORA_BENCH_SCREEN_SECONDS sets the recordings' length (default 20).
// PIVORA_BENCH_SCREEN_FFMPEG=0 leaves FFmpeg's recording out (for long runs of the engine).
// PIVORA_BENCH_SCREEN_PATH=framebuffer or render records with that capture path only.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "bench/RecordingServices.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Log.h"
#include "recorder/TDRecorder.h"
#include "recorder/TDScreen.h"
#include "tests/services/RecordingFixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench_support::Child;
using bench_support::ffmpegRecorder;
using bench_support::Services;
using recording_fixtures::Painter;

// Used both for the engine's configured frame rate and for the expected frame count (seconds ×
// kFps, so 20 s gives 600); FFmpeg's recorder is given 30 in its own arguments, so the two have to
// agree.
constexpr double kFps = 30;
// The same rate as the 8M that FFmpeg's recorder is given.
constexpr int kBitRate = 8000000;
// Also the slack FFmpeg's child gets past the recording's length before the wait gives up on it.
constexpr double kBound = 60;  // seconds prepare or stop may take

// atof gives 0 for text that is not a number, so an unset, non-numeric, zero or negative value all
// fall back to 20 seconds.
double recordingSeconds() {
    const char *value = std::getenv("PIVORA_BENCH_SCREEN_SECONDS");
    const double seconds = value ? std::atof(value) : 0;
    return seconds > 0 ? seconds : 20;
}

// Only the exact text "0" turns FFmpeg off; "false" or an empty value keep it.
bool ffmpegWanted() {
    const char *value = std::getenv("PIVORA_BENCH_SCREEN_FFMPEG");
    return !value || std::string(value) != "0";
}

// Whether the engine records with the capture path (render server or framebuffer).
bool pathWanted(bool renderServer) {
    const char *value = std::getenv("PIVORA_BENCH_SCREEN_PATH");
    // Unset or empty runs both paths; a value that matches neither name, such as "gpu", runs
    // neither.
    if (!value || !*value) {
        return true;
    }
    return std::string(value) == (renderServer ? "render" : "framebuffer");
}

// User and system time are added, with the microsecond parts summed before dividing: 1 s + 600000
// µs and 0 s + 700000 µs give 1 + 1.3 = 2.3 s.
double cpuSeconds(const rusage &usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Keeps the screen changing: coloured bars that slide and a square that crosses, repainted
// 60 times a second on a thread of its own, whose CPU time it keeps so it can be taken out.
class MovingPattern {
public:
    // Started in the body, after every member has been initialised, so run() finds the mutex, the
    // flags and the counter ready.
    MovingPattern() {
        thread_ = std::thread([this] { run(); });
    }
    // stop() can run twice (once explicitly, once here): the second time the thread is no longer
    // joinable, so only the flag is set again.
    ~MovingPattern() { stop(); }
    MovingPattern(const MovingPattern &) = delete;
    MovingPattern &operator=(const MovingPattern &) = delete;

    // This thread's CPU seconds since it began.
    double cpuSeconds() const { return cpu_.load(); }
    bool connected() const { return connected_.load(); }

    // The flag is set under the mutex before notifying, so the painting thread cannot check it,
    // miss the wake and then sleep out a whole period.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    // The Painter is made on this thread; when it is not connected, the loop body never runs and
    // the thread ends at once.
    void run() {
        Painter painter;
        connected_ = painter.connected();
        const int w = painter.width();
        const int h = painter.height();
        const uint32_t colours[] = {0xd03020, 0x20a040, 0x2040d0, 0xe0c020, 0x20c0c0, 0xc020c0};
        const int bars = static_cast<int>(std::size(colours));
        // Integer division: 1000000 / 60 = 16666 µs between frames.
        const auto period = std::chrono::microseconds(1000000 / 60);
        // The next deadline advances by a fixed period from the start, not from now, so one slow
        // frame does not shift the later ones; when behind, wait_until returns at once.
        auto next = Clock::now();
        for (int step = 0; connected_; ++step) {
            painter.fill(0x101820);
            for (int i = 0; i < bars; ++i) {
                // Bar i moves 4 + 2i pixels a step and x runs from -w/3 up to w; for w = 1920 the
                // cycle is 2560, so step 100 of bar 0 gives 400 - 640 = -240.
                const int x = (step * (4 + 2 * i)) % (w + w / 3) - w / 3;
                // While x is negative the bar is drawn from the left edge with its width cut by
                // the overhang: x = -240 gives a 400-pixel bar.
                painter.rectangle(std::max(x, 0), h * i / bars + 4, w / 3 + std::min(x, 0),
                                  h / bars - 8, colours[i]);
            }
            // For h = 1080 the square is 135 pixels; it moves 7 right and 3 down each step,
            // wrapping so it stays inside the screen.
            const int side = h / 8;
            painter.rectangle((step * 7) % (w - side), (step * 3) % (h - side), side, side,
                              0xf0f0f0);
            // RUSAGE_THREAD measures only this painting thread, so recordWithEngine can take it
            // out of the whole process's CPU time.
            rusage usage{};
            getrusage(RUSAGE_THREAD, &usage);
            cpu_ = ::cpuSeconds(usage);
            next += period;
            std::unique_lock lock(mutex_);
            // With the predicate this is true only once stopping_ is set; a timeout gives false
            // and the next frame is painted.
            if (wake_.wait_until(lock, next, [this] { return stopping_; })) {
                break;
            }
        }
    }

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<bool> connected_{true};
    // Written by the painting thread and read by the benchmark thread, hence atomic.
    std::atomic<double> cpu_{0};
};

// What a recorder used and what it wrote.
struct Result {
    bool ok = false;
    std::string why;
    double wallSeconds = 0;
    double cpuSeconds = 0;  // the recorder's own
    double xServerCpuSeconds = 0;
    double peakRssMb = 0;
    double rssBeforeMb = 0;  // the engine's process before it began; 0 for a child
    int frames = 0;
    double recordedSeconds = 0;
    int lagLines = -1;             // the engine's late grabs; -1 when not counted
    int droppedOrDuplicated = -1;  // FFmpeg's own count
    // The engine's own account of its frames (its stop line); -1 when there was none.
    long long captured = -1, encoded = -1, writerFull = -1, failed = -1;
    // Counted from "Swap to file" log lines during the engine's recording.
    int swaps = 0;

    // Both rates are per recorded second and are 0 when the file's length is unknown: 12 CPU s
    // over a 20 s recording gives 0.6.
    double cpuPerSecond() const { return recordedSeconds > 0 ? cpuSeconds / recordedSeconds : 0; }
    double xCpuPerSecond() const {
        return recordedSeconds > 0 ? xServerCpuSeconds / recordedSeconds : 0;
    }
};

// Video frames and the recording's length, as libavformat reads the file.
void readFile(const std::string &path, Result *result) {
    AVFormatContext *input = nullptr;
    // Frames are counted from the video stream's packets, without decoding; the result is ok only
    // when a video stream was found and has at least one packet.
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) {
        result->why = "no readable file";
        return;
    }
    if (avformat_find_stream_info(input, nullptr) >= 0) {
        // Negative when there is no video stream; then no packet's index matches, frames stay 0
        // and the file is reported as having no video.
        const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        AVPacket *packet = av_packet_alloc();
        while (packet && av_read_frame(input, packet) >= 0) {
            result->frames += packet->stream_index == video ? 1 : 0;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        result->recordedSeconds =
            input->duration == AV_NOPTS_VALUE ? 0 : static_cast<double>(input->duration) / 1e6;
        result->ok = video >= 0 && result->frames > 0;
        if (!result->ok) {
            result->why = "no video in the file";
        }
    }
    avformat_close_input(&input);
}

long statusKb(const char *field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // A prefix test; atol skips the spaces after the field name and stops at " kB", so "VmRSS:
        // 204800 kB" gives 204800. A missing field gives 0.
        if (line.rfind(field, 0) == 0) {
            return std::atol(line.c_str() + std::strlen(field));
        }
    }
    return 0;
}

// FFmpeg ends itself after the seconds; the wait allows kBound more. The X server's CPU is read
// around the whole run, startup included.
Result recordWithFFmpeg(const Services &services, int width, int height, double seconds) {
    Result result;
    const std::string path = services.dir() + "/ffmpeg.mov";
    const std::string log = services.dir() + "/ffmpeg.log";
    const double xBefore = services.xServerCpuSeconds();
    const auto start = Clock::now();
    Child child = Child::spawn(ffmpegRecorder(width, height, path, seconds), log);
    rusage usage{};
    const int status = child.wait(seconds + kBound, &usage);
    result.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.xServerCpuSeconds = services.xServerCpuSeconds() - xBefore;
    // On failure ok stays false and no CPU, memory or frame figures are filled in.
    if (status != 0) {
        result.why = "ffmpeg failed; see " + log;
        return result;
    }
    result.cpuSeconds = cpuSeconds(usage);
    result.peakRssMb = static_cast<double>(usage.ru_maxrss) / 1024;
    // The last progress report carries FFmpeg's duplicated and dropped frames, when any.
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int count = 0;
    // The last "dup=" and the last "drop=" in the log are summed: a final report with dup=3 drop=1
    // gives 4.
    for (const char *key : {"dup=", "drop="}) {
        const size_t at = text.rfind(key);
        count += at == std::string::npos ? 0 : std::atoi(text.c_str() + at + std::strlen(key));
    }
    result.droppedOrDuplicated = count;
    readFile(path, &result);
    return result;
}

// The log sink counts late grabs and swaps and keeps the last stop summary; the whole process's
// CPU time is measured, less the pattern thread's.
Result recordWithEngine(const Services &services, bool renderServer, int height, double seconds,
                        const MovingPattern &pattern) {
    Result result;
    const std::string path =
        services.dir() + (renderServer ? "/engine-render.mov" : "/engine-framebuffer.mov");
    std::atomic<int> lag{0};
    std::atomic<int> swaps{0};
    std::mutex summaryMutex;
    std::string summary;
    // Counters are atomic and the summary is kept under a mutex, so the sink can be called from
    // any thread; only the last summary line is kept.
    const LogSink previousSink = setLogSink([&](const std::string &line) {
        if (line == "Video capture lag!!!") {
            ++lag;
        } else if (line.rfind("Swap to file ", 0) == 0) {
            ++swaps;
        } else if (line.rfind("TDRecorderWorker: video ", 0) == 0) {
            std::lock_guard lock(summaryMutex);
            summary = line;
        }
    });
    const int previousLevel = av_log_get_level();
    // Quietens libav below errors while recording; the previous level is put back once the
    // measures are taken.
    av_log_set_level(AV_LOG_ERROR);
    // Chooses the capture path for this recording; the benchmark puts back the value it read first
    // once all recordings are done.
    TDRecorder::toggleJailbreakTweak(renderServer);

    // The high-water mark starts again from what the process holds now.
    std::ofstream("/proc/self/clear_refs") << "5";
    // Resident memory before starting, so printRow can show how much the recording added to the
    // peak.
    result.rssBeforeMb = static_cast<double>(statusKb("VmRSS:")) / 1024;
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    // Snapshot of the pattern thread's CPU, taken out of the process's CPU at the end.
    const double patternBefore = pattern.cpuSeconds();
    const double xBefore = services.xServerCpuSeconds();
    const auto start = Clock::now();

    // Set by callbacks on the main loop; each wait on them is bounded by kBound.
    bool prepared = false;
    bool failed = false;
    bool completed = false;
    auto config = TDRecorderConfigure::defaultConfigureForRecordScreenVoiceWithOutputUrl(
        Url::fileURLWithPath(path));
    config->setResolution(height);
    config->setFps(kFps);
    config->setVideoBitrate(kBitRate);
    auto recorder = TDRecorder::initWithConfigure(
        config, [&failed](std::shared_ptr<TDRecorder>, ErrorPtr) { failed = true; });
    if (recorder) {
        recorder->prepareWithSuccessfulBlock(
            [&prepared](std::shared_ptr<TDRecorder>) { prepared = true; });
        MainLoop::runUntil([&] { return prepared || failed; }, kBound);
        // When prepare fails or start refuses, nothing is recorded, but stop is still asked for so
        // the recorder is torn down.
        if (prepared && recorder->start()) {
            // The recording's length is what is measured.
            MainLoop::runUntil([] { return false; }, seconds);
        }
        recorder->stopWithCompleteBlock(
            [&completed](std::shared_ptr<TDRecorder>) { completed = true; });
        MainLoop::runUntil([&] { return completed; }, kBound);
        recorder.reset();
        // The reset and drain come before the end time and usage are read, so teardown counts
        // toward this recording.
        MainLoop::drain();
    }

    result.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // Process CPU less the pattern thread's share: 30 s in all with 2 s painting gives 28 s.
    result.cpuSeconds =
        cpuSeconds(after) - cpuSeconds(before) - (pattern.cpuSeconds() - patternBefore);
    result.xServerCpuSeconds = services.xServerCpuSeconds() - xBefore;
    // VmHWM counts only from the clear_refs write above, so this is the peak during this
    // recording.
    result.peakRssMb = static_cast<double>(statusKb("VmHWM:")) / 1024;
    result.lagLines = lag;
    result.swaps = swaps;
    av_log_set_level(previousLevel);
    setLogSink(previousSink);
    {
        std::lock_guard lock(summaryMutex);
        long long audio = 0, audioFailed = 0;
        // sscanf returns how many fields it filled; anything short of six, including an empty
        // summary, resets all four counts to -1, because a partial match may have filled only some
        // of them.
        if (std::sscanf(summary.c_str(),
                        "TDRecorderWorker: video %lld captured, %lld encoded, %lld dropped (writer "
                        "full), %lld failed; audio %lld encoded, %lld failed",
                        &result.captured, &result.encoded, &result.writerFull, &result.failed,
                        &audio, &audioFailed) != 6) {
            result.captured = result.encoded = result.writerFull = result.failed = -1;
        }
    }
    // The first false flag picks the reason; the file is not read, so ok stays false.
    if (!prepared || failed || !completed) {
        result.why = !prepared ? "prepare failed"
                     : failed  ? "error during the recording"
                               : "stop did not complete";
        return result;
    }
    readFile(path, &result);
    return result;
}

void printRow(const char *name, const Result &r, double expectedFrames) {
    // The lag column shows the engine's late grabs, else FFmpeg's dup+drop, else "-"; "(+N)"
    // appears only for the engine, whose memory before is above 0.
    if (!r.ok) {
        std::printf("  %-22s failed: %s\n", name, r.why.c_str());
        return;
    }
    char lag[32] = "-";
    if (r.lagLines >= 0) {
        std::snprintf(lag, sizeof lag, "%d late grabs", r.lagLines);
    } else if (r.droppedOrDuplicated >= 0) {
        std::snprintf(lag, sizeof lag, "%d dup+drop", r.droppedOrDuplicated);
    }
    std::printf(
        "  %-22s cpu %.3f s/s  X server %.3f s/s  peak %.0f MB%s  frames %d/%.0f (%.3f)  "
        "%.2f s recorded in %.2f s  %s\n",
        name, r.cpuPerSecond(), r.xCpuPerSecond(), r.peakRssMb,
        r.rssBeforeMb > 0
            ? (" (+" + std::to_string(static_cast<int>(r.peakRssMb - r.rssBeforeMb)) + ")").c_str()
            : "",
        r.frames, expectedFrames, r.frames / expectedFrames, r.recordedSeconds, r.wallSeconds, lag);
    // A second line only when the engine's summary was parsed; for example, 600 grabbed over 20 s
    // reads as 30 a second.
    if (r.captured >= 0) {
        std::printf(
            "  %-22s frames: %lld grabbed (%.3f a second recorded), %lld encoded, %lld dropped "
            "(writer busy), %lld failed, %d in the file; %d capture-file swaps\n",
            "", r.captured, r.recordedSeconds > 0 ? r.captured / r.recordedSeconds : 0, r.encoded,
            r.writerFull, r.failed, r.frames, r.swaps);
    }
}

double ratio(double a, double b) {
    // 0 when the baseline is not positive, so comparisons against a missing or failed FFmpeg run
    // read 0.
    return b > 0 ? a / b : 0;
}

void BM_ScreenRecordingAgainstFFmpeg(benchmark::State &state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const double seconds = recordingSeconds();
    Services services(width, height);
    if (!services.ok()) {
        state.SkipWithError(services.why().c_str());
        return;
    }
    // Started before any recording, so the screen is moving for each of them.
    MovingPattern pattern;
    if (!pattern.connected()) {
        state.SkipWithError("the pattern's X client did not connect");
        return;
    }
    // Kept so the capture-path setting can be put back after the recordings.
    const bool tweak = TDScreen::useJailbreakTweak();
    Result ffmpeg;
    Result framebuffer;
    Result render;
    const bool withFFmpeg = ffmpegWanted();
    // The recorders run one after another on the same display and sound server; only the last
    // iteration's results are reported.
    for (auto _ : state) {
        if (withFFmpeg) {
            ffmpeg = recordWithFFmpeg(services, width, height, seconds);
        }
        if (pathWanted(false)) {
            framebuffer = recordWithEngine(services, false, height, seconds, pattern);
        }
        if (pathWanted(true)) {
            render = recordWithEngine(services, true, height, seconds, pattern);
        }
        // Only the engine recordings' wall time is reported; a path that was left out keeps 0 and
        // loses to the other in max.
        state.SetIterationTime(std::max(framebuffer.wallSeconds, render.wallSeconds));
    }
    TDRecorder::toggleJailbreakTweak(tweak);
    pattern.stop();

    // 20 s at 30 frames a second gives 600 expected frames.
    const double expected = seconds * kFps;
    std::printf("\n%dx%d, %.0f s each, %.0f frames expected:\n", width, height, seconds, expected);
    if (withFFmpeg) {
        printRow("ffmpeg x11grab", ffmpeg, expected);
    }
    if (pathWanted(false)) {
        printRow("engine framebuffer", framebuffer, expected);
    }
    if (pathWanted(true)) {
        printRow("engine render server", render, expected);
    }
    // Comparisons are printed only when FFmpeg's recording worked, and only for the engine paths
    // whose own recording worked.
    if (ffmpeg.ok) {
        for (const auto &[name, r] : {std::pair{"engine framebuffer", &framebuffer},
                                      std::pair{"engine render server", &render}}) {
            if (r->ok) {
                std::printf(
                    "  %-22s vs ffmpeg: cpu x%.2f  cpu+X x%.2f  peak memory x%.2f  frames "
                    "x%.3f\n",
                    name, ratio(r->cpuPerSecond(), ffmpeg.cpuPerSecond()),
                    ratio(r->cpuPerSecond() + r->xCpuPerSecond(),
                          ffmpeg.cpuPerSecond() + ffmpeg.xCpuPerSecond()),
                    ratio(r->peakRssMb, ffmpeg.peakRssMb),
                    ratio(static_cast<double>(r->frames), ffmpeg.frames));
            }
        }
    }
    std::printf("\n");
    std::fflush(stdout);

    // Only a recording that was asked for and failed skips the benchmark.
    if ((withFFmpeg && !ffmpeg.ok) || (pathWanted(false) && !framebuffer.ok) ||
        (pathWanted(true) && !render.ok)) {
        state.SkipWithError("a recording failed; see the lines above");
        return;
    }
    // With FFmpeg left out its Result stays default, so its CPU rate is 0 and both ratios read 0.
    state.counters["fb_cpu_ratio"] = ratio(framebuffer.cpuPerSecond(), ffmpeg.cpuPerSecond());
    state.counters["render_cpu_ratio"] = ratio(render.cpuPerSecond(), ffmpeg.cpuPerSecond());
    state.counters["fb_frames"] = framebuffer.frames / expected;
    state.counters["render_frames"] = render.frames / expected;
    state.counters["ffmpeg_frames"] = ffmpeg.frames / expected;
    // max with 0 keeps a -1 (not counted, or that path left out) from lowering the sums.
    state.counters["lag_lines"] = std::max(framebuffer.lagLines, 0) + std::max(render.lagLines, 0);
    state.counters["writer_busy_drops"] = static_cast<double>(
        std::max(framebuffer.writerFull, 0LL) + std::max(render.writerFull, 0LL));
}
// Each Args gives width and height; a single iteration, timed by SetIterationTime.
BENCHMARK(BM_ScreenRecordingAgainstFFmpeg)
    ->Args({1920, 1080})
    ->Args({1280, 720})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
