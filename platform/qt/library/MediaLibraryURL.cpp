/*
 * Resolves a media URL to its file: "assets-library" URLs go to the photo library and all others
 * to the music library. URLAssetWithURL then opens an asset on that path, and an empty path gives
 * null without any attempt to open.
 */
#include "platform/qt/library/MediaLibraryURL.h"

#include <QFile>

#include "platform/qt/library/MusicLibrary.h"
#include "platform/qt/library/PhotoLibrary.h"

namespace MediaLibraryURL {

QString pathForURL(const QUrl &url) {
    if (url.scheme() == QLatin1String("assets-library")) {
        return VideosFolderPhotoLibrary::pathForURL(url);
    }
    return MusicLibrary::pathForMediaURL(url);
}

std::shared_ptr<URLAsset> URLAssetWithURL(const QUrl &url) {
    const QString path = pathForURL(url);
    return path.isEmpty() ? nullptr
                          : URLAsset::URLAssetWithPath(QFile::encodeName(path).toStdString());
}

}  // namespace MediaLibraryURL
