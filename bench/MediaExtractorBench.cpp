// The media extractor describing 1,000 short recordings and decoding one thumbnail of each, as
// the asset parser asks for them, against FFmpeg's ffprobe describing the same files, spawned
// once per file (the recordings of BenchRecordings.h).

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
#include "bench/BenchRecordings.h"
#include "media/MEExtractor.h"
#include "platform/foundation/Log.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

using bench_support::QuietOutput;
using bench_support::recordings;

// Each pass opens every recording, reads three container values and the video and audio metas, and
// extracts one image; DoNotOptimize keeps those reads from being dropped.
void BM_ExtractorDescriptionAndThumbnail(benchmark::State &state) {
    const auto &files = recordings();
    if (files.empty()) {
        state.SkipWithError("the recordings could not be made");
        return;
    }
    int64_t thumbnails = 0;
    for (auto _ : state) {
        // Scoped to one pass, so standard output and the log sink stay silenced across the whole
        // loop over the files and come back before the next iteration.
        QuietOutput quiet;
        for (const std::string &file : files) {
            const auto extractor =
                MEExtractor::initWithURL(QUrl::fromLocalFile(QString::fromStdString(file)));
            // One recording that fails to open ends the benchmark, and no counters are set.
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
            // Counts the images that are not null over all passes: with 1,000 recordings all
            // decoding and 3 iterations it reaches 3,000, which the counter below divides back to
            // 1,000.
            thumbnails += extractor->extractImageAtTime(-1.0).isNull() ? 0 : 1;
        }
    }
    // kIsRate divides by the elapsed time, so 3,000 files in 6 s of real time reads as 500
    // files/s.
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
// One pass only, timed in real time, because each file's work is done by a child process whose CPU
// time this thread's clock would not include.
BENCHMARK(BM_FFprobePerFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
