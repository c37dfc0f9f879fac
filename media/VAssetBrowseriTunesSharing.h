#pragma once

#include <QVariant>

#include "media/VAssetBrowser.h"

class VDirectoryWatcher;

// Lists the media files of one folder (browsePath(); the home directory's "Documents" when not
// given), those whose extension fits type(). Subfolders are never entered. A link to a file
// counts by its own name and takes its target's date; a link to a folder is not entered; a
// dangling link and anything that is not a plain file are skipped.
//
// With a change callback it watches the folder from the main thread and lists it again after
// each change; a folder that cannot be watched brings no changes.
class VAssetBrowseriTunesSharing : public VAssetBrowser {
public:
    static std::shared_ptr<VAssetBrowseriTunesSharing> browseWithUserInfo(
        const QVariantMap &options, ListBlock complete, ListBlock change, FailureBlock failure);
    // Browses with `object` as an option: a string is the folder to list, anything else is read
    // as the type mask; an empty QVariant sets neither (all media of the Documents folder).
    static std::shared_ptr<VAssetBrowseriTunesSharing> browsePath(const QVariant &object,
                                                                  ListBlock complete,
                                                                  ListBlock change,
                                                                  FailureBlock failure);

    ~VAssetBrowseriTunesSharing() override;

    AssetList getBrowseArrayHasError(ErrorPtr *error) override;
    void setupAssetChangeNotification() override;

    // The folder's assets, newest first; clears the error slot.
    AssetList browseWithPath(const QString &path, ErrorPtr *error);
    // Adds the path's assets: a fitting file alone, or a folder's fitting files (and those of
    // its subfolders when `recursive`). A missing path adds nothing.
    void addItemToArray(AssetList &list, const QString &path, bool recursive);
    // Whether a file with this extension fits type().
    bool isValidExtension(const QString &extension) const;

    // The watcher, present only while the folder is watched. Main thread.
    const std::shared_ptr<VDirectoryWatcher> &watcher() const { return watcher_; }

    using VAssetBrowser::browsePath;

private:
    std::shared_ptr<VAsset> assetOfFile(const QString &path) const;

    std::shared_ptr<VDirectoryWatcher> watcher_;
};
