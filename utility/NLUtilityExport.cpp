/*
 * Exports media items to files. saveAVAsset() turns a URL into an asset and picks a title, a file
 * type and a time range. mergeAVAssetWithSrc1() lays one track of each of two sources into a
 * composition. Both hand their export session to runExport(), which checks the target, makes a
 * temporary file in its folder and starts the asynchronous export. On the main queue it also
 * starts a timer that asks abort and posts progress every 200 ms. The completion renames the
 * temporary file to the target or removes it, then reports; the ProgressTimer it shares with the
 * ticks keeps them from reporting after it.
 */
#include <QFile>
#include <QTimer>
#include <QUrlQuery>

#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/ErrorKeys.h"
#include "platform/foundation/Log.h"
#include "platform/media/AssetExportSession.h"
#include "platform/media/MediaComposition.h"
#include "platform/qt/core/FileManager.h"
#include "platform/qt/core/PathText.h"
#include "platform/qt/library/MediaLibraryURL.h"
#include "utility/NLMergeAssetCell.h"
#include "utility/NLUtility.h"

namespace {

// The period of both the abort question and the progress reports.
constexpr int kProgressIntervalMs = 200;
// How long determineCompatibleFileTypesForAssetExportSession() blocks its caller before giving up
// with no types.
constexpr int kFileTypesWaitSeconds = 10;

// The callbacks of one export, each report posted to the main queue.
struct Reports {
    // Called directly by the main-thread timer tick with the target path; true cancels the export.
    NLExportAbortBlock abort;
    NLExportProgressBlock progress;
    NLExportSuccessBlock success;
    NLExportFailureBlock failure;

