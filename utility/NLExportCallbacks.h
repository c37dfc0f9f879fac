#pragma once

#include <QSizeF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/foundation/Error.h"
#include "platform/media/MediaTimeRange.h"

// The callbacks of the media-export operations of NLUtility, each optional (empty: the event
// is not reported), and the media classes those operations name.

// Takes the target path; true stops the export.
using NLExportAbortBlock = std::function<bool(const QString &path)>;
// Takes the file name, the target path and a fraction from 0 to 1.
using NLExportProgressBlock =
    std::function<void(const QString &fileName, const QString &path, float fraction)>;
// Takes the target path.
using NLExportSuccessBlock = std::function<void(const QString &path)>;
// Takes the target path (null when there is none yet) and the error (or none).
using NLExportFailureBlock = std::function<void(const QString &path, const ErrorPtr &error)>;

class AssetExportSession;
class MediaAsset;
class MediaItem;
class NLMergeAssetCell;
