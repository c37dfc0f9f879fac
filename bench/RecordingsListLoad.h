#pragma once

// What the recordings list does with a folder: list its recordings with the folder browser,
// then load each one's facts and a 240 x 240 thumbnail, and wait on the main loop until every
// load has called back.

#include <QSizeF>
#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

#include "media/VAsset.h"
#include "media/VAssetBrowseriTunesSharing.h"
#include "platform/dispatch/Dispatch.h"

namespace bench_support {

struct LoadedList {
    std::vector<std::shared_ptr<VAsset>> assets;
    int withFacts = 0;      // assets whose metadata has a duration
    int withThumbnail = 0;  // of the assets whose thumbnails were drawn, those with one
    int fromCache = 0;      // metadata loads answered by the cache, on the calling thread
    bool finished = false;  // every load called back in time
};

// The folder's recordings, newest first, through the folder browser; empty when the browse
// does not answer.
inline std::vector<std::shared_ptr<VAsset>> listRecordings(const QString &folder) {
    std::vector<std::shared_ptr<VAsset>> assets;
    bool done = false;
    VAssetBrowseriTunesSharing::browseWithUserInfo(
        {{VBrowsePathKey, folder}},
        [&](const VAssetBrowser::AssetList &list) {
            assets.assign(list.begin(), list.end());
            done = true;
        },
        nullptr, [&](const ErrorPtr &) { done = true; });
    MainLoop::runUntil([&done] { return done; }, 600);
    return assets;
}

// Thumbnails read from the cache decode when drawn: `drawnRows` assets from the top of the list
// have theirs drawn, as a window would show them.
inline LoadedList loadRecordingsList(const QString &folder, size_t drawnRows) {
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
    for (size_t row = 0; row < list.assets.size(); ++row) {
        const auto metadata = list.assets[row]->metadata();
        list.withFacts += metadata && metadata->duration() > 0 ? 1 : 0;
        if (row < drawnRows) {
            list.withThumbnail += list.assets[row]->thumbnail().isNull() ? 0 : 1;
        }
    }
    return list;
}

}  // namespace bench_support