    void postProgress(const QString &name, const QString &path, float fraction) const {
        NLExportReportProgress(progress, name, path, fraction);
    }
    void postSuccess(const QString &path) const { NLExportReportSuccess(success, path); }
    void postFailure(const QString &path, const ErrorPtr &error) const {
        NLExportReportFailure(failure, path, error);
    }
};

// The error with its message saying that the partial file is gone.
ErrorPtr withPartialFileRemoved(const ErrorPtr &error) {
    // A null error becomes one of the export domain with the failed code and "The export failed;
    // the partial file was removed". Otherwise domain and code stay and the suffix joins the old
    // description: "Disk full" becomes "Disk full; the partial file was removed".
    Error::UserInfo info = error ? error->userInfo() : Error::UserInfo{};
    const auto found = info.find(kErrorLocalizedDescriptionKey);
    const std::string message = found != info.end() ? found->second : "The export failed";
    info[kErrorLocalizedDescriptionKey] = message + "; the partial file was removed";
    return Error::make(error ? error->domain() : kAssetExportErrorDomain,
                       error ? error->code() : kAssetExportErrorFailed, std::move(info));
}

// The progress timer of one export, shared by the main-queue step that starts it and the
// export's completion. The mutex orders the ticks' reports before the completion's.
struct ProgressTimer {
    // Guards `completed` only; the QTimer itself is made, used and destroyed on the main thread.
    std::mutex mutex;
    bool completed = false;         // set by the completion; no tick reports after it
    std::unique_ptr<QTimer> timer;  // main thread only
};

// A new empty file in the target's folder, for the export to write before it takes the
// target's name (a name of its own length: the target's may already be as long as a name can
// be); "" with the error when none can be made.
QString makeTemporaryFile(const QString &target, ErrorPtr *error) {
    QString path;
    const int fd = FileManager::createPartialFile(PathText::deletingLastComponent(target),
                                                  QStringLiteral(".pivora-export-"), &path, error);
    if (fd < 0) {
        *error = FileManager::posixError((*error)->code(), target);
        return {};
    }
    ::close(fd);  // the export opens it by its name
    return path;
}

// Gives the finished file the target's name: replacing an old file only when overriding.
bool moveIntoPlace(const QString &temporary, const QString &target, bool overrideExisting,
                   ErrorPtr *error) {
    if (FileManager::placeItem(temporary, target, overrideExisting, error)) {
        return true;
    }
    // A refusal to replace is reported with the same write-test error as the early check; other
    // failures keep placeItem's error.
    if (!overrideExisting && FileManager::itemExists(target)) {
        NLUtility::creatableAtFilePath(target, false, error);  // the write test's error
    }
    return false;
}

// What the export and the merge share once their session is set up: the write test, the
// temporary file, the export with its completion, and the progress timer on the main thread.
void runExport(const std::shared_ptr<AssetExportSession> &session, const QString &target,
               const QString &fileName, bool overrideExisting, const Reports &reports) {
    // The write test, which never removes the old file: an override replaces it only once the
    // new one is complete. A target without a folder (an empty folder given) has nowhere to go.
    ErrorPtr error;
    // Example: "/m/a.mov" without override fails here when the file exists; with override the test
    // is skipped, since the old file may stay until the rename. "a.mov" has no folder and is
    // tested as a null path whatever the flag.
    const QString tested = PathText::deletingLastComponent(target).isEmpty() ? QString() : target;
    if ((tested.isEmpty() || !overrideExisting) &&
        !NLUtility::creatableAtFilePath(tested, false, &error)) {
        reports.postFailure(target, error);
        return;
    }
    // Made in the target's folder, so the finished file needs only a rename there.
    const QString temporary = makeTemporaryFile(target, &error);
    if (temporary.isEmpty()) {
        reports.postFailure(target, error);
        return;
    }
    // The path in the file system's 8-bit encoding, as the session takes a std::string.
    session->setOutputPath(QFile::encodeName(temporary).toStdString());

    auto timer = std::make_shared<ProgressTimer>();
    // The session holds its completion handler, so the handler keeps only a weak reference; a
    // session already gone counts as a failure with a null error.
    std::weak_ptr<AssetExportSession> weakSession = session;
    session->exportAsynchronouslyWithCompletionHandler(
        [weakSession, timer, temporary, target, fileName, overrideExisting, reports]() {
            const auto done = weakSession.lock();
            // Held through the whole completion: a tick blocked on it sees `completed` afterwards,
            // and a report it already posted stays ahead of the success or failure.
            std::lock_guard lock(timer->mutex);
            timer->completed = true;
            // The QTimer is destroyed on the main queue, where it was made; the completion may run
            // on another thread.
            DispatchQueue::main().async([timer]() { timer->timer.reset(); });
            ErrorPtr failure;
            // Only a completed status leads to the rename; a cancelled or failed export reports
            // the session's error.
            if (done && done->status() == AssetExportSessionStatus::Completed) {
                if (moveIntoPlace(temporary, target, overrideExisting, &failure)) {
                    reports.postProgress(fileName, target, 1.0f);
                    reports.postSuccess(target);
                    return;
                }
            } else {
                failure = done ? done->error() : nullptr;
            }
            // Reached after a failed export or a failed rename; the old file at the target is not
            // touched.
            QFile::remove(temporary);
            reports.postFailure(target, withPartialFileRemoved(failure));
        });

    // The timer is made on the main queue so that its ticks, and with them the abort question, run
    // on the main thread.
    DispatchQueue::main().async([session, timer, target, fileName, reports]() {
        {
            std::lock_guard lock(timer->mutex);
            if (timer->completed) {
                return;  // the export ended before its timer could start
            }
        }
        timer->timer = std::make_unique<QTimer>();
        QObject::connect(timer->timer.get(), &QTimer::timeout,
                         [session, timer, target, fileName, reports]() {
                             {
                                 std::lock_guard lock(timer->mutex);
                                 if (timer->completed) {
                                     return;  // stopped on the main queue right after this
                                 }
                             }
                             // Abort is asked outside the lock so a slow answer does not hold up
                             // the completion; after cancelExport() the completion reports the
                             // failure.
                             if (reports.abort && reports.abort(target)) {
                                 session->cancelExport();
                                 return;
                             }
                             // Checked again: the completion may have run while abort was being
                             // asked.
                             std::lock_guard lock(timer->mutex);
                             if (!timer->completed) {
                                 reports.postProgress(fileName, target, session->progress());
                             }
                         });
        timer->timer->start(kProgressIntervalMs);
    });
}

}  // namespace

void NLUtility::saveAVAsset(const QUrl &url, const QString &to, bool overrideExisting,
                            NLExportAbortBlock abort, NLExportProgressBlock progress,
                            NLExportSuccessBlock success, NLExportFailureBlock failure) {
    saveAVAsset(url, to, QString(), QSizeF(0, 0), overrideExisting, std::move(abort),
                std::move(progress), std::move(success), std::move(failure));
}

