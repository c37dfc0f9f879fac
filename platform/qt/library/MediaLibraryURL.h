#pragma once

#include <QString>
#include <QUrl>

#include <memory>

#include "platform/media/MediaAsset.h"

// Media URLs of this system and the files behind them: file URLs, the music library's
// "ipod-library" URLs and the photo library's "assets-library" URLs. Any thread.
namespace MediaLibraryURL {

// The file the URL names; "" when there is none.
QString pathForURL(const QUrl &url);

// A URL asset on that file; null when there is none or it does not open as media.
std::shared_ptr<URLAsset> URLAssetWithURL(const QUrl &url);

}  // namespace MediaLibraryURL
