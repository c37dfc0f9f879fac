/*
 * Implements FileManager with POSIX calls on the locally encoded path. Removal is recursive by
 * descriptor and does not follow links. A move first tries a rename that refuses to replace, then
 * a hard link or empty-folder rename when that flag is unsupported, then a full copy across file
 * systems. Helpers return errno values, which fail() and posixError() turn into POSIX-domain
 * errors.
 */
#include "platform/qt/core/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "platform/foundation/ErrorKeys.h"

namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to a new owner, such as a DIR stream, so the destructor no longer
    // closes it.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Always false, so callers can write `return ok || fail(...)`; the error is built only when the
// caller asked for one.
bool fail(ErrorPtr *error, int code, const QString &path) {
    if (error != nullptr) {
        *error = FileManager::posixError(code, path);
    }
    return false;
}

QByteArray encoded(const QString &path) {
    return QFile::encodeName(path);
}

// Removes the entry `name` of the folder open at `parent`, descending into folders without
// following links. Returns 0 or an errno value.
int removeAt(int parent, const char *name) {
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW makes a link report itself, so a link to a folder is unlinked below
    // rather than emptied.
    if (fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    if (!S_ISDIR(info.st_mode)) {
        return unlinkat(parent, name, 0) == 0 ? 0 : errno;
    }
    // O_NOFOLLOW makes the open fail if the name has become a link since fstatat; the children are
    // then reached relative to this descriptor.
    Descriptor folder(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        return errno;
    }
    DIR *listing = fdopendir(folder.get());
    if (listing == nullptr) {
        return errno;
    }
    const int fd = folder.release();  // the listing owns it now
    int result = 0;
    // readdir returns null both at the end and on error, so errno is cleared before each call to
    // tell the two apart.
    errno = 0;
    while (dirent *entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        // Depth first: the first failure stops the walk and leaves the remaining entries and this
        // folder in place.
        result = removeAt(fd, entry->d_name);
        if (result != 0) {
            break;
        }
        errno = 0;
    }
    if (result == 0 && errno != 0) {
        result = errno;
    }
    closedir(listing);
    if (result != 0) {
        return result;
    }
    return unlinkat(parent, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

int copyTimes(int fd, const struct stat &from) {
    const timespec times[2] = {from.st_atim, from.st_mtim};
    return futimens(fd, times) == 0 ? 0 : errno;
}

// Copies one item to a destination that must not exist. Returns 0 or an errno value; on
// failure nothing it made is left behind.
int copyItem(const QByteArray &source, const QByteArray &destination) {
    struct stat info {};
    if (lstat(source.constData(), &info) != 0) {
        return errno;
    }
    if (S_ISLNK(info.st_mode)) {
        // A link's st_size is its target's length, for example 4 for "../x", which gives a 5-byte
        // buffer; a reported size of 0 falls back to 4096.
        std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
        const ssize_t length = readlink(source.constData(), target.data(), target.size());
        if (length < 0) {
            return errno;
        }
        target.resize(static_cast<size_t>(length));
        return symlink(target.c_str(), destination.constData()) == 0 ? 0 : errno;
    }
    if (S_ISDIR(info.st_mode)) {
        // Owner rights are added while the folder is filled, so entries can be made even when the
        // source folder is read-only; the exact mode is set once the contents are copied.
        if (mkdir(destination.constData(), (info.st_mode & 07777) | S_IRWXU) != 0) {
            return errno;
        }
        int result = 0;
        DIR *listing = opendir(source.constData());
        if (listing == nullptr) {
            result = errno;
        } else {
            errno = 0;
            while (dirent *entry = readdir(listing)) {
                if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
                    continue;
                }
                result = copyItem(source + '/' + entry->d_name, destination + '/' + entry->d_name);
                if (result != 0) {
                    break;
                }
                errno = 0;
            }
            if (result == 0 && errno != 0) {
                result = errno;
            }
            closedir(listing);
        }
        if (result == 0) {
            Descriptor folder(open(destination.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (folder.get() >= 0) {
                // Mode and times go on last, since adding entries changes the folder's
                // modification time.
                fchmod(folder.get(), info.st_mode & 07777);
                copyTimes(folder.get(), info);
            }
            return 0;
        }
        // A partly copied folder is removed whole, so a failure leaves nothing behind.
        removeAt(AT_FDCWD, destination.constData());
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        return EOPNOTSUPP;  // devices, pipes and sockets are not moved across file systems
    }
    Descriptor in(open(source.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0) {
        return errno;
    }
    // O_EXCL fails with EEXIST on any existing item, a link included, so nothing is overwritten;
    // the mode is narrowed by the umask.
    Descriptor out(open(destination.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        info.st_mode & 07777));
    if (out.get() < 0) {
        return errno;
    }
    int result = 0;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(in.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            result = errno;
            break;
        }
        if (got == 0) {
            break;
        }
        // write may take fewer bytes than asked, so the rest is written in a loop; EINTR retries,
        // and any other error ends both loops.
        for (ssize_t done = 0; done < got && result == 0;) {
            const ssize_t put = write(out.get(), buffer + done, static_cast<size_t>(got - done));
            if (put < 0) {
                if (errno != EINTR) {
                    result = errno;
                }
                continue;
            }
            done += put;
        }
        if (result != 0) {
            break;
        }
    }
    if (result == 0) {
        copyTimes(out.get(), info);
        // Flushed to disk before success is reported, because moveItemByCopying removes the source
        // right after.
        if (fsync(out.get()) != 0) {
            result = errno;
        }
    }
    // close can report a delayed write error, so its result counts too; release stops the
    // Descriptor from closing it again.
    if (close(out.release()) != 0 && result == 0) {
        result = errno;
    }
    if (result != 0) {
        unlink(destination.constData());
    }
    return result;
}

int moveByLinking(const QByteArray &source, const QByteArray &destination) {
    struct stat info {};
    if (lstat(source.constData(), &info) != 0) {
        return errno;
    }
    if (S_ISDIR(info.st_mode)) {
        // mkdir claims the name and fails with EEXIST when something is already there; its mode
        // does not matter, since the rename replaces this folder.
        if (mkdir(destination.constData(), 0700) != 0) {
            return errno;
        }
        // Replacing the empty folder we have just made is allowed.
        if (rename(source.constData(), destination.constData()) != 0) {
            const int result = errno;
            rmdir(destination.constData());
            return result;
        }
        return 0;
    }
    // link fails with EEXIST on a taken name; afterwards both names point at the same file until
    // the source is unlinked.
    if (link(source.constData(), destination.constData()) != 0) {
        return errno;
    }
    if (unlink(source.constData()) != 0) {
        const int result = errno;
        unlink(destination.constData());
        return result;
    }
    return 0;
}

}  // namespace

namespace FileManager {

ErrorPtr posixError(int code, const QString &path) {
    return Error::make(kPOSIXErrorDomain, code,
                       {{kErrorLocalizedDescriptionKey, std::strerror(code)},
                        {kErrorFilePathKey, path.toStdString()}});
}

bool itemExists(const QString &path) {
    struct stat info {};
    // Uses lstat, so a dangling link still counts; an empty path never does.
    return !path.isEmpty() && lstat(encoded(path).constData(), &info) == 0;
}

bool isDirectory(const QString &path) {
    struct stat info {};
    return !path.isEmpty() && lstat(encoded(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool createDirectory(const QString &path, bool intermediates, ErrorPtr *error) {
    if (path.isEmpty()) {
        return fail(error, ENOENT, path);
    }
    const QByteArray target = encoded(path);
    if (!intermediates) {
        return mkdir(target.constData(), 0777) == 0 || fail(error, errno, path);
    }
    // Each prefix that ends before a slash, then the whole path.
    for (qsizetype end = 1; end <= target.size(); ++end) {
        // For "a/b/c" the prefixes are "a", "a/b", then "a/b/c"; with a leading slash, end starts
        // at 1, so "/" itself is never made.
        if (end < target.size() && target.at(end) != '/') {
            continue;
        }
        const QByteArray prefix = target.left(end);
        // EEXIST is accepted for any prefix, and the stat below then checks that it is a folder.
        if (mkdir(prefix.constData(), 0777) != 0 && errno != EEXIST) {
            return fail(error, errno, path);
        }
        struct stat info {};
        // stat follows links, so a link to a folder is accepted as a step of the path.
        if (stat(prefix.constData(), &info) != 0) {
            return fail(error, errno, path);
        }
        if (!S_ISDIR(info.st_mode)) {
            return fail(error, ENOTDIR, path);
        }
    }
    return true;
}

bool removeItem(const QString &path, ErrorPtr *error) {
    if (path.isEmpty()) {
        return fail(error, ENOENT, path);
    }
    const int result = removeAt(AT_FDCWD, encoded(path).constData());
    return result == 0 || fail(error, result, path);
}

bool moveItem(const QString &source, const QString &destination, ErrorPtr *error) {
    if (source.isEmpty() || destination.isEmpty()) {
        return fail(error, ENOENT, source);
    }
    const QByteArray from = encoded(source);
    const QByteArray to = encoded(destination);
    // RENAME_NOREPLACE makes the rename fail with EEXIST instead of replacing the destination.
    if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    int result = errno;
    // These codes mean the kernel or file system does not support the flag, so the link-based move
    // takes over, which also never replaces.
    if (result == EINVAL || result == ENOSYS || result == EOPNOTSUPP) {
        result = moveByLinking(from, to);
        if (result == 0) {
            return true;
        }
    }
    // EXDEV, from either attempt, means the paths are on different file systems, so the item is
    // copied and the source removed.
    if (result == EXDEV) {
        return moveItemByCopying(source, destination, error);
    }
    return fail(error, result, source);
}

bool moveItemByCopying(const QString &source, const QString &destination, ErrorPtr *error) {
    const QByteArray from = encoded(source);
    const QByteArray to = encoded(destination);
    struct stat existing {};
    // Checked first so that the error names the destination; copyItem would also fail with EEXIST.
    if (lstat(to.constData(), &existing) == 0) {
        return fail(error, EEXIST, destination);
    }
    const int copied = copyItem(from, to);
    if (copied != 0) {
        return fail(error, copied, source);
    }
    const int removed = removeAt(AT_FDCWD, from.constData());
    if (removed != 0) {
        // Both copies stay: the data is safe at the destination and the source is not lost.
        return fail(error, removed, source);
    }
    return true;
}

bool moveItemByLinking(const QString &source, const QString &destination, ErrorPtr *error) {
    const int result = moveByLinking(encoded(source), encoded(destination));
    return result == 0 || fail(error, result, source);
}

bool setExcludedFromBackup(const QString &path, ErrorPtr *error) {
    if (!itemExists(path)) {
        return fail(error, ENOENT, path);
    }
    static constexpr char kValue[] = "false";
    // The length leaves out the terminator, so exactly the five characters are stored.
    if (setxattr(encoded(path).constData(), "user.xdg.robots.backup", kValue, sizeof kValue - 1,
                 0) != 0) {
        return fail(error, errno, path);
    }
    return true;
}

int createPartialFile(const QString &folder, const QString &prefix, QString *path,
                      ErrorPtr *error) {
    // Up to 16 tries, each naming the file with a 64-bit random number in 16 zero-padded hex
    // digits; for example, 255 gives "00000000000000ff".
    for (int attempt = 0; attempt < 16; ++attempt) {
        *path = folder + QLatin1Char('/') + prefix +
                QStringLiteral("%1").arg(QRandomGenerator::global()->generate64(), 16, 16,
                                         QLatin1Char('0'));
        // O_EXCL ensures the file is new and O_NOFOLLOW refuses a link at the name; 0666 is
        // narrowed by the umask.
        const int fd = open(encoded(*path).constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            return fd;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    const int code = errno;
    if (error != nullptr) {
        *error = posixError(code, *path);
    }
    return -1;
}

bool placeItem(const QString &partial, const QString &destination, bool replace, ErrorPtr *error) {
    if (!replace) {
        return moveItem(partial, destination, error);
    }
    // rename replaces an existing file atomically, so readers see either the old content or the
    // new; the error names the destination.
    if (rename(encoded(partial).constData(), encoded(destination).constData()) != 0) {
        const int code = errno;
        if (error != nullptr) {
            *error = posixError(code, destination);
        }
        return false;
    }
    return true;
}

}  // namespace FileManager
