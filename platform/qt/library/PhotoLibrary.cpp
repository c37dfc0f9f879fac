/*
 * Serves the Videos folder as a photo library. An item's URL carries libraryItemId() of the file's
 * path relative to the folder, and a lookup walks the folder tree, skipping links, until a file's
 * id matches; it then opens that file once and hands out an item that reads through the descriptor
 * it holds. Lookups run one at a time on a serial queue of their own, while deletions and group
 * listings run on the global queue. Listing walks the tree the same way and groups files by the
 * folder that holds them. The change watcher exists only while observers are registered.
 */
#include "platform/qt/library/PhotoLibrary.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>
#include <QStandardPaths>
#include <QUrlQuery>

#include <cerrno>
#include <mutex>
#include <optional>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/ErrorKeys.h"
#include "platform/media/MediaAsset.h"
#include "platform/qt/core/FileManager.h"
#include "platform/qt/core/PathText.h"
#include "platform/qt/library/FolderTreeWatcher.h"
#include "platform/qt/library/LibraryItemId.h"

namespace {

// The scheme and host that assetURL writes and itemIdOfURL requires; any other URL is not the
// library's.
const QString kScheme = QStringLiteral("assets-library");
const QString kHost = QStringLiteral("asset");

// A file of the Videos folder, held open from its lookup on, so it reads the same file even if
// the folder changes meanwhile.
class FileRepresentation final : public PhotoLibraryRepresentation {
public:
    // Takes ownership of the open descriptor; copying is deleted so the destructor closes it
    // exactly once.
    FileRepresentation(int fd, QString path, int64_t size)
        : fd_(fd), path_(std::move(path)), size_(size) {}
    ~FileRepresentation() override { close(fd_); }
    FileRepresentation(const FileRepresentation &) = delete;
    FileRepresentation &operator=(const FileRepresentation &) = delete;

    QString filename() const override { return PathText::lastComponent(path_); }
    int64_t size() const override { return size_; }
    // Opens the file again by its path, so unlike getBytes it sees whatever is at the path now; no
    // asset or no video track gives an empty size.
    QSizeF dimensions() const override {
        const auto asset = URLAsset::URLAssetWithPath(QFile::encodeName(path_).toStdString());
        const auto tracks =
            asset ? asset->tracksWithMediaType(kMediaTypeVideo) : std::vector<AssetTrack>();
        return tracks.empty() ? QSizeF()
                              : QSizeF(tracks.front().naturalWidth, tracks.front().naturalHeight);
    }

    size_t getBytes(uint8_t *buffer, int64_t offset, size_t length,
                    ErrorPtr *error) const override {
        // A null buffer, a negative offset or one at or past the recorded size returns 0 without
        // an error, which callers read as the end.
        if (buffer == nullptr || offset < 0 || offset >= size_) {
            return 0;
        }
        // Never past the size the item had when it was looked up.
        const size_t wanted = std::min(length, static_cast<size_t>(size_ - offset));
        // pread reads at an absolute offset, so the descriptor's own position never moves; e.g.
        // size 100, offset 90, length 50 asks for 10 bytes.
        size_t done = 0;
        while (done < wanted) {
            const ssize_t count =
                pread(fd_, buffer + done, wanted - done, static_cast<off_t>(offset) + done);
            // An interrupted read is retried without losing progress.
            if (count < 0 && errno == EINTR) {
                continue;
            }
            // A count of 0 here means the file ended before `wanted`, so it is reported as EIO.
            if (count <= 0) {
                // A file that shrank since its lookup is a read error, not a shorter item.
                const int code = count < 0 ? errno : EIO;
                if (error != nullptr) {
                    *error = FileManager::posixError(code, path_);
                }
                return 0;
            }
            done += static_cast<size_t>(count);
        }
        return done;
    }

private:
    int fd_;
    QString path_;
    int64_t size_;
};

// Holds one representation; openItem always gives it a non-null one.
class FileItem final : public PhotoLibraryItem {
public:
    explicit FileItem(std::shared_ptr<PhotoLibraryRepresentation> representation)
        : representation_(std::move(representation)) {}
    std::shared_ptr<PhotoLibraryRepresentation> defaultRepresentation() const override {
        return representation_;
    }

private:
    std::shared_ptr<PhotoLibraryRepresentation> representation_;
};

// Only the "id" query value is read; the path and "ext" are ignored. A missing or non-numeric id,
// such as "id=abc", gives no id.
std::optional<int64_t> itemIdOfURL(const QUrl &url) {
    if (url.scheme() != kScheme || url.host() != kHost) {
        return std::nullopt;
    }
    bool ok = false;
    const int64_t id = QUrlQuery(url).queryItemValue(QStringLiteral("id")).toLongLong(&ok);
    return ok ? std::optional<int64_t>(id) : std::nullopt;
}

// The path of the file whose id is the one asked for; null when there is none.
QString findFile(const QString &folder, int64_t id) {
    // An empty folder (no Videos location) finds nothing; callers take the null path as "no such
    // item".
    if (folder.isEmpty()) {
        return QString();
    }
    const QDir root(folder);
    // The same filters as enumerateGroupsWithTypes: hidden files are included and links skipped,
    // so every listed URL resolves here. When two paths share an id, the first one iterated wins.
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        // Ids are computed from the root-relative path, e.g. "Trips/a.mp4", matching what assetURL
        // hashed.
        if (libraryItemId(root.relativeFilePath(path)) == id) {
            return path;
        }
    }
    return QString();
}

