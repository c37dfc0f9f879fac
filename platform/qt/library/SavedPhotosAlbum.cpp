/*
 * Copies a video into a folder, the Videos folder by default, under the first free numbered name,
 * then reports back on the main thread. The copy runs on the global queue: saveCopy opens the
 * source without following links, requires a plain file, creates the folder, and tries numbered
 * names with O_EXCL until one is created. copyInto streams the bytes, the copy is fsynced, and a
 * copy that fails is unlinked so no partial file remains.
 */
#include "platform/qt/library/SavedPhotosAlbum.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include "platform/dispatch/Dispatch.h"
#include "platform/qt/core/FileManager.h"
#include "platform/qt/core/PathText.h"
#include "platform/qt/library/PhotoLibrary.h"

namespace {

// Names 1 through 10000 are tried; when all are taken the save fails with EEXIST on the folder.
constexpr int kMaxNumber = 10000;

// Closes the descriptor when it goes.
struct Fd {
    // Both descriptors close on every return path of saveCopy.
    int fd = -1;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

ErrorPtr copyInto(int in, int out, const QString &target) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        // A read of 0 bytes is the source's end, so the copy is complete.
        if (n == 0) {
            return nullptr;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return FileManager::posixError(errno, target);
        }
        // Writes may be partial: a 65536-byte read written as 40000 bytes loops once more for the
        // remaining 25536.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return FileManager::posixError(errno, target);
            }
            done += w;
        }
    }
}

// The copy's path, or an empty path and the error.
std::pair<QString, ErrorPtr> saveCopy(const QString &path, const QString &folder) {
    Fd in{::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (in.fd < 0) {
        return {{}, FileManager::posixError(errno, path)};
    }
    struct stat info {};
    if (fstat(in.fd, &info) != 0) {
        return {{}, FileManager::posixError(errno, path)};
    }
    if (!S_ISREG(info.st_mode)) {
        return {{}, FileManager::posixError(EINVAL, path)};
    }
    // Any failure to create the folder is reported as EACCES.
    if (!QDir().mkpath(folder)) {
        return {{}, FileManager::posixError(EACCES, folder)};
    }
    const QString fileName = QFileInfo(path).fileName();
    for (int number = 1; number <= kMaxNumber; ++number) {
        const QString target = QDir(folder).filePath(PathText::numberedFileName(fileName, number));
        // O_EXCL: a name taken meanwhile is never overwritten, it moves on to the next number.
        Fd out{::open(QFile::encodeName(target).constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644)};
        if (out.fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return {{}, FileManager::posixError(errno, target)};
        }
        ErrorPtr error = copyInto(in.fd, out.fd, target);
        // fsync is attempted only after a complete copy, so a success means the bytes were
        // flushed.
        if (!error && ::fsync(out.fd) != 0) {
            error = FileManager::posixError(errno, target);
        }
        if (error) {
            ::unlink(QFile::encodeName(target).constData());
            return {{}, error};
        }
        return {target, nullptr};
    }
    return {{}, FileManager::posixError(EEXIST, folder)};
}

}  // namespace

void SavedPhotosAlbum::saveVideoAtPath(const QString &path, Completion completion,
                                       const QString &folder) {
    // The default folder is resolved on the calling thread, before the work is queued.
    const QString target = folder.isEmpty() ? VideosFolderPhotoLibrary::folder() : folder;
    DispatchQueue::global().async([path, target, completion = std::move(completion)] {
        auto [saved, error] = saveCopy(path, target);
        // Success gives the copy's path and a null error; failure gives an empty path and the
        // error.
        DispatchQueue::main().async([completion, saved, error] {
            if (completion) {
                completion(saved, error);
            }
        });
    });
}
