#pragma once

#include <QSizeF>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/foundation/Error.h"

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
};