// Opens the file as an item: null with an error when it cannot be read as a plain file.
std::shared_ptr<PhotoLibraryItem> openItem(const QString &path, ErrorPtr *error) {
    // O_NOFOLLOW refuses a link at the last component, and O_NONBLOCK keeps the open from blocking
    // on a FIFO; the type check below then rejects anything but a plain file. `error` must be
    // non-null.
    const int fd =
        open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        *error = FileManager::posixError(errno, path);
        return nullptr;
    }
    struct stat info {};
    // Either fstat's errno, or EINVAL for a directory, FIFO, device or other non-regular file.
    const int code = fstat(fd, &info) != 0 ? errno : (S_ISREG(info.st_mode) ? 0 : EINVAL);
    if (code != 0) {
        *error = FileManager::posixError(code, path);
        close(fd);
        return nullptr;
    }
    // The size is fixed here, from fstat, and bounds every later read.
    return std::make_shared<FileItem>(
        std::make_shared<FileRepresentation>(fd, path, static_cast<int64_t>(info.st_size)));
}

// Lookups of library URLs, one at a time, on a thread that lives as long as the process.
DispatchQueue &lookupQueue() {
    // Allocated once and never freed, so no destructor runs on the queue at exit; being serial,
    // one lookup finishes before the next starts.
    static const auto *const queue =
        new std::shared_ptr<DispatchQueue>(DispatchQueue::createSerial("pivora.photos"));
    return **queue;
}

// g_installed is written by setShared and read by shared, always under this mutex.
std::mutex g_installedMutex;
std::shared_ptr<PhotoLibrary> g_installed;

}  // namespace

// An installed library wins; the lock is released before the default is built.
std::shared_ptr<PhotoLibrary> PhotoLibrary::shared() {
    {
        std::lock_guard lock(g_installedMutex);
        if (g_installed) {
            return g_installed;
        }
    }
    // Made once, on the first call from any thread, and never released.
    static const auto *const library =
        new std::shared_ptr<PhotoLibrary>(std::make_shared<VideosFolderPhotoLibrary>());
    // Function-local static initialisation runs once even when threads race on the first call.
    return *library;
}

void PhotoLibrary::setShared(std::shared_ptr<PhotoLibrary> library) {
    std::lock_guard lock(g_installedMutex);
    g_installed = std::move(library);
}

// The base library cannot delete: it answers ENOTSUP at once, on the calling thread.
void PhotoLibrary::deleteAssetForURL(const QUrl &, FailureBlock completion) {
    if (completion) {
        completion(FileManager::posixError(ENOTSUP, QString()));
    }
}

// Empty when the platform reports no Videos location; every user here then finds no files.
QString VideosFolderPhotoLibrary::folder() {
    return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
}

QUrl VideosFolderPhotoLibrary::assetURL(const QString &relativePath) {
    const QString extension = PathText::extension(relativePath);
    QUrl url;
    url.setScheme(kScheme);
    url.setHost(kHost);
    url.setPath(QStringLiteral("/asset.") + extension);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), QString::number(libraryItemId(relativePath)));
    query.addQueryItem(QStringLiteral("ext"), extension);
    url.setQuery(query);
    return url;
}

// A synchronous walk on the calling thread; null for a foreign URL or when no file matches.
QString VideosFolderPhotoLibrary::pathForURL(const QUrl &url) {
    const std::optional<int64_t> id = itemIdOfURL(url);
    return id ? findFile(folder(), *id) : QString();
}