void NLUtility::saveAVAsset(const QUrl &url, const QString &to, const QString &presetName,
                            const QSizeF &timeRange, bool overrideExisting,
                            NLExportAbortBlock abort, NLExportProgressBlock progress,
                            NLExportSuccessBlock success, NLExportFailureBlock failure) {
    const Reports reports{std::move(abort), std::move(progress), std::move(success),
                          std::move(failure)};
    // An unreadable URL, or a session the preset does not allow, reports failure(null, null)
    // before any name is known.
    const auto asset = MediaLibraryURL::URLAssetWithURL(url);
    if (!asset) {
        reports.postFailure(QString(), nullptr);
        return;
    }
    const auto session = AssetExportSession::exportSessionWithAsset(
        asset, presetName.isEmpty() ? std::string(AVAssetExportPresetPassthrough)
                                    : presetName.toStdString());
    if (!session) {
        reports.postFailure(QString(), nullptr);
        return;
    }

    // The title comes from the file's metadata, then from the library item of a numeric "id", then
    // from the URL's base name. Example: ".../song.mp3?id=42" with no titles gives "song-42";
    // "id=abc" is not looked up and gives "song-abc".
    QString title = parseMediaTitleFromAVMetadataItemByURL(url);
    const QString id = QUrlQuery(url).queryItemValue(QStringLiteral("id"));
    if (title.isEmpty() && !id.isEmpty()) {
        bool number = false;
        const qint64 persistentID = id.toLongLong(&number);
        if (number) {
            title = parseMediaTitleFromMPMediaItem(getMPMediaItemFromPersistentID(persistentID));
        }
    }
    if (title.isEmpty()) {
        const QString base = PathText::deletingExtension(PathText::lastComponent(url.path()));
        title = id.isEmpty() ? base : base + QLatin1Char('-') + id;
    }

    // May block this thread for up to 10 seconds; with no types the choice falls back to a
    // QuickTime movie.
    const QString fileType = chooseBestExportFileTypeFromTypes(
        determineCompatibleFileTypesForAssetExportSession(session), asset);
    const QString extension =
        QString::fromStdString(preferredFilenameExtensionForFileType(fileType.toStdString()));
    const QString safeTitle = PathText::safeFileName(title);
    // A null safe name means the title cannot become a file name; nothing is written.
    if (safeTitle.isNull()) {
        logLine("Refusing to export a media item to the name \"%s\"", qPrintable(title));
        reports.postFailure(QString(), NLUtility::cantWriteError());
        return;
    }
    // Example: title "Song" with an M4A file type gives "Song.m4a" inside the folder.
    const QString fileName = safeTitle + QLatin1Char('.') + extension;
    const QString target = PathText::appendingComponent(to, fileName);

    session->setOutputFileType(fileType.toStdString());
    // A nonzero pair such as (10, 25) exports 15 seconds from second 10, at the asset's time
    // scale.
    if (timeRange.width() != 0 || timeRange.height() != 0) {
        session->setTimeRange(CGSize2CMTimeRange(timeRange, asset->duration().timescale));
    }
    runExport(session, target, fileName, overrideExisting, reports);
}

void NLUtility::mergeAVAssetWithSrc1(const std::shared_ptr<NLMergeAssetCell> &src1,
                                     const std::shared_ptr<NLMergeAssetCell> &src2,
                                     const QString &dst, const QString &presetName,
                                     bool overrideExisting, NLExportAbortBlock abort,
                                     NLExportProgressBlock progress, NLExportSuccessBlock success,
                                     NLExportFailureBlock failure) {
    const Reports reports{std::move(abort), std::move(progress), std::move(success),
                          std::move(failure)};
    const auto composition = MediaComposition::composition();
    std::shared_ptr<URLAsset> assets[2];
    const std::shared_ptr<NLMergeAssetCell> sources[2] = {src1, src2};
    int trackIDs[2] = {};
    // Both tracks are added to the composition before any source is checked; a null source fails
    // at once with a null error.
    for (int i = 0; i < 2; ++i) {
        if (!sources[i]) {
            reports.postFailure(dst, nullptr);
            return;
        }
        assets[i] = MediaLibraryURL::URLAssetWithURL(sources[i]->url());
        trackIDs[i] = composition->addMutableTrackWithMediaType(sources[i]->type().toStdString());
    }
    for (int i = 0; i < 2; ++i) {
        // An asset that did not open counts as having no tracks; the message tells the two cases
        // apart.
        const auto tracks = assets[i]
                                ? assets[i]->tracksWithMediaType(sources[i]->type().toStdString())
                                : std::vector<AssetTrack>{};
        if (tracks.empty()) {
            const std::string message =
                "The merge source " + sources[i]->url().toString().toStdString() +
                (assets[i] ? " has no track of the type " + sources[i]->type().toStdString()
                           : " does not open");
            reports.postFailure(dst,
                                Error::make(kAssetExportErrorDomain, kAssetExportErrorIncompatible,
                                            {{kErrorLocalizedDescriptionKey, message}}));
            return;
        }
        const CMTimeRange range =
            CGSize2CMTimeRange(sources[i]->range(), assets[i]->duration().timescale);
        // Only the first track of the type is used.
        composition->insertTimeRange(trackIDs[i], range, tracks.front());
    }

    // Each length is end minus start; the shorter wins and a tie picks src2. Example: (0, 30) and
    // (5, 20) give 30 and 15, so the export covers 0 to 15 s at src2's time scale.
    const double length1 = src1->range().height() - src1->range().width();
    const double length2 = src2->range().height() - src2->range().width();
    const int chosen = length1 < length2 ? 0 : 1;
    const double length = chosen == 0 ? length1 : length2;

    const auto session = AssetExportSession::exportSessionWithAsset(
        composition, presetName.isEmpty() ? std::string(AVAssetExportPresetHighestQuality)
                                          : presetName.toStdString());
    if (!session) {
        reports.postFailure(dst, nullptr);
        return;
    }
    // Always a QuickTime movie, whatever extension dst has.
    session->setOutputFileType(kFileTypeQuickTimeMovie);
    session->setTimeRange(
        CGSize2CMTimeRange(QSizeF(0, length), assets[chosen]->duration().timescale));
    runExport(session, dst, PathText::lastComponent(dst), overrideExisting, reports);
}

