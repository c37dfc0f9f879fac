#pragma once

#include <QSizeF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/media/MediaTimeRange.h"

// The callbacks of an export of a media item to a file, each optional (an empty one is not
// called). A null path stands for "no path", an empty ErrorPtr for "no error".

// Asked with the target path before each step; true stops the export.
using NLExportAbortBlock = std::function<bool(const QString &path)>;
// The file name, the target path and the fraction done, from 0 to 1.
using NLExportProgressBlock =
    std::function<void(const QString &fileName, const QString &path, float progress)>;
using NLExportSuccessBlock = std::function<void(const QString &path)>;
using NLExportFailureBlock = std::function<void(const QString &path, ErrorPtr error)>;

class AssetExportSession;
class MediaAsset;
class MediaItem;
class NLMergeAssetCell;

// Reports are never made directly: each is queued on the main queue, which calls the callback;
// without a callback nothing is queued. Reports queued from one thread arrive in the order they
// were queued.
inline void NLExportReportProgress(const NLExportProgressBlock &progress, const QString &fileName,
                                   const QString &path, float fraction) {
    if (!progress) {
        return;
    }
    DispatchQueue::main().async(
        [progress, fileName, path, fraction] { progress(fileName, path, fraction); });
}

inline void NLExportReportSuccess(const NLExportSuccessBlock &success, const QString &path) {
    if (!success) {
        return;
    }
    DispatchQueue::main().async([success, path] { success(path); });
}

inline void NLExportReportFailure(const NLExportFailureBlock &failure, const QString &path,
                                  ErrorPtr error) {
    if (!failure) {
        return;
    }
    DispatchQueue::main().async(
        [failure, path, error = std::move(error)] { failure(path, error); });
}
