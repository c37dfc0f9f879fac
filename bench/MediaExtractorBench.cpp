// The media extractor describing 1,000 short recordings and decoding one thumbnail of each, as
// the asset parser asks for them, against FFmpeg's ffprobe describing the same files, spawned
// once per file. The recordings are two seconds of 320x240 H.264 and AAC (FFmpeg's command line
// makes ten different ones; the rest are copies under other names).
//
// PIVORA_BENCH_RECORDINGS sets how many recordings (default 1000).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchProcess.h"
#include "media/MEExtractor.h"
#include "platform/foundation/Log.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

int recordingCount() {
    const char *text = std::getenv("PIVORA_BENCH_RECORDINGS");
    const int count = text != nullptr ? std::atoi(text) : 0;
    return count > 0 ? count : 1000;
}

// The recordings, made on first use; empty when they could not be made.
const std::vector<std::string> &recordings() {
    static testing_support::TempFolder folder("pivora-extractor-bench");
    static const std::vector<std::string> files = [] {
        std::vector<std::string> made;
        if (folder.path().empty()) {
            return made;
        }
        constexpr int kDistinct = 10;
        for (int i = 0; i < kDistinct; ++i) {
            const std::string file = folder.path("source" + std::to_string(i) + ".mp4");
            const std::string pattern =
                "testsrc2=size=320x240:rate=30:duration=2,hue=h=" + std::to_string(i * 30);
            if (!bench_support::runProgram({"ffmpeg",
                                            "-nostdin",
                                            "-hide_banner",
                                            "-loglevel",
                                            "error",
                                            "-y",
                                            "-f",
                                            "lavfi",
                                            "-i",
                                            pattern,
                                            "-f",
                                            "lavfi",
                                            "-i",
                                            "sine=frequency=440:sample_rate=44100:duration=2",
                                            "-c:v",
                                            "libx264",
                                            "-preset",
                                            "ultrafast",
                                            "-g",
                                            "30",
                                            "-c:a",
                                            "aac",
                                            "-b:a",
                                            "96k",
                                            "-metadata",
                                            "title=Recording " + std::to_string(i),
                                            file})) {
                return std::vector<std::string>();
            }
        }
        std::error_code error;
        for (int i = 0; i < recordingCount() && !error; ++i) {
            const std::string file = folder.path("recording" + std::to_string(i) + ".mp4");
            fs::copy_file(folder.path("source" + std::to_string(i % kDistinct) + ".mp4"), file,
                          error);
            made.push_back(file);
        }
        return error ? std::vector<std::string>() : made;
    }();
    return files;
}

// Standard output, where the extractor logs each step, goes to /dev/null while this lives, and
// so do the extractor's log lines.
class QuietOutput {
public:
    QuietOutput() : sink_(setLogSink([](const std::string &) {})) {
        fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
    ~QuietOutput() {
        setLogSink(sink_);
        fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }

private:
    LogSink sink_;
    int saved_ = -1;
};

void BM_ExtractorDescriptionAndThumbnail(benchmark::State &state) {
    const auto &files = recordings();
    if (files.empty()) {
        state.SkipWithError("the recordings could not be made");
        return;
    }
    int64_t thumbnails = 0;
    for (auto _ : state) {
        QuietOutput quiet;
        for (const std::string &file : files) {
            const auto extractor =
                MEExtractor::initWithURL(QUrl::fromLocalFile(QString::fromStdString(file)));
            if (!extractor) {
                state.SkipWithError("a recording did not open");
                return;
            }
            const auto container = extractor->firstDecrpMetas();
            benchmark::DoNotOptimize(container->value("title"));
            benchmark::DoNotOptimize(container->value("duration"));
            benchmark::DoNotOptimize(container->value("bit_rate"));
            benchmark::DoNotOptimize(extractor->videoMetas());
            benchmark::DoNotOptimize(extractor->audioMetas());
            thumbnails += extractor->extractImageAtTime(-1.0).isNull() ? 0 : 1;
        }
    }
    state.counters["files/s"] = benchmark::Counter(
        static_cast<double>(files.size()) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["thumbnails"] = static_cast<double>(thumbnails) / state.iterations();
}
BENCHMARK(BM_ExtractorDescriptionAndThumbnail)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_FFprobePerFile(benchmark::State &state) {
    const auto &files = recordings();
    if (files.empty()) {
        state.SkipWithError("the recordings could not be made");
        return;
    }
    for (auto _ : state) {
        for (const std::string &file : files) {
            if (!bench_support::runProgram({"ffprobe", "-v", "error", "-show_format",
                                            "-show_streams", "-of", "json", file})) {
                state.SkipWithError("ffprobe failed");
                return;
            }
        }
    }
    state.counters["files/s"] = benchmark::Counter(
        static_cast<double>(files.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FFprobePerFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
