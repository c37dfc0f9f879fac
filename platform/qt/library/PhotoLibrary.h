#pragma once

#include <QDateTime>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/qt/core/ObserverList.h"

// The photo library: the files in the user's Videos folder (XDG user dirs) and the folders
// below it. An item's URL is "assets-library://asset/asset.EXT?id=N&ext=EXT", where N is
// libraryItemId() of the file's path relative to the Videos folder.

// The bytes of one item, as the library gives them. Any thread; one reader at a time.
class PhotoLibraryRepresentation {
public:
    virtual ~PhotoLibraryRepresentation() = default;
    // The item's file name, as the library names it (outside input: not yet fit for a path).
    virtual QString filename() const = 0;
    // The size in bytes when the item was looked up.
    virtual int64_t size() const = 0;
    // The picture's width and height in pixels; empty when the item shows none.
    virtual QSizeF dimensions() const { return {}; }
    // Copies up to `length` bytes from `offset` into the buffer; returns the count, 0 at the
    // end. On a read error returns 0 and sets `error` (when given).
    virtual size_t getBytes(uint8_t *buffer, int64_t offset, size_t length,
                            ErrorPtr *error) const = 0;
};

class PhotoLibraryItem {
public:
    virtual ~PhotoLibraryItem() = default;
    // Null when the item has none.
    virtual std::shared_ptr<PhotoLibraryRepresentation> defaultRepresentation() const = 0;
};

class PhotoLibraryGroup;
class FolderTreeWatcher;

class PhotoLibrary {
public:
    using ResultBlock = std::function<void(std::shared_ptr<PhotoLibraryItem> item)>;
    using FailureBlock = std::function<void(ErrorPtr error)>;

    // Errors of the library itself; the code is one of the codes below.
    static constexpr const char *kErrorDomain = "PhotoLibrary";
    static constexpr int kInvalidURLErrorCode = -1;

    // The shared library: made on first use (once, whichever thread asks first) and kept for
    // the life of the process, unless a test installed another.
    static std::shared_ptr<PhotoLibrary> shared();
    // Installs a library for tests; an empty pointer goes back to the Videos folder's.
    static void setShared(std::shared_ptr<PhotoLibrary> library);

    virtual ~PhotoLibrary() = default;

    // Looks the URL's item up and answers once, on a thread of the library's choosing: result
    // with the item, or with null when there is none; failure with an error when the library
    // cannot answer (a URL that is not a photo-library URL, an item it cannot open).
    virtual void assetForURL(const QUrl &url, ResultBlock result, FailureBlock failure) = 0;
    // Deletes the URL's item and answers once, on a thread of the library's choosing, with
    // null on success or the error. A library that cannot delete answers with an error.
    virtual void deleteAssetForURL(const QUrl &url, FailureBlock completion);

    // --- Groups, their assets and the change notification (the browsers' part) ---
    using GroupBlock = std::function<void(std::shared_ptr<PhotoLibraryGroup> group)>;
    using ChangeObserver = std::function<void()>;
    // Group types, as a mask.
    static constexpr uint32_t kGroupAlbum = 1U << 0;
    static constexpr uint32_t kGroupSavedPhotos = 1U << 4;
    static constexpr uint32_t kGroupAll = 0xFFFFFFFFU;

    // Calls `block` with each group whose type is in the mask, then once with null at the end,
    // on a thread of the library's choosing; or, when the library cannot be read, calls
    // `failure` once with its error instead of the end. This library answers with an error.
    virtual void enumerateGroupsWithTypes(uint32_t types, GroupBlock block, FailureBlock failure);

    // Observes the library's change notification: the observer runs on the main thread after
    // each change of the library's items. Call both on the main thread; the token is never 0.
    int addChangeObserver(ChangeObserver observer);
    void removeChangeObserver(int token);

protected:
    // Sends the change notification to every observer; called on the main thread.
    void postChangeNotification();
    // The first observer came, the last one went: start or stop looking for changes.
    virtual void startObservingChanges() {}
    virtual void stopObservingChanges() {}

private:
    ObserverList observers_;
};

// --- Groups and their assets (the browsers' part) ---

// What the library knows of one asset while listing a group.
struct PhotoLibraryAssetInfo {
    enum class Type { Photo, Video, Unknown };
    Type type = Type::Unknown;
    // Absent when the library does not know it.
    std::optional<QDateTime> date;
    // The type identifier of the default representation (a MIME type name here).
    QString defaultRepresentationType;
    // The asset's URL for each representation's type identifier.
    std::map<QString, QUrl> URLs;
};

// Which assets a group lists.
enum class PhotoLibraryAssetsFilter { AllAssets, AllPhotos, AllVideos };

// One group of the library with the assets it held when it was listed. Any thread; one user at
// a time.
class PhotoLibraryGroup {
public:
    PhotoLibraryGroup(QString name, uint32_t type, std::vector<PhotoLibraryAssetInfo> assets)
        : name_(std::move(name)), type_(type), assets_(std::move(assets)) {}

    const QString &name() const { return name_; }
    uint32_t type() const { return type_; }
    void setAssetsFilter(PhotoLibraryAssetsFilter filter) { filter_ = filter; }
    // Calls the block with each asset that passes the filter, in order, on the calling thread.
    void enumerateAssets(const std::function<void(const PhotoLibraryAssetInfo &)> &block) const;

private:
    QString name_;
    uint32_t type_;
    std::vector<PhotoLibraryAssetInfo> assets_;
    PhotoLibraryAssetsFilter filter_ = PhotoLibraryAssetsFilter::AllAssets;
};

// The library over the user's Videos folder. Files only: links are never followed.
class VideosFolderPhotoLibrary final : public PhotoLibrary {
public:
    // The Videos folder (QStandardPaths::MoviesLocation).
    static QString folder();
    // The URL of the file at the path relative to the Videos folder.
    static QUrl assetURL(const QString &relativePath);
    // The file of the folder that the URL names; "" when there is none.
    static QString pathForURL(const QUrl &url);

    // Answers a URL that is not the library's at once, on the calling thread; looks the others
    // up on a thread of the library's own, so a caller waiting on a global queue's worker
    // needs no other worker to be free.
    void assetForURL(const QUrl &url, ResultBlock result, FailureBlock failure) override;
    // Removes the item's file (a plain file only), on a global queue.
    void deleteAssetForURL(const QUrl &url, FailureBlock completion) override;

    // --- Groups and changes (the browsers' part) ---
    // Files directly in the Videos folder form the group "Videos" (saved photos); every folder
    // below it that holds files is an album named by its path relative to the Videos folder.
    // An asset's type comes from its extension (video, image, else unknown) and its date is
    // the file's modification date. Answers on a global queue; a missing folder has no groups.
    void enumerateGroupsWithTypes(uint32_t types, GroupBlock block, FailureBlock failure) override;

    ~VideosFolderPhotoLibrary() override;

protected:
    // A watcher on the Videos folder and the folders below it, made on the main thread; a
    // Videos folder missing at that moment brings no notifications.
    void startObservingChanges() override;
    void stopObservingChanges() override;

private:
    FolderTreeWatcher *watcher_ = nullptr;  // main thread only
};
