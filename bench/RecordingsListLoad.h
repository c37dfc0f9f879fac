#pragma once

// What the recordings list does with a folder: list its recordings as assets, then load each
// one's facts and a 240 x 240 thumbnail, and wait on the main loop until every load has called
// back.

#include <QDir>
#include <QFileInfo>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

#include "media/VAsset.h"
#include "platform/dispatch/Dispatch.h"

namespace bench_support {

struct LoadedList {
    std::vector<std::shared_ptr<VAsset>> assets;
    int withFacts = 0;      // assets whose metadata has a duration
    int withThumbnail = 0;  // assets with a thumbnail
    int fromCache = 0;      // metadata loads answered by the cache, on the calling thread
    bool finished = false;  // every load called back in time
};

inline std::vector<std::shared_ptr<VAsset>> listRecordings(const QString &folder) {
    std::vector<std::shared_ptr<VAsset>> assets;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files, QDir::Time);
    for (const QFileInfo &entry : entries) {
        assets.push_back(
            VAsset::assetWithId(QUrl::fromLocalFile(entry.absoluteFilePath()).toString(),
                                entry.lastModified(), VAsset::kTypeAny));
    }
    return assets;
}

inline LoadedList loadRecordingsList(const QString &folder) {
    LoadedList list;
    list.assets = listRecordings(folder);
    size_t pending = list.assets.size() * 2;
    for (const auto &asset : list.assets) {
        asset->parseMetadataComplete([&pending] { --pending; });
        if (asset->metadata()) {
            ++list.fromCache;
        }
        asset->parseThumbnailWithSize(QSizeF(240, 240), [&pending] { --pending; });
    }
    list.finished = MainLoop::runUntil([&pending] { return pending == 0; }, 600);
    for (const auto &asset : list.assets) {
        const auto metadata = asset->metadata();
        list.withFacts += metadata && metadata->duration() > 0 ? 1 : 0;
        list.withThumbnail += asset->thumbnail().isNull() ? 0 : 1;
    }
    return list;
}

}  // namespace bench_support
