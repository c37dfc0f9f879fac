// A new process that lists a folder of recordings with their facts and thumbnails from the
// cache folder that an earlier process filled: the warm start of the recordings list.
//
// Usage: pivora-bench-recordings-list FOLDER CACHE_FOLDER. Exits with 0 when every recording
// had its facts and thumbnail, and every metadata load was answered by the cache.

#include <memory>

#include "bench/RecordingsListLoad.h"
#include "platform/qt/ObjectCache.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        return 2;
    }
    ObjectCache::setCurrent(std::make_shared<ObjectCache>(QString::fromLocal8Bit(argv[2])));
    const bench_support::LoadedList list =
        bench_support::loadRecordingsList(QString::fromLocal8Bit(argv[1]));
    const int count = static_cast<int>(list.assets.size());
    const bool complete = list.finished && count > 0 && list.withFacts == count &&
                          list.withThumbnail == count && list.fromCache == count;
    return complete ? 0 : 1;
}