// Example: (2.5, 10) at scale 600 gives start 1500/600 and duration 4500/600.
CMTimeRange NLUtility::CGSize2CMTimeRange(const QSizeF &pair, int32_t scale) {
    return CMTimeRangeMake(CMTimeMakeWithSeconds(pair.width(), scale),
                           CMTimeMakeWithSeconds(pair.height() - pair.width(), scale));
}

QString NLUtility::chooseBestExportFileTypeFromTypes(
    const QStringList &types, const std::shared_ptr<const MediaAsset> &asset) {
    static const QStringList videoPreference = {kFileTypeQuickTimeMovie, kFileTypeMPEG4,
                                                kFileTypeM4V, kFileType3GPP, kFileType3GPP2};
    static const QStringList audioPreference = {
        kFileTypeM4A,  kFileTypeMPEGLayer3, kFileTypeCoreAudioFormat, kFileTypeWAVE, kFileTypeAIFF,
        kFileTypeAIFC, kFileTypeAMR,        kFileTypeSunAU,           kFileTypeAC3};
    auto firstOf = [&types](const QStringList &preference) {
        for (const QString &type : preference) {
            if (types.contains(type)) {
                return type;
            }
        }
        return QString();
    };
    QString chosen;
    // A video asset whose types match no video entry still tries the audio list when it has sound;
    // a null asset gives a QuickTime movie.
    if (asset && asset->hasTrackWithMediaType(kMediaTypeVideo)) {
        chosen = firstOf(videoPreference);
    }
    if (chosen.isEmpty() && asset && asset->hasTrackWithMediaType(kMediaTypeAudio)) {
        chosen = firstOf(audioPreference);
    }
    return chosen.isEmpty() ? QString(kFileTypeQuickTimeMovie) : chosen;
}

QStringList NLUtility::determineCompatibleFileTypesForAssetExportSession(
    const std::shared_ptr<AssetExportSession> &session) {
    // A null session has no types, which makes chooseBestExportFileTypeFromTypes() fall back to a
    // QuickTime movie.
    if (!session) {
        return {};
    }
    // Shared with the handler, so an answer that arrives after the timeout still has somewhere to
    // go.
    struct Answer {
        std::mutex mutex;
        std::condition_variable arrived;
        bool done = false;
        QStringList types;
    };
    auto answer = std::make_shared<Answer>();
    session->determineCompatibleFileTypesWithCompletionHandler(
        [answer](std::vector<std::string> fileTypes) {
            std::lock_guard lock(answer->mutex);
            for (const std::string &type : fileTypes) {
                answer->types.append(QString::fromStdString(type));
            }
            answer->done = true;
            answer->arrived.notify_all();
        });
    std::unique_lock lock(answer->mutex);
    // The predicate covers an answer given before the wait starts, and spurious wake-ups.
    if (!answer->arrived.wait_for(lock, std::chrono::seconds(kFileTypesWaitSeconds),
                                  [&answer]() { return answer->done; })) {
        logLine("NLUtility: no answer about the export's file types");
        return {};
    }
    return answer->types;
}
