/*
 * Implements the music library by walking the Music folder on each lookup. Items hold only an id
 * and a path; title, duration and kind are worked out from the file or its extension each time
 * they are asked for. Change notifications go through one registry that lives for the whole
 * process. Begin and end calls nest by a counter: the first begin creates a FolderTreeWatcher
 * whose changed signal posts to every observer, and the last end disposes of it.
 */
#include "platform/qt/library/MusicLibrary.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QUrlQuery>

#include <cmath>

#include "platform/media/MediaAsset.h"
#include "platform/qt/core/ObserverList.h"
#include "platform/qt/library/FolderTreeWatcher.h"
#include "platform/qt/library/LibraryItemId.h"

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
        // The key is matched regardless of case, and the first non-empty title wins. A file that
        // does not open as media falls through to its name.
        for (const auto &[key, value] : asset->metadata()) {
            if (QString::fromStdString(key).compare(QLatin1String("title"), Qt::CaseInsensitive) ==
                    0 &&
                !value.empty()) {
                return QString::fromStdString(value);
            }
        }
    }
    // completeBaseName drops only the last extension: "Track.v2.flac" gives "Track.v2".
    return QFileInfo(path_).completeBaseName();
}

double MediaItem::playbackDuration() const {
    const auto asset = URLAsset::URLAssetWithPath(path_.toStdString());
    const double seconds = asset ? CMTimeGetSeconds(asset->duration()) : 0;
    // NaN, infinite, zero or negative durations all come out as 0.
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

namespace MusicLibrary {

QString folder() {
    return QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
}

std::shared_ptr<MediaItem> itemWithPersistentID(std::int64_t persistentID) {
    // A fresh walk of the whole folder for each lookup. A renamed or moved file gets a new id, so
    // its old id finds nothing.
    for (auto &item : allItems()) {
        if (item->persistentID() == persistentID) {
            return item;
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
    // The value must be a whole decimal number; an empty or non-numeric value fails. The
    // out-parameter is written only on success, and a null pointer just tests the URL.
    const qint64 id = query.queryItemValue(QStringLiteral("id")).toLongLong(&ok);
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
    // A plain absolute path read as a URL has no scheme. Relative paths and unknown schemes
    // resolve to nothing.
    if (url.scheme().isEmpty() && url.path().startsWith(QLatin1Char('/'))) {
        return url.path();
    }
    return {};
}

}  // namespace MusicLibrary

// --- Kind, all items and the did-change notification (the browsers' part) ---

std::uint32_t MediaItem::mediaType() const {
    // Built once and shared by later calls. Matching is by extension only, so the file's content
    // is never read.
    static const QMimeDatabase mimeTypes;
    const QString mime = mimeTypes.mimeTypeForFile(path_, QMimeDatabase::MatchExtension).name();
    if (mime.startsWith(QLatin1String("audio/"))) {
        return kMediaTypeMusic;
    }
    if (mime.startsWith(QLatin1String("video/"))) {
        return kMediaTypeMovie;
    }
    return 0;
}

namespace {

// Holds the observer list, the nesting count of begins, and the watcher that exists only while the
// count is above zero.
struct ChangeNotifications {
    ObserverList observers;
    // Main thread only.
    int generating = 0;
    FolderTreeWatcher *watcher = nullptr;
};

ChangeNotifications &changeNotifications() {
    // Lives for the process, so a late notification never meets a destroyed registry.
    static auto *const notifications = new ChangeNotifications;
    return *notifications;
}

}  // namespace

namespace MusicLibrary {

std::vector<std::shared_ptr<MediaItem>> allItems() {
    std::vector<std::shared_ptr<MediaItem>> items;
    const QString root = folder();
    // A missing or unset Music folder gives an empty list, not an error.
    if (root.isEmpty() || !QFileInfo(root).isDir()) {
        return items;
    }
    const QDir rootDir(root);
    QDirIterator files(root, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        // The id comes from the path relative to the folder, such as "Albums/a.mp3", so it stays
        // the same if the folder itself moves.
        items.push_back(
            std::make_shared<MediaItem>(libraryItemId(rootDir.relativeFilePath(path)), path));
    }
    return items;
}

void beginGeneratingLibraryChangeNotifications() {
    ChangeNotifications &center = changeNotifications();
    // Only the first begin (count 0 to 1) creates a watcher; later begins only count.
    if (center.generating++ > 0) {
        return;
    }
    const QString root = folder();
    // With no folder there is no watcher, but the count still rose, so the matching end still
    // balances.
    if (!root.isEmpty()) {
        center.watcher = new FolderTreeWatcher(root);
        // The watcher is the connection's context, so the connection ends when the watcher is
        // destroyed.
        QObject::connect(center.watcher, &FolderTreeWatcher::changed, center.watcher,
                         [] { postDidChangeNotification(); });
    }
}

void endGeneratingLibraryChangeNotifications() {
    ChangeNotifications &center = changeNotifications();
    // An end without a begin is ignored, so the count never goes below 0; only the last end
    // reaches the teardown.
    if (center.generating == 0 || --center.generating > 0) {
        return;
    }
    if (center.watcher != nullptr) {
        // Disconnected first, so any events the watcher reads before deleteLater takes effect post
        // nothing.
        QObject::disconnect(center.watcher, nullptr, nullptr, nullptr);
        center.watcher->deleteLater();
        center.watcher = nullptr;
    }
}

int addDidChangeObserver(std::function<void()> observer) {
    return changeNotifications().observers.add(std::move(observer));
}

void removeDidChangeObserver(int token) {
    changeNotifications().observers.remove(token);
}

void postDidChangeNotification() {
    // Observers run synchronously on the calling thread.
    changeNotifications().observers.notify();
}

}  // namespace MusicLibrary
