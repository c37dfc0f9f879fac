// A passthrough export of a long 1080p movie (H.264 and AAC, made once by FFmpeg's command line
// with libx264 ultrafast) by the media layer's export session, against FFmpeg's command line
// copying the same streams ("-c copy") into a QuickTime movie. Reports both times, the ratio,
// and the movie's bytes per second of export.
//
// PIVORA_BENCH_EXPORT_SECONDS sets the movie's length (default 600).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/BenchProcess.h"
#include "platform/foundation/TemporaryDirectory.h"
#include "platform/media/AssetExportSession.h"
#include "platform/media/MediaAsset.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int movieSeconds() {
    const char *text = std::getenv("PIVORA_BENCH_EXPORT_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 600;
}

// Runs FFmpeg's command line with the arguments; true when it exits with 0.
bool runFFmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
    return bench_support::runProgram(std::move(args));
}

// The source movie, made on first use; "" when it could not be made.
const std::string &sourceMovie() {
    static const std::string path = [] {
        const std::string folder = temporaryDirectory();
        if (folder.empty()) {
            return std::string();
        }
        const std::string movie = folder + "/export-source.mov";
        const std::string length = std::to_string(movieSeconds());
        const bool made =
            runFFmpeg({"-f",      "lavfi",     "-i",   "testsrc2=size=1920x1080:rate=30",
                       "-f",      "lavfi",     "-i",   "sine=frequency=440:sample_rate=44100",
                       "-t",      length,      "-c:v", "libx264",
                       "-preset", "ultrafast", "-g",   "60",
                       "-c:a",    "aac",       "-b:a", "128k",
                       movie});
        return made ? movie : std::string();
    }();
    return path;
}

// Seconds the export session takes; negative on failure.
double exportWithSession(const std::string &source, const std::string &target) {
    const auto start = Clock::now();
    const auto asset = URLAsset::URLAssetWithPath(source);
    const auto session =
        AssetExportSession::exportSessionWithAsset(asset, AVAssetExportPresetPassthrough);
    if (!session) {
        return -1;
    }
    session->setOutputPath(target);
    session->setOutputFileType(kFileTypeQuickTimeMovie);
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    session->exportAsynchronouslyWithCompletionHandler([&]() {
        std::lock_guard lock(mutex);
        done = true;
        ended.notify_all();
    });
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return done; });
    if (session->status() != AssetExportSessionStatus::Completed) {
        return -1;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double exportWithCommandLine(const std::string &source, const std::string &target) {
    const auto start = Clock::now();
    if (!runFFmpeg({"-i", source, "-map", "0", "-c", "copy", "-f", "mov", target})) {
        return -1;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_PassthroughExportVsFFmpegCopy(benchmark::State &state) {
    const std::string &source = sourceMovie();
    if (source.empty()) {
        state.SkipWithError("cannot make the source movie with ffmpeg");
        return;
    }
    const std::string target = fs::path(source).parent_path() / "export-target.mov";
    double sessionTotal = 0;
    double ffmpegTotal = 0;
    for (auto _ : state) {
        const double session = exportWithSession(source, target);
        fs::remove(target);
        const double ffmpeg = exportWithCommandLine(source, target);
        fs::remove(target);
        if (session < 0 || ffmpeg < 0) {
            state.SkipWithError(session < 0 ? "the export session failed" : "ffmpeg failed");
            return;
        }
        state.SetIterationTime(session);
        sessionTotal += session;
        ffmpegTotal += ffmpeg;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["session_s"] = sessionTotal / iterations;
    state.counters["ffmpeg_s"] = ffmpegTotal / iterations;
    state.counters["vs_ffmpeg"] = ffmpegTotal / sessionTotal;
    state.counters["MB_per_s"] =
        static_cast<double>(fs::file_size(source)) * iterations / sessionTotal / 1e6;
    fs::remove(source);
}

}  // namespace

BENCHMARK(BM_PassthroughExportVsFFmpegCopy)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kSecond);
