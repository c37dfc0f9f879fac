/*
 * Maps files of the user's Music folder to media items, and media URLs to file paths. A lookup
 * walks every file below the folder, comparing libraryItemId of each relative path with the wanted
 * id, and stops at the first match, so each lookup costs a scan of the folder. Items read their
 * title and duration from the file on every call.
 */
#include "platform/qt/MusicLibrary.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrlQuery>

#include <cmath>

#include "platform/media/MediaAsset.h"
#include "platform/qt/LibraryItemId.h"

namespace {

const QString kLibraryScheme = QStringLiteral("ipod-library");

}  // namespace

MediaItem::MediaItem(std::int64_t persistentID, QString path)
    : persistentID_(persistentID), path_(std::move(path)) {}

QUrl MediaItem::assetURL() const {
    QUrl url;
    url.setScheme(kLibraryScheme);
    url.setHost(QStringLiteral("item"));
    url.setPath(QStringLiteral("/item.") + QFileInfo(path_).suffix());
    url.setQuery(QStringLiteral("id=") + QString::number(persistentID_));
    return url;
}

QString MediaItem::title() const {
    if (auto asset = URLAsset::URLAssetWithPath(path_.toStdString())) {
        for (const auto &[key, value] : asset->metadata()) {
            // Keys match regardless of case; an empty title tag is skipped.
            if (QString::fromStdString(key).compare(QLatin1String("title"), Qt::CaseInsensitive) ==
                    0 &&
                !value.empty()) {
                return QString::fromStdString(value);
            }
        }
    }
    return QFileInfo(path_).completeBaseName();
}

double MediaItem::playbackDuration() const {
    const auto asset = URLAsset::URLAssetWithPath(path_.toStdString());
    const double seconds = asset ? CMTimeGetSeconds(asset->duration()) : 0;
    // NaN, infinite or non-positive seconds read as 0.
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

namespace MusicLibrary {

QString folder() {
    return QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
}

std::shared_ptr<MediaItem> itemWithPersistentID(std::int64_t persistentID) {
    const QString root = folder();
    // No folder, or one that is not a directory, gives null without a scan.
    if (root.isEmpty() || !QFileInfo(root).isDir()) {
        return nullptr;
    }
    const QDir rootDir(root);
    QDirIterator files(root, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (libraryItemId(rootDir.relativeFilePath(path)) == persistentID) {
            return std::make_shared<MediaItem>(persistentID, path);
        }
    }
    return nullptr;
}

bool persistentIDFromURL(const QUrl &url, std::int64_t *persistentID) {
    const QUrlQuery query(url);
    if (!query.hasQueryItem(QStringLiteral("id"))) {
        return false;
    }
    bool ok = false;
    const qint64 id = query.queryItemValue(QStringLiteral("id")).toLongLong(&ok);
    // persistentID may be null to merely test the URL.
    if (ok && persistentID != nullptr) {
        *persistentID = id;
    }
    return ok;
}

QString pathForMediaURL(const QUrl &url) {
    if (url.isLocalFile()) {
        return url.toLocalFile();
    }
    if (url.scheme() == kLibraryScheme) {
        std::int64_t id = 0;
        if (!persistentIDFromURL(url, &id)) {
            return {};
        }
        const auto item = itemWithPersistentID(id);
        return item ? item->path() : QString();
    }
    // A URL with no scheme and an absolute path, as parsed from a bare path, yields that path.
    if (url.scheme().isEmpty() && url.path().startsWith(QLatin1Char('/'))) {
        return url.path();
    }
    return {};
}

}  // namespace MusicLibrary
