#pragma once

#include <chrono>

#include "media/VAssetBrowser.h"
#include "platform/qt/library/PhotoLibrary.h"

// Lists the photo library's videos (bit 1 of type()) and its items of undetermined kind (bit 2),
// never photos, group by group: an item in several groups is listed once for each. The
// identifier is the item's URL for its default representation's type. A failure of the library
// reaches the failure callback with the library's error, as does a library that does not finish
// within the enumeration timeout.
//
// With a change callback it observes the library's change notification until released.
class VAssetBrowserCameraRoll : public VAssetBrowser {
public:
    static std::shared_ptr<VAssetBrowserCameraRoll> browseWithUserInfo(const QVariantMap &options,
                                                                       ListBlock complete,
                                                                       ListBlock change,
                                                                       FailureBlock failure);

    // How long a browse waits for the library to list its groups; 60 s unless set.
    static std::chrono::milliseconds enumerationTimeout();
    static void setEnumerationTimeout(std::chrono::milliseconds timeout);

    // Takes the shared photo library.
    VAssetBrowserCameraRoll();
    // Removes the observation; on the main thread.
    ~VAssetBrowserCameraRoll() override;

    AssetList getBrowseArrayHasError(ErrorPtr *error) override;
    void setupAssetChangeNotification() override;

    // The library's items that pass the filter and type(), newest first. Blocks until the
    // library has listed every group, failed or timed out; never call it on the main thread.
    AssetList doBrowseCameraRoll(PhotoLibraryAssetsFilter filter, ErrorPtr *error);

    const std::shared_ptr<PhotoLibrary> &assetsLib() const { return assetsLib_; }

private:
    std::shared_ptr<PhotoLibrary> assetsLib_;
    int changeToken_ = 0;  // main thread only
};
