// The asset parser making the metadata and a 240x240 thumbnail of each of the short recordings,
// as the recordings list asks for them. Compare with BM_FFprobePerFile, which spawns ffprobe once
// per file for the same recordings.

#include <benchmark/benchmark.h>

#include <QSizeF>
#include <QString>
#include <QUrl>

#include "bench/BenchRecordings.h"
#include "bench/QuietOutput.h"
#include "media/VAssetParserMgr.h"

namespace {

void BM_AssetParserMetadataAndThumbnail(benchmark::State &state) {
    const auto &files = bench_support::recordings();
    if (files.empty()) {
        state.SkipWithError("the recordings could not be made");
        return;
    }
    const auto parser = VAssetParserMgr::def();
    int64_t thumbnails = 0;
    for (auto _ : state) {
        bench_support::QuietOutput quiet;
        for (const std::string &file : files) {
            const QString identifier = QUrl::fromLocalFile(QString::fromStdString(file)).toString();
            const auto metadata = parser->parseMetaDataByIdentifier(identifier);
            if (metadata->duration() <= 0) {
                state.SkipWithError("a recording was not read");
                return;
            }
            thumbnails +=
                parser->parseThumbnailWithSize(QSizeF(240, 240), identifier).isNull() ? 0 : 1;
        }
    }
    state.counters["files/s"] = benchmark::Counter(
        static_cast<double>(files.size()) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["thumbnails"] = static_cast<double>(thumbnails) / state.iterations();
}
BENCHMARK(BM_AssetParserMetadataAndThumbnail)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
