/*
 * Lists the music library by walking all its items. The type mask becomes a media-type bit mask,
 * and an item is kept only when it has a persistent id, a valid asset URL and a matching media
 * type. Change following adds a did-change observer and turns on the library's change
 * notifications; the destructor undoes both.
 */
#include "media/VAssetBrowseriPodLib.h"

#include "platform/qt/library/MusicLibrary.h"

std::shared_ptr<VAssetBrowseriPodLib> VAssetBrowseriPodLib::browseWithUserInfo(
    const QVariantMap &options, ListBlock complete, ListBlock change, FailureBlock failure) {
    return startBrowse<VAssetBrowseriPodLib>(options, std::move(complete), std::move(change),
                                             std::move(failure));
}

VAssetBrowseriPodLib::~VAssetBrowseriPodLib() {
    // Only a browser that started observing ends notification generation, so each begin is paired
    // with one end.
    if (changeToken_ != 0) {
        MusicLibrary::removeDidChangeObserver(changeToken_);
        MusicLibrary::endGeneratingLibraryChangeNotifications();
    }
}

VAssetBrowser::AssetList VAssetBrowseriPodLib::getBrowseArrayHasError(ErrorPtr *error) {
    const qint64 mask = type();
    std::uint32_t mediaTypes = 0;
    if (mask & VAsset::kTypeVideo) {
        // Example: mask 3 gives 0xFFFF, mask 1 gives 0xFF00, and mask 0 gives 0, which lists
        // nothing.
        mediaTypes |= 0xFF00;  // every video kind
    }
    if (mask & VAsset::kTypeAudio) {
        mediaTypes |= 0xFF;  // every audio kind
    }
    return doBrowseiPodLib(mediaTypes, error);
}

VAssetBrowser::AssetList VAssetBrowseriPodLib::doBrowseiPodLib(std::uint32_t mediaTypes,
                                                               ErrorPtr *) {
    AssetList list;
    // One walk of the library gives each item as a lookup by its persistent id would.
    for (const auto &item : MusicLibrary::allItems()) {
        // Items with id 0 or without a valid asset URL are skipped, as are items that share no bit
        // with the mask.
        if (item->persistentID() != 0 && item->assetURL().isValid() &&
            (item->mediaType() & mediaTypes) != 0) {
            list.append(VAsset::assetWithId(QString::number(item->persistentID()),
                                            item->lastPlayedDate(), type()));
        }
    }
    return sortItems(list, false);
}

void VAssetBrowseriPodLib::setupAssetChangeNotification() {
    // Each browser adds at most one observer and begins generation only once.
    if (changeToken_ != 0) {
        return;
    }
    std::weak_ptr<VAssetBrowser> weak = weak_from_this();
    changeToken_ = MusicLibrary::addDidChangeObserver([weak] {
        if (const auto browser = weak.lock()) {
            browser->dealWithAssetChangeNotification();
        }
    });
    // Generation begins after the observer is added, so the first notification already finds it.
    MusicLibrary::beginGeneratingLibraryChangeNotifications();
}
