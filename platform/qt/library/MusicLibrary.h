#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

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

    // --- Kind and play history (the browsers' part) ---
    // Media types, as a mask.
    static constexpr std::uint32_t kMediaTypeMusic = 0x1;
    static constexpr std::uint32_t kMediaTypeMovie = 0x100;
    // kMediaTypeMusic for a sound file, kMediaTypeMovie for a video file, 0 for anything
    // else, by the file's extension.
    std::uint32_t mediaType() const;
    // The desktop keeps no play history: always absent.
    std::optional<QDateTime> lastPlayedDate() const { return std::nullopt; }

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

// --- All items and the did-change notification (the browsers' part) ---

// Every item of the library (a walk of the Music folder), in no particular order.
std::vector<std::shared_ptr<MediaItem>> allItems();

// The library posts its did-change notification, on the main thread, after a change of the
// Music folder or of a folder below it, while at least one begin is not yet ended. Call the
// four functions below on the main thread; a token is never 0.
void beginGeneratingLibraryChangeNotifications();
void endGeneratingLibraryChangeNotifications();
int addDidChangeObserver(std::function<void()> observer);
void removeDidChangeObserver(int token);
// Sends the did-change notification to every observer, on the calling thread; anyone may post.
void postDidChangeNotification();

}  // namespace MusicLibrary
