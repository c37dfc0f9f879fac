#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>

#include "media/VAsset.h"
#include "platform/foundation/Error.h"

// The options keys of a browse.
extern const QString VAssetTypeKey;   // "VAssetTypeKey": the type mask, a number
extern const QString VBrowsePathKey;  // "VBrowsePathKey": the folder to list

// Lists the media items of one source as assets, newest first. The base owns the flow: a
// browse lists on the global queue and delivers the list, or an error, on the main queue;
// with a change callback the browser then follows its source and delivers a fresh list after
// each change. Subclasses list a folder, the photo library or the music library; the base
// itself answers with the error "VAssetBrowser" 3328.
//
// Browsers are held by std::shared_ptr. Work queued by a browse holds its browser until the
// result is delivered; after that the caller's reference keeps it, and releasing it (on the
// main thread) ends the following of changes. Callbacks run on the main queue; an empty one is
// not called.
class VAssetBrowser : public std::enable_shared_from_this<VAssetBrowser> {
public:
    using AssetList = QList<std::shared_ptr<VAsset>>;
    using ListBlock = std::function<void(const AssetList &assets)>;
    using FailureBlock = std::function<void(const ErrorPtr &error)>;

    static constexpr const char *kErrorDomain = "VAssetBrowser";
    static constexpr int kNotImplementedErrorCode = 3328;

    // A new browser of this class, already browsing with the options (VAssetTypeKey,
    // VBrowsePathKey). Each subclass has its own, making a browser of its class.
    static std::shared_ptr<VAssetBrowser> browseWithUserInfo(const QVariantMap &options,
                                                             ListBlock complete, ListBlock change,
                                                             FailureBlock failure);

    VAssetBrowser() = default;
    virtual ~VAssetBrowser() = default;
    VAssetBrowser(const VAssetBrowser &) = delete;
    VAssetBrowser &operator=(const VAssetBrowser &) = delete;

    // Starts a browse with this browser as it is set up.
    void browseWithCompleteHandle(ListBlock complete, ListBlock change, FailureBlock failure);
    // Makes a fresh list and hands it to the change callback, when one is set.
    void dealWithAssetChangeNotification();
    // A new list sorted by createAt(): ascending puts undated assets first, then the dated
    // ones from oldest to newest; descending is the reverse.
    static AssetList sortItems(const AssetList &items, bool ascend);

    // The list of the source; on failure an error in the slot (when given). Any thread.
    virtual AssetList getBrowseArrayHasError(ErrorPtr *error);
    // Starts following changes of the source. Main thread.
    virtual void setupAssetChangeNotification();

    // Type mask: 1 video, 2 audio; 255 when the options name none.
    qint64 type() const;
    void setType(qint64 type);
    // The folder to list (folder browser only); null when not given.
    QString browsePath() const;
    void setBrowsePath(const QString &path);
    // The change callback, set only while changes are followed.
    ListBlock assetChangeBlk() const;
    void setAssetChangeBlk(ListBlock block);

protected:
    // Makes a browser of class B with the options and starts its browse.
    template <class B>
    static std::shared_ptr<B> startBrowse(const QVariantMap &options, ListBlock complete,
                                          ListBlock change, FailureBlock failure) {
        auto browser = std::make_shared<B>();
        browser->applyOptions(options);
        browser->browseWithCompleteHandle(std::move(complete), std::move(change),
                                          std::move(failure));
        return browser;
    }

private:
    void applyOptions(const QVariantMap &options);

    mutable std::mutex mutex_;  // guards the fields below
    qint64 type_ = VAsset::kTypeAny;
    QString browsePath_;
    ListBlock assetChangeBlk_;
};
