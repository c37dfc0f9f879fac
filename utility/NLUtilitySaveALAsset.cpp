// The photo-library copy of NLUtility.

#include <fcntl.h>
#include <unistd.h>

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/ErrorKeys.h"
#include "platform/foundation/Log.h"
#include "platform/qt/core/FileManager.h"
#include "platform/qt/core/PathText.h"
#include "platform/qt/library/PhotoLibrary.h"
#include "utility/NLUtility.h"

namespace {

// Each read fills at most this many bytes of one heap buffer, which is freed before the file is
// synced.
constexpr size_t kChunkSize = 8192;
// Progress fires only when the fraction has risen by more than this since the last report. A 1 MiB
// item is 128 chunks of 1/128, so a report comes every 8 chunks (0.0625): 16 during the loop, then
// the closing 1.0.
constexpr double kProgressStep = 0.06;

// Loops until every byte is written, retrying after EINTR and resuming after partial writes.
// Returns 0, the errno of a failed write, or EIO when write returns zero.
int writeAll(int fd, const uint8_t *bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = write(fd, bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return written < 0 ? errno : EIO;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return 0;
}

// The cause of a failed copy, saying what became of the partial file.
ErrorPtr withPartialFileFate(const ErrorPtr &cause, const QString &target, bool removed,
                             const QString &partialPath) {
    // Domain and code stay those of the cause. The description gains a note on the partial file,
    // preceded by "; " only when a description already exists, and the path key is set to the
    // target.
    Error::UserInfo info = cause->userInfo();
    std::string description = info[kErrorLocalizedDescriptionKey];
    description += description.empty() ? "" : "; ";
    description += removed ? "the partial file was removed"
                           : "the partial file could not be removed: " + partialPath.toStdString();
    info[kErrorLocalizedDescriptionKey] = description;
    info[kErrorFilePathKey] = target.toStdString();
    return Error::make(cause->domain(), cause->code(), std::move(info));
}

// Everything one copy needs, shared by the library callbacks. representation is filled in on the
// background queue before run() is called.
struct Copy {
    std::shared_ptr<PhotoLibraryRepresentation> representation;
    QString folder;
    bool overrideExisting;
    NLExportAbortBlock abort;
    NLExportProgressBlock progress;
    NLExportSuccessBlock success;
    NLExportFailureBlock failure;

    void run() const;
};

void Copy::run() const {
    const QString name = PathText::safeFileName(representation->filename());
    // A name that can't be made a plain file name fails the copy at once, with no path reported.
    if (name.isNull()) {
        logLine("Refusing to copy a library item to the name \"%s\"",
                qPrintable(representation->filename()));
        NLExportReportFailure(failure, QString(), NLUtility::cantWriteError());
        return;
    }
    const QString target = PathText::appendingComponent(folder, name);

    // An existing file is replaced only at the end, by the complete copy; a folder never is.
    if (FileManager::itemExists(target) &&
        (!overrideExisting || FileManager::isDirectory(target))) {
        NLExportReportFailure(failure, target, NLUtility::cantWriteError());
        return;
    }

    // If the allocation fails, no partial file is created and the failure carries no error object.
    // The partial file goes in the target's folder.
    std::unique_ptr<uint8_t, decltype(&std::free)> buffer(
        static_cast<uint8_t *>(std::malloc(kChunkSize)), &std::free);
    QString partialPath;
    const int fd = buffer ? FileManager::createPartialFile(folder, QStringLiteral(".pivora-copy-"),
                                                           &partialPath)
                          : -1;
    if (fd < 0) {
        NLExportReportFailure(failure, target, nullptr);
        return;
    }

    const int64_t size = representation->size();
    int64_t offset = 0;
    float lastReported = 0;
    bool aborted = false;
    ErrorPtr error;
    // A zero-size item skips the loop and still ends as an empty file at the target.
    if (size != 0) {
        while (true) {
            // Abort is checked before each chunk, given the target path.
            if (abort && abort(target)) {
                aborted = true;
                break;
            }
            ErrorPtr readError;
            const size_t count =
                representation->getBytes(buffer.get(), offset, kChunkSize, &readError);
            if (readError) {
                error = readError;
                break;
            }
            // The loop ends on a zero-byte read, not when offset reaches size.
            if (count == 0) {
                break;
            }
            if (const int code = writeAll(fd, buffer.get(), count); code != 0) {
                error = FileManager::posixError(code, target);
                break;
            }
            offset += static_cast<int64_t>(count);
            if (progress) {
                const float fraction = static_cast<float>(offset) / static_cast<float>(size);
                if (static_cast<double>(fraction - lastReported) > kProgressStep) {
                    NLExportReportProgress(progress, name, target, fraction);
                    lastReported = fraction;
                }
            }
        }
    }
    buffer.reset();
    // The data reaches the disk before the name does, so a crash never leaves a short file
    // under the target's name.
    if (!error && !aborted && fdatasync(fd) != 0) {
        error = FileManager::posixError(errno, target);
    }
    // A failed close is recorded only when nothing failed earlier, so the first error is the one
    // reported.
    if (close(fd) != 0 && !error && !aborted) {
        error = FileManager::posixError(errno, target);
    }

    if (!error && !aborted) {
        // Without override, never over a file that appeared meanwhile.
        FileManager::placeItem(partialPath, target, overrideExisting, &error);
    }
    // On abort, the partial file is removed and the failure carries no error. On an error, the
    // outcome of the removal is folded into the error's description.
    if (error || aborted) {
        const bool removed = FileManager::removeItem(partialPath);
        NLExportReportFailure(
            failure, target,
            aborted ? nullptr : withPartialFileFate(error, target, removed, partialPath));
        return;
    }
    // A final 1.0 is sent even if the loop already reported it, and only then success.
    NLExportReportProgress(progress, name, target, 1.0F);
    NLExportReportSuccess(success, target);
}

}  // namespace

void NLUtility::saveALAsset(const QUrl &url, const QString &folder, bool overrideExisting,
                            NLExportAbortBlock abort, NLExportProgressBlock progress,
                            NLExportSuccessBlock success, NLExportFailureBlock failure) {
    auto copy =
        std::make_shared<Copy>(Copy{nullptr, folder, overrideExisting, std::move(abort),
                                    std::move(progress), std::move(success), std::move(failure)});
    // A failed lookup is reported straight from the error callback. A found item is read on the
    // global queue, and a missing item or representation fails with no path and no error.
    PhotoLibrary::shared()->assetForURL(
        url,
        [copy](std::shared_ptr<PhotoLibraryItem> item) {
            DispatchQueue::global().async([copy, item = std::move(item)] {
                copy->representation = item ? item->defaultRepresentation() : nullptr;
                if (!copy->representation) {
                    NLExportReportFailure(copy->failure, QString(), nullptr);
                    return;
                }
                copy->run();
            });
        },
        [copy](ErrorPtr error) { NLExportReportFailure(copy->failure, QString(), error); });
}
