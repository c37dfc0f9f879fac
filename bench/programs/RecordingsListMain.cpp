// A new process that lists a folder of recordings with their facts and thumbnails from the
// cache folder that an earlier process filled: the warm start of the recordings list.
//
// Usage: pivora-bench-recordings-list FOLDER CACHE_FOLDER [DRAWN_ROWS]. The thumbnails of the
// first DRAWN_ROWS rows (12, a window's worth, by default) are drawn. Exits with 0 when every
// recording had its facts, every drawn row its thumbnail, and every metadata load was answered
// by the cache.

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "bench/RecordingsListLoad.h"
#include "platform/qt/library/ObjectCache.h"

int main(int argc, char **argv) {
    if (argc != 3 && argc != 4) {
        return 2;
    }
    const size_t drawnRows = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 12;
    ObjectCache::setCurrent(std::make_shared<ObjectCache>(QString::fromLocal8Bit(argv[2])));
    const bench_support::LoadedList list =
        bench_support::loadRecordingsList(QString::fromLocal8Bit(argv[1]), drawnRows);
    const int count = static_cast<int>(list.assets.size());
    const bool complete = list.finished && count > 0 && list.withFacts == count &&
                          list.withThumbnail == std::min(count, static_cast<int>(drawnRows)) &&
                          list.fromCache == count;
    return complete ? 0 : 1;
}
