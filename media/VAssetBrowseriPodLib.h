#pragma once

#include <cstdint>

#include "media/VAssetBrowser.h"

// Lists the music library's items whose media type fits type(): every video kind for bit 1,
// every audio kind for bit 2. The identifier is the item's persistent id in decimal; the date is
// its last-played date, which this library never has, so the list comes in no fixed order.
//
// With a change callback it observes the library's did-change notification, and keeps the
// library generating it, until released (on the main thread).
class VAssetBrowseriPodLib : public VAssetBrowser {
public:
    static std::shared_ptr<VAssetBrowseriPodLib> browseWithUserInfo(const QVariantMap &options,
                                                                    ListBlock complete,
                                                                    ListBlock change,
                                                                    FailureBlock failure);

    VAssetBrowseriPodLib() = default;
    ~VAssetBrowseriPodLib() override;

    AssetList getBrowseArrayHasError(ErrorPtr *error) override;
    void setupAssetChangeNotification() override;

    // The items sharing a bit with the media-type mask, newest first; never sets an error.
    AssetList doBrowseiPodLib(std::uint32_t mediaTypes, ErrorPtr *error);

private:
    int changeToken_ = 0;  // main thread only
};