void VideosFolderPhotoLibrary::assetForURL(const QUrl &url, ResultBlock result,
                                           FailureBlock failure) {
    // A foreign URL is rejected on the calling thread, before anything is queued.
    const std::optional<int64_t> id = itemIdOfURL(url);
    if (!id) {
        if (failure) {
            failure(Error::make(kErrorDomain, kInvalidURLErrorCode,
                                {{kErrorLocalizedDescriptionKey, "Not a photo-library URL"}}));
        }
        return;
    }
    // Only the parsed id crosses to the lookup thread; the walk and the open both happen there.
    lookupQueue().async([id = *id, result = std::move(result), failure = std::move(failure)] {
        const QString path = findFile(folder(), id);
        ErrorPtr error;
        // No matching file is not an error: result is called with a null item. Only an open that
        // fails reaches `failure`.
        std::shared_ptr<PhotoLibraryItem> item = path.isNull() ? nullptr : openItem(path, &error);
        if (error) {
            if (failure) {
                failure(error);
            }
        } else if (result) {
            result(std::move(item));
        }
    });
}

void VideosFolderPhotoLibrary::deleteAssetForURL(const QUrl &url, FailureBlock completion) {
    // Everything, URL parsing included, runs on the global queue, so even a foreign URL is
    // answered asynchronously, unlike assetForURL.
    DispatchQueue::global().async([url, completion = std::move(completion)] {
        ErrorPtr error;
        const std::optional<int64_t> id = itemIdOfURL(url);
        const QString path = id ? findFile(folder(), *id) : QString();
        if (!id) {
            error = Error::make(kErrorDomain, kInvalidURLErrorCode,
                                {{kErrorLocalizedDescriptionKey, "Not a photo-library URL"}});
        } else if (path.isNull()) {
            // A URL of the library's form whose file is gone reports ENOENT, named by the URL.
            error = FileManager::posixError(ENOENT, url.toString());
        } else if (unlink(QFile::encodeName(path).constData()) != 0) {
            error = FileManager::posixError(errno, path);
        }
        if (completion) {
            // Null on success; completion runs on the global queue's thread.
            completion(error);
        }
    });
}

// --- Groups, their assets and the change notification (the browsers' part) ---

void PhotoLibraryGroup::enumerateAssets(
    const std::function<void(const PhotoLibraryAssetInfo &)> &block) const {
    // A null block lists nothing.
    if (!block) {
        return;
    }
    for (const PhotoLibraryAssetInfo &asset : assets_) {
        // Assets of Unknown type pass only the AllAssets filter.
        const bool passes = filter_ == PhotoLibraryAssetsFilter::AllAssets ||
                            (filter_ == PhotoLibraryAssetsFilter::AllPhotos &&
                             asset.type == PhotoLibraryAssetInfo::Type::Photo) ||
                            (filter_ == PhotoLibraryAssetsFilter::AllVideos &&
                             asset.type == PhotoLibraryAssetInfo::Type::Video);
        if (passes) {
            block(asset);
        }
    }
}

// The base library has no groups: it calls `failure` with ENOTSUP and never sends the null end.
void PhotoLibrary::enumerateGroupsWithTypes(uint32_t, GroupBlock, FailureBlock failure) {
    if (failure) {
        failure(FileManager::posixError(ENOTSUP, QString()));
    }
}

// `first` is set only when this observer is the first one, which starts the watching.
int PhotoLibrary::addChangeObserver(ChangeObserver observer) {
    bool first = false;
    const int token = observers_.add(std::move(observer), &first);
    if (first) {
        startObservingChanges();
    }
    return token;
}

void PhotoLibrary::removeChangeObserver(int token) {
    // A true return means the last observer went, so watching stops.
    if (observers_.remove(token)) {
        stopObservingChanges();
    }
}

void PhotoLibrary::postChangeNotification() {
    observers_.notify();
}

namespace {

PhotoLibraryAssetInfo assetInfoOfFile(const QString &root, const QFileInfo &file) {
    // Made once and shared by every call; matching is by extension alone, so no file content is
    // read.
    static const QMimeDatabase mimeTypes;
    // Root-relative, the same form findFile hashes, so the URL finds this file again.
    const QString relativePath = QDir(root).relativeFilePath(file.filePath());
    const QString mime =
        mimeTypes.mimeTypeForFile(file.fileName(), QMimeDatabase::MatchExtension).name();
    PhotoLibraryAssetInfo info;
    if (mime.startsWith(QLatin1String("video/"))) {
        info.type = PhotoLibraryAssetInfo::Type::Video;
    } else if (mime.startsWith(QLatin1String("image/"))) {
        info.type = PhotoLibraryAssetInfo::Type::Photo;
    }
    // An invalid modification time leaves the date absent.
    const QDateTime modified = file.lastModified();
    if (modified.isValid()) {
        info.date = modified;
    }
    info.defaultRepresentationType = mime;
    // One URL, keyed by the MIME type name that also names the default representation.
    info.URLs.emplace(mime, VideosFolderPhotoLibrary::assetURL(relativePath));
    return info;
}

}  // namespace

