#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>

// The music library: the files of the user's Music folder (XDG user dirs), each an item with
// a persistent id made from its path relative to the folder (libraryItemId). An item's asset
// URL has the form "ipod-library://item/item.EXT?id=N". Lookups walk the folder on the calling
// thread; any thread may call.

// One item of the music library.
class MediaItem {
public:
    MediaItem(std::int64_t persistentID, QString path);

    std::int64_t persistentID() const { return persistentID_; }
    // The file's absolute path.
    const QString &path() const { return path_; }
    // "ipod-library://item/item.EXT?id=N".
    QUrl assetURL() const;
    // The container's "title" tag, else the file name without its extension. Reads the file.
    QString title() const;
    // Seconds; 0 when the file does not tell. Reads the file.
    double playbackDuration() const;

private:
    std::int64_t persistentID_;
    QString path_;
};

namespace MusicLibrary {

// The user's Music folder.
QString folder();

// The item with the persistent id; null when no file of the folder has it.
std::shared_ptr<MediaItem> itemWithPersistentID(std::int64_t persistentID);

// The persistent id in the "id" query item of the URL; false when there is none or it is not
// a whole number.
bool persistentIDFromURL(const QUrl &url, std::int64_t *persistentID);

// The file behind a media URL: the path of a file URL, the item's path of an "ipod-library"
// URL, the text itself for a plain path; "" when there is none.
QString pathForMediaURL(const QUrl &url);

}  // namespace MusicLibrary
