/*
 * Creates a recording's output file exclusively, relative to an open descriptor of its folder, and
 * keeps both descriptors for the object's life. create() checks that the name is a single element,
 * opens the folder, and creates the file with O_EXCL and O_NOFOLLOW, so any entry already at the
 * name makes it fail instead of being written through. duplicateDescriptor() gives the engine its
 * own descriptor. removeIfUnchanged() checks the same folder descriptor again before it unlinks.
 */
#include "app/host/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

QString errorText(int code) {
    return QString::fromLocal8Bit(strerror(code));
}

}  // namespace

std::unique_ptr<OutputFile> OutputFile::create(const QByteArray &folder, const QByteArray &name,
                                               QString *why) {
    // A slash, a dot name or an embedded NUL would let openat reach another folder or cut the name
    // short.
    if (name.isEmpty() || name.contains('/') || name == "." || name == ".." ||
        name.contains('\0')) {
        *why = QStringLiteral("not a file name");
        return nullptr;
    }
    const int folderFd = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        *why = QStringLiteral("can't open the recordings folder: %1").arg(errorText(errno));
        return nullptr;
    }
    // Readable too: the engine writes the finished movie's length into its header.
    const int fd = openat(folderFd, name.constData(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        // errno is saved before close(), which may change it. O_EXCL reports EEXIST for any entry
        // at the name, a link included.
        const int code = errno;
        close(folderFd);
        *why = code == EEXIST ? QStringLiteral(
                                    "the file exists already, and recordings are "
                                    "never overwritten")
                              : QStringLiteral("can't create the file: %1").arg(errorText(code));
        return nullptr;
    }
    return std::unique_ptr<OutputFile>(new OutputFile(folderFd, fd, name));
}

OutputFile::OutputFile(int folderFd, int fd, QByteArray name)
    : folderFd_(folderFd), fd_(fd), name_(std::move(name)) {}

OutputFile::~OutputFile() {
    close(fd_);
    close(folderFd_);
}

int OutputFile::duplicateDescriptor() const {
    return fcntl(fd_, F_DUPFD_CLOEXEC, 0);
}

bool OutputFile::removeIfUnchanged() {
    struct stat created {};
    struct stat named {};
    // A failing stat, or a different device or inode, counts as changed: nothing is removed and
    // false is returned.
    if (fstat(fd_, &created) != 0 ||
        fstatat(folderFd_, name_.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        created.st_dev != named.st_dev || created.st_ino != named.st_ino) {
        return false;
    }
    return unlinkat(folderFd_, name_.constData(), 0) == 0;
}