void VideosFolderPhotoLibrary::enumerateGroupsWithTypes(uint32_t types, GroupBlock block,
                                                        FailureBlock failure) {
    DispatchQueue::global().async([types, block = std::move(block), failure = std::move(failure)] {
        const QString root = folder();
        // A Videos folder that is there but cannot be read is the library failing; one that
        // is missing is an empty library.
        if (!root.isEmpty()) {
            // The probe tells an unreadable folder from a missing one: EACCES, for one, fails the
            // listing with no end call, while ENOENT or ENOTDIR goes on as an empty library.
            DIR *probe = opendir(QFile::encodeName(root).constData());
            const int code = probe == nullptr ? errno : 0;
            if (probe != nullptr) {
                closedir(probe);
            }
            if (code != 0 && code != ENOENT && code != ENOTDIR) {
                if (failure) {
                    failure(FileManager::posixError(code, root));
                }
                return;
            }
        }
        // The probe runs even without a block, so an unreadable folder still reaches `failure`.
        if (!block) {
            return;
        }
        // Files by the folder that holds them, walked as lookups walk them so every listed
        // URL finds its file again.
        std::map<QString, std::vector<PhotoLibraryAssetInfo>> byFolder;
        // A root that is missing or a plain file yields no albums, but the Videos group and the
        // end call still follow.
        if (!root.isEmpty() && QFileInfo(root).isDir()) {
            const QDir rootDir(root);
            QDirIterator files(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                               QDirIterator::Subdirectories);
            while (files.hasNext()) {
                files.next();
                const QFileInfo file = files.fileInfo();
                // Keyed by the holding folder relative to the root: "a.mp4" under ".",
                // "Trips/2020/b.mp4" under "Trips/2020".
                byFolder[rootDir.relativeFilePath(file.path())].push_back(
                    assetInfoOfFile(root, file));
            }
        }
        // "." is what relativeFilePath gives for the root itself, so it keys the root's own files.
        const QString top = QStringLiteral(".");
        if (types & kGroupSavedPhotos) {
            // The Videos group is sent whenever the mask asks for it, even if empty.
            auto found = byFolder.find(top);
            // Moves the root's assets out; the emptied entry is skipped below because its name is
            // ".".
            block(std::make_shared<PhotoLibraryGroup>(QStringLiteral("Videos"), kGroupSavedPhotos,
                                                      found == byFolder.end()
                                                          ? std::vector<PhotoLibraryAssetInfo>()
                                                          : std::move(found->second)));
        }
        if (types & kGroupAlbum) {
            // std::map iterates in key order, so albums arrive sorted by relative path.
            for (auto &[name, assets] : byFolder) {
                if (name != top) {
                    block(
                        std::make_shared<PhotoLibraryGroup>(name, kGroupAlbum, std::move(assets)));
                }
            }
        }
        // The end marker is sent after the groups on every path past the probe, even for an empty
        // mask.
        block(nullptr);
    });
}

// Virtual calls in the base destructor would not reach this class, so the watcher is stopped here.
VideosFolderPhotoLibrary::~VideosFolderPhotoLibrary() {
    stopObservingChanges();
}

void VideosFolderPhotoLibrary::startObservingChanges() {
    const QString root = folder();
    if (root.isEmpty()) {
        return;
    }
    // The watcher has no parent; stopObservingChanges deletes it. With the watcher as the
    // connection's context, the lambda cannot outlive it, and `this` is valid because the
    // destructor stops watching first.
    watcher_ = new FolderTreeWatcher(root);
    QObject::connect(watcher_, &FolderTreeWatcher::changed, watcher_,
                     [this] { postChangeNotification(); });
}

void VideosFolderPhotoLibrary::stopObservingChanges() {
    if (watcher_ != nullptr) {
        // Disconnecting at once keeps notifications from arriving after stop, while deleteLater
        // only deletes the watcher on a later turn of the event loop.
        QObject::disconnect(watcher_, nullptr, nullptr, nullptr);
        watcher_->deleteLater();
        watcher_ = nullptr;
    }
}
