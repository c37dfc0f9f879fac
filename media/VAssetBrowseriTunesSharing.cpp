/*
 * Lists the media files of one folder. Each fitting file becomes an asset identified by its file
 * URL and dated by its modification time, and the list is sorted newest first. When no folder is
 * given, the Documents directory is used and written back, so the change watcher later watches the
 * same folder. Extension checks follow the type mask, and the walk is not recursive as called
 * here. Change following creates a directory watcher whose callback holds the browser weakly.
 */
#include "media/VAssetBrowseriTunesSharing.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "media/VDirectoryWatcher.h"
#include "platform/qt/core/AppContainer.h"
#include "platform/qt/core/PathText.h"
#include "utility/NLUtility.h"

std::shared_ptr<VAssetBrowseriTunesSharing> VAssetBrowseriTunesSharing::browseWithUserInfo(
    const QVariantMap &options, ListBlock complete, ListBlock change, FailureBlock failure) {
    return startBrowse<VAssetBrowseriTunesSharing>(options, std::move(complete), std::move(change),
                                                   std::move(failure));
}

std::shared_ptr<VAssetBrowseriTunesSharing> VAssetBrowseriTunesSharing::browsePath(
    const QVariant &object, ListBlock complete, ListBlock change, FailureBlock failure) {
    QVariantMap options;
    // Example: QVariant("/tmp/x") lists that folder, while QVariant(1) lists the videos of
    // Documents.
    if (object.typeId() == QMetaType::QString) {
        options.insert(VBrowsePathKey, object);
    } else if (object.isValid()) {
        options.insert(VAssetTypeKey, object);
    }
    return browseWithUserInfo(options, std::move(complete), std::move(change), std::move(failure));
}

VAssetBrowseriTunesSharing::~VAssetBrowseriTunesSharing() = default;

VAssetBrowser::AssetList VAssetBrowseriTunesSharing::getBrowseArrayHasError(ErrorPtr *error) {
    QString path = VAssetBrowser::browsePath();
    // The test is for null, not empty: an explicitly empty path is kept, and addItemToArray then
    // lists nothing.
    if (path.isNull()) {
        path = AppContainer::documentsDirectory();
        // The path is stored so that setupAssetChangeNotification watches the folder that was
        // listed.
        setBrowsePath(path);
    }
    return browseWithPath(path, error);
}

VAssetBrowser::AssetList VAssetBrowseriTunesSharing::browseWithPath(const QString &path,
                                                                    ErrorPtr *error) {
    AssetList list;
    // Called without recursion, so subfolders are never entered.
    addItemToArray(list, path, false);
    if (error != nullptr) {
        // This listing never fails: a missing or unreadable folder just gives an empty list and a
        // cleared error.
        error->reset();
    }
    return sortItems(list, false);
}

void VAssetBrowseriTunesSharing::addItemToArray(AssetList &list, const QString &path,
                                                bool recursive) {
    if (path.isEmpty()) {
        return;
    }
    const QFileInfo item(path);
    // QFileInfo follows links here, so a link to a folder given as the path is listed like the
    // folder itself.
    if (item.isDir()) {
        const QDir folder(path);
        // An unreadable folder lists nothing.
        const QStringList names = folder.entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QString &name : names) {
            const QString entryPath = folder.filePath(name);
            const QFileInfo entry(entryPath);
            if (entry.isDir()) {
                // Links to folders are never entered, so no walk can loop.
                if (recursive && !entry.isSymLink()) {
                    addItemToArray(list, entryPath, recursive);
                }
            } else if (entry.isFile() && isValidExtension(PathText::extension(name))) {
                list.append(assetOfFile(entryPath));
            }
        }
    } else if (item.isFile() && isValidExtension(PathText::extension(item.fileName()))) {
        list.append(assetOfFile(path));
    }
}

bool VAssetBrowseriTunesSharing::isValidExtension(const QString &extension) const {
    const qint64 mask = type();
    const bool video = (mask & VAsset::kTypeVideo) != 0;
    const bool audio = (mask & VAsset::kTypeAudio) != 0;
    // Both bits accept any media extension, and neither bit accepts nothing. Example: mask 255 has
    // both bits set.
    if (video && audio) {
        return NLUtility::isValidMediaFileExtension(extension);
    }
    if (video) {
        return NLUtility::isValidVideoFileExtension(extension);
    }
    if (audio) {
        return NLUtility::isValidAudioFileExtension(extension);
    }
    return false;
}

std::shared_ptr<VAsset> VAssetBrowseriTunesSharing::assetOfFile(const QString &path) const {
    const QFileInfo file(path);
    // In UTC: the date only orders the list, and a local time costs a look at the system's
    // time zone for every file.
    struct stat info {};
    std::optional<QDateTime> modified;
    // stat follows links, so a linked file takes its target's date. When stat fails the asset is
    // undated and sorts last.
    if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
        modified = QDateTime::fromMSecsSinceEpoch(
            qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000, Qt::UTC);
    }
    // Using the absolute path makes the identifier the same whether the browse path was given as
    // relative or as absolute.
    return VAsset::assetWithId(
        QUrl::fromLocalFile(file.absoluteFilePath()).toString(QUrl::FullyEncoded), modified,
        type());
}

void VAssetBrowseriTunesSharing::setupAssetChangeNotification() {
    std::weak_ptr<VAssetBrowser> weak = weak_from_this();
    // Assigning watcher_ releases this browser's reference to any earlier watcher. The weak
    // capture keeps the watcher's callback from holding the browser alive.
    watcher_ = VDirectoryWatcher::watchDir(VAssetBrowser::browsePath(), [weak] {
        if (const auto browser = weak.lock()) {
            browser->dealWithAssetChangeNotification();
        }
    });
}
