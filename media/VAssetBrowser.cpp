/*
 * Implements the browse flow shared by every browser. Options are applied, the list is built on
 * the global queue, and the list or the error is handed back on the main queue; after that, change
 * following starts if a change callback was given. A subclass's change observers come back through
 * dealWithAssetChangeNotification, which lists again and calls the stored change callback. The
 * base listing always fails with the not-implemented error, and its change setup drops the
 * callback. Settings and the callback sit behind one mutex so a background listing can read them
 * while the main thread sets them.
 */
#include "media/VAssetBrowser.h"

#include <algorithm>

#include "platform/dispatch/Dispatch.h"

const QString VAssetTypeKey = QStringLiteral("VAssetTypeKey");
const QString VBrowsePathKey = QStringLiteral("VBrowsePathKey");

std::shared_ptr<VAssetBrowser> VAssetBrowser::browseWithUserInfo(const QVariantMap &options,
                                                                 ListBlock complete,
                                                                 ListBlock change,
                                                                 FailureBlock failure) {
    return startBrowse<VAssetBrowser>(options, std::move(complete), std::move(change),
                                      std::move(failure));
}

// Missing keys fall back: the type to kTypeAny (255) and the path to a null QString, which the
// folder browser replaces with Documents. A type that does not convert to a number becomes 0,
// which every shown subclass treats as matching nothing.
void VAssetBrowser::applyOptions(const QVariantMap &options) {
    const auto type = options.constFind(VAssetTypeKey);
    setType(type == options.constEnd() ? VAsset::kTypeAny : type->toLongLong());
    const auto path = options.constFind(VBrowsePathKey);
    setBrowsePath(path == options.constEnd() ? QString() : path->toString());
}

void VAssetBrowser::browseWithCompleteHandle(ListBlock complete, ListBlock change,
                                             FailureBlock failure) {
    // self is captured strongly, so the browser lives until the result is delivered even if the
    // caller has already dropped its reference.
    DispatchQueue::global().async([self = shared_from_this(), complete = std::move(complete),
                                   change = std::move(change),
                                   failure = std::move(failure)]() mutable {
        ErrorPtr error;
        // This runs on a global-queue thread, so a subclass's listing may block here; the photo
        // library browse waits on a condition variable.
        AssetList list = self->getBrowseArrayHasError(&error);
        // The browser goes on to the main queue, so its last release happens there.
        DispatchQueue::main().async([self = std::move(self), list = std::move(list),
                                     error = std::move(error), complete = std::move(complete),
                                     change = std::move(change),
                                     failure = std::move(failure)]() mutable {
            // Exactly one of complete or failure can run, chosen by whether the listing left an
            // error; change following is set up in either case.
            if (!error) {
                if (complete) {
                    complete(list);
                }
            } else if (failure) {
                failure(error);
            }
            // The callback is stored before setupAssetChangeNotification so that later
            // notifications find it; the base setup clears it again.
            if (change) {
                self->setAssetChangeBlk(std::move(change));
                self->setupAssetChangeNotification();
            }
        });
    });
}

void VAssetBrowser::dealWithAssetChangeNotification() {
    // Without a stored callback no relisting is queued. The callback is read again on delivery
    // because it may have been cleared in the meantime.
    if (!assetChangeBlk()) {
        return;
    }
    DispatchQueue::global().async([self = shared_from_this()]() mutable {
        AssetList list = self->getBrowseArrayHasError(nullptr);
        DispatchQueue::main().async([self = std::move(self), list = std::move(list)] {
            if (const ListBlock change = self->assetChangeBlk()) {
                change(list);
            }
        });
    });
}

VAssetBrowser::AssetList VAssetBrowser::sortItems(const AssetList &items, bool ascend) {
    // Undated assets are equal among themselves and come before every dated one, so this is
    // a strict weak ordering whatever the dates.
    const auto before = [](const std::shared_ptr<VAsset> &a, const std::shared_ptr<VAsset> &b) {
        // A null asset counts as undated. Example: dates [none, 5, 3] sorted ascending give [none,
        // 3, 5].
        const std::optional<QDateTime> first = a ? a->createAt() : std::nullopt;
        const std::optional<QDateTime> second = b ? b->createAt() : std::nullopt;
        if (!second) {
            return false;
        }
        return !first || *first < *second;
    };
    // The input is copied, so the caller's list is untouched. std::sort is not stable, so assets
    // with no date or with equal dates may come out in any order among themselves.
    AssetList sorted = items;
    if (ascend) {
        std::sort(sorted.begin(), sorted.end(), before);
    } else {
        // Swapping the arguments reverses the same order, so undated assets end up last: [5, 3,
        // none].
        std::sort(sorted.begin(), sorted.end(),
                  [&before](const auto &a, const auto &b) { return before(b, a); });
    }
    return sorted;
}

VAssetBrowser::AssetList VAssetBrowser::getBrowseArrayHasError(ErrorPtr *error) {
    // The error slot is optional; a caller that only wants the list passes nullptr.
    if (error != nullptr) {
        *error = Error::make(kErrorDomain, kNotImplementedErrorCode);
    }
    return {};
}

void VAssetBrowser::setupAssetChangeNotification() {
    // No source to follow.
    setAssetChangeBlk(nullptr);
}

qint64 VAssetBrowser::type() const {
    // Each accessor holds the mutex only briefly and returns a copy, so a global-queue reader
    // never sees a half-written QString or std::function.
    std::lock_guard lock(mutex_);
    return type_;
}

void VAssetBrowser::setType(qint64 type) {
    std::lock_guard lock(mutex_);
    type_ = type;
}

QString VAssetBrowser::browsePath() const {
    std::lock_guard lock(mutex_);
    return browsePath_;
}

void VAssetBrowser::setBrowsePath(const QString &path) {
    std::lock_guard lock(mutex_);
    browsePath_ = path;
}

VAssetBrowser::ListBlock VAssetBrowser::assetChangeBlk() const {
    std::lock_guard lock(mutex_);
    return assetChangeBlk_;
}

void VAssetBrowser::setAssetChangeBlk(ListBlock block) {
    std::lock_guard lock(mutex_);
    assetChangeBlk_ = std::move(block);
}
