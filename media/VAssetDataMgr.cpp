/*
 * Carries out exports and deletions of media items for callers. An export only picks an NLUtility
 * routine by the URL's kind and passes it every callback. A deletion first checks
 * removableAssetWithID, then deletes through the photo library or, for files, through removeFile
 * on a global queue. Every deletion outcome goes through one finish closure, which logs any error
 * and then calls one callback on the main queue.
 */
#include "media/VAssetDataMgr.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include <cerrno>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/qt/core/FileManager.h"
#include "platform/qt/library/PhotoLibrary.h"
#include "utility/NLExtensions.h"
#include "utility/NLUtility.h"

namespace {

// Removes the file at the path, never a folder: a link goes, not what it points to.
ErrorPtr removeFile(const QString &path) {
    // lstat looks at a link itself, not its target, so a link to a folder is unlinked rather than
    // refused.
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (lstat(name.constData(), &info) != 0) {
        return FileManager::posixError(errno, path);
    }
    if (S_ISDIR(info.st_mode)) {
        return FileManager::posixError(EISDIR, path);
    }
    if (unlink(name.constData()) != 0) {
        return FileManager::posixError(errno, path);
    }
    return nullptr;
}

// The local path of "file:///…" or "file://localhost/…".
QString localPath(const QString &identifier) {
    QUrl url(identifier);
    if (url.host() == QLatin1String("localhost")) {
        url.setHost(QString());
    }
    return url.toLocalFile();
}

}  // namespace

// A function-local static, built once; every call returns the same manager.
std::shared_ptr<VAssetDataMgr> VAssetDataMgr::def() {
    static const auto manager = std::make_shared<VAssetDataMgr>();
    return manager;
}

void VAssetDataMgr::exportAssetAtURL(const QUrl &url, const QString &to, bool overrideExisting,
                                     NLExportAbortBlock abort, NLExportProgressBlock progress,
                                     NLExportSuccessBlock success, NLExportFailureBlock failure) {
    if (NLURL::isCameraRollURL(url)) {
        NLUtility::saveALAsset(url, to, overrideExisting, std::move(abort), std::move(progress),
                               std::move(success), std::move(failure));
    } else if (NLURL::isIPodLibraryURL(url)) {
        NLUtility::saveAVAsset(url, to, overrideExisting, std::move(abort), std::move(progress),
                               std::move(success), std::move(failure));
    } else {
        NLExportReportFailure(failure, QString(), nullptr);
    }
}

bool VAssetDataMgr::removableAssetWithID(const QString &identifier) const {
    if (!identifier.contains(QStringLiteral("://"))) {
        return false;  // a persistent id or a plain path
    }
    // The photo library here can delete its items.
    return NLString::isLocalhostURL(identifier) || NLString::isCameraRollURL(identifier);
}

void VAssetDataMgr::removeAssetWithID(const QString &identifier, RemoveSuccessBlock success,
                                      RemoveFailureBlock failure) {
    // The failure callback is told only that the deletion failed; why goes to the log.
    auto finish = [success = std::move(success), failure = std::move(failure)](ErrorPtr error) {
        if (error) {
            logLine("VAssetDataMgr: the deletion failed: %s", error->description().c_str());
        }
        // Only a flag crosses to the main queue; the error stays here, so failure always receives
        // null.
        DispatchQueue::main().async([success, failure, failed = error != nullptr] {
            if (!failed && success) {
                success();
            } else if (failed && failure) {
                failure(nullptr);
            }
        });
    };
    // An unsupported identifier still gets its failure later, on the main queue, and never inside
    // this call.
    if (!removableAssetWithID(identifier)) {
        finish(FileManager::posixError(ENOTSUP, identifier));
        return;
    }
    if (NLString::isCameraRollURL(identifier)) {
        PhotoLibrary::shared()->deleteAssetForURL(QUrl(identifier), finish);
        return;
    }
    // The path is worked out before queueing, and the file is removed off the calling thread.
    DispatchQueue::global().async(
        [path = localPath(identifier), finish] { finish(removeFile(path)); });
}
