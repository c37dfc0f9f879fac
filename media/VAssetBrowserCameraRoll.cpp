/*
 * Lists the photo library by enumerating each group and its assets on the library's callbacks,
 * while the calling thread blocks until the end of the groups, a failure or the timeout. The
 * gathered results live in a shared Enumeration, so callbacks that arrive after a timeout find
 * done set and return without touching anything else. Change following registers an observer on
 * the library that holds the browser weakly; the destructor removes it.
 */
#include "media/VAssetBrowserCameraRoll.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>

#include "platform/foundation/ErrorKeys.h"

namespace {

// Process-wide, in milliseconds, and atomic, so any thread may change the timeout while browses
// read it.
std::atomic<std::chrono::milliseconds::rep> g_timeoutMs{60000};

// What one enumeration gathers; shared with the library's callbacks, which may come after the
// browse gave up waiting.
struct Enumeration {
    std::mutex mutex;  // guards every field
    std::condition_variable ended;
    // Set once: by the end of the groups, by a failure or by the timeout. After that, every
    // callback returns at once.
    bool done = false;
    ErrorPtr error;
    VAssetBrowser::AssetList list;
};

}  // namespace

std::shared_ptr<VAssetBrowserCameraRoll> VAssetBrowserCameraRoll::browseWithUserInfo(
    const QVariantMap &options, ListBlock complete, ListBlock change, FailureBlock failure) {
    return startBrowse<VAssetBrowserCameraRoll>(options, std::move(complete), std::move(change),
                                                std::move(failure));
}

std::chrono::milliseconds VAssetBrowserCameraRoll::enumerationTimeout() {
    return std::chrono::milliseconds(g_timeoutMs.load());
}

void VAssetBrowserCameraRoll::setEnumerationTimeout(std::chrono::milliseconds timeout) {
    g_timeoutMs.store(timeout.count());
}

VAssetBrowserCameraRoll::VAssetBrowserCameraRoll() : assetsLib_(PhotoLibrary::shared()) {}

VAssetBrowserCameraRoll::~VAssetBrowserCameraRoll() {
    // A token of 0 means that no observer was ever registered.
    if (changeToken_ != 0 && assetsLib_) {
        assetsLib_->removeChangeObserver(changeToken_);
    }
}

VAssetBrowser::AssetList VAssetBrowserCameraRoll::getBrowseArrayHasError(ErrorPtr *error) {
    return doBrowseCameraRoll(PhotoLibraryAssetsFilter::AllAssets, error);
}

VAssetBrowser::AssetList VAssetBrowserCameraRoll::doBrowseCameraRoll(
    PhotoLibraryAssetsFilter filter, ErrorPtr *error) {
    // Without a library the list is empty and the error slot is left untouched.
    if (!assetsLib_) {
        return {};
    }
    // The mask is read once, before the callbacks, so a concurrent setType cannot change it
    // partway through the listing.
    const qint64 mask = type();
    // Each callback holds a shared_ptr to the state, so the state outlives this call if the
    // library answers late.
    auto state = std::make_shared<Enumeration>();
    assetsLib_->enumerateGroupsWithTypes(
        PhotoLibrary::kGroupAll,
        [state, filter, mask](const std::shared_ptr<PhotoLibraryGroup> &group) {
            // The lock stays held while a whole group is enumerated, so the waiting thread can
            // only resume between groups.
            std::lock_guard lock(state->mutex);
            if (state->done) {
                return;
            }
            // A null group marks the end of the enumeration.
            if (!group) {
                state->done = true;
                state->ended.notify_all();
                return;
            }
            group->setAssetsFilter(filter);
            group->enumerateAssets([&state, mask](const PhotoLibraryAssetInfo &asset) {
                // Videos need bit 1 and items of unknown kind need bit 2; photos never pass.
                // Example: mask 1 keeps videos only, while mask 3 or 255 keeps both.
                const bool wanted = (asset.type == PhotoLibraryAssetInfo::Type::Video &&
                                     (mask & VAsset::kTypeVideo) != 0) ||
                                    (asset.type == PhotoLibraryAssetInfo::Type::Unknown &&
                                     (mask & VAsset::kTypeAudio) != 0);
                // An item without a URL for its default representation type is skipped.
                const auto url = asset.URLs.find(asset.defaultRepresentationType);
                if (wanted && url != asset.URLs.end()) {
                    state->list.append(VAsset::assetWithId(url->second.toString(QUrl::FullyEncoded),
                                                           asset.date, mask));
                }
            });
        },
        [state](const ErrorPtr &failure) {
            std::lock_guard lock(state->mutex);
            if (state->done) {
                return;
            }
            state->error = failure;
            state->done = true;
            state->ended.notify_all();
        });

    std::unique_lock lock(state->mutex);
    // The predicate form also copes with spurious wakeups and with done already being set before
    // the wait began.
    if (!state->ended.wait_for(lock, enumerationTimeout(), [&state] { return state->done; })) {
        // Later answers of the library are dropped.
        state->done = true;
        // Setting done under the lock makes every later callback drop its result.
        state->error =
            Error::make(kPOSIXErrorDomain, ETIMEDOUT,
                        {{kErrorLocalizedDescriptionKey,
                          "The photo library did not finish listing its groups in time"}});
    }
    if (error != nullptr) {
        *error = state->error;
    }
    return sortItems(state->list, false);
}

void VAssetBrowserCameraRoll::setupAssetChangeNotification() {
    // Each browser registers at most one observer, so a second call does nothing.
    if (!assetsLib_ || changeToken_ != 0) {
        return;
    }
    // The capture is weak so that the library's observer does not keep the browser alive;
    // releasing the browser lets the destructor remove the observer.
    std::weak_ptr<VAssetBrowser> weak = weak_from_this();
    changeToken_ = assetsLib_->addChangeObserver([weak] {
        if (const auto browser = weak.lock()) {
            browser->dealWithAssetChangeNotification();
        }
    });
}
