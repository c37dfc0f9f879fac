// The media library listing 1,000 short recordings (bench/BenchRecordings.h) with each one's
// facts and a 240 x 240 thumbnail, as the recordings list asks for them: from a cold cache, in
// this process, with every thumbnail made and drawn; and from a warm cache, in a new process
// each time (programs/), with a window's worth of thumbnails drawn (the rest stay encoded until
// drawn). The baseline is BM_FFprobePerFile, ffprobe spawned once per file on the same files,
// which only describes them.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QString>

#include <climits>
#include <memory>
#include <string>

#include "bench/BenchProcess.h"
#include "bench/BenchRecordings.h"
#include "bench/QuietOutput.h"
#include "bench/RecordingsListLoad.h"
#include "platform/qt/library/ObjectCache.h"
#include "tests/support/TempFolder.h"

namespace {

void reportList(benchmark::State &state, const bench_support::LoadedList &list) {
    state.counters["recordings"] = static_cast<double>(list.assets.size());
    state.counters["with facts"] = list.withFacts;
    state.counters["with thumbnail"] = list.withThumbnail;
}

void BM_RecordingsListColdCache(benchmark::State &state) {
    const std::string &folder = bench_support::recordingsFolder();
    if (folder.empty()) {
        state.SkipWithError("the recordings could not be made");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto cacheFolder = std::make_unique<testing_support::TempFolder>("pivora-bench-cache");
        ObjectCache::setCurrent(
            std::make_shared<ObjectCache>(QString::fromStdString(cacheFolder->path("objects"))));
        state.ResumeTiming();
        bench_support::LoadedList list;
        {
            bench_support::QuietOutput quiet;
            list = bench_support::loadRecordingsList(QString::fromStdString(folder),
                                                     bench_support::recordingCount());
        }
        state.PauseTiming();
        reportList(state, list);
        if (!list.finished) {
            state.SkipWithError("the loads did not all call back");
        }
        ObjectCache::setCurrent(nullptr);
        cacheFolder.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RecordingsListColdCache)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

std::string listProgram() {
    char self[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    const std::string path = length > 0 ? std::string(self, static_cast<size_t>(length)) : "";
    return path.substr(0, path.rfind('/') + 1) + "pivora-bench-recordings-list";
}

void BM_RecordingsListWarmCacheNewProcess(benchmark::State &state) {
    const std::string &folder = bench_support::recordingsFolder();
    if (folder.empty()) {
        state.SkipWithError("the recordings could not be made");
        return;
    }
    testing_support::TempFolder cacheFolder("pivora-bench-cache");
    const std::string objects = cacheFolder.path("objects");
    {
        bench_support::QuietOutput quiet;
        ObjectCache::setCurrent(std::make_shared<ObjectCache>(QString::fromStdString(objects)));
        const auto list = bench_support::loadRecordingsList(QString::fromStdString(folder),
                                                            bench_support::recordingCount());
        ObjectCache::setCurrent(nullptr);
        if (!list.finished) {
            state.SkipWithError("the cache could not be filled");
            return;
        }
    }
    const std::string program = listProgram();
    // Once untimed with every thumbnail drawn, to know they are all there.
    if (!bench_support::runProgram({program, folder, objects, "1000000"})) {
        state.SkipWithError("the new process did not find every recording in the cache");
        return;
    }
    for (auto _ : state) {
        if (!bench_support::runProgram({program, folder, objects})) {
            state.SkipWithError("the new process did not list every recording from the cache");
            return;
        }
    }
}
BENCHMARK(BM_RecordingsListWarmCacheNewProcess)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace
