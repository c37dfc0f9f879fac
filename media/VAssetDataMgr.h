#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

#include "platform/foundation/Error.h"
#include "utility/NLExportCallbacks.h"

// Acts on media items as data: exports a photo-library or music-library item into a folder,
// and deletes a local file or a photo-library item. Calls return at once; every callback runs
// on the main queue, and a deletion ends with exactly one of its two.
class VAssetDataMgr {
public:
    using RemoveSuccessBlock = std::function<void()>;
    // Always given a null error: the caller learns that the deletion failed, the log says why.
    using RemoveFailureBlock = std::function<void(ErrorPtr error)>;

    // The shared manager, made on first use.
    static std::shared_ptr<VAssetDataMgr> def();

    // A photo-library URL is copied (NLUtility::saveALAsset), a music-library URL exported
    // (NLUtility::saveAVAsset); any other URL fails with neither a path nor an error.
    void exportAssetAtURL(const QUrl &url, const QString &to, bool overrideExisting,
                          NLExportAbortBlock abort, NLExportProgressBlock progress,
                          NLExportSuccessBlock success, NLExportFailureBlock failure);

    // True for a local file URL ("file:///…", "file://localhost/…") and a photo-library URL;
    // false for anything else, a persistent id or a plain path included.
    bool removableAssetWithID(const QString &identifier) const;

    // Deletes the local file or the photo-library item, on a global queue. Files only: a
    // folder is never removed.
    void removeAssetWithID(const QString &identifier, RemoveSuccessBlock success,
                           RemoveFailureBlock failure);
};
