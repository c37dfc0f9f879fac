/*
 * Wraps a read-only descriptor. Reads loop until the requested count, end of file or a
 * non-interrupt error. Position and size come from lseek and fstat, and either reports 0 when the
 * descriptor is closed or the call fails.
 */
#include "platform/foundation/FileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

std::unique_ptr<FileHandle> FileHandle::fileHandleForReadingAtPath(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    return std::unique_ptr<FileHandle>(new FileHandle(fd));
}

FileHandle::~FileHandle() {
    closeFile();
}

std::vector<uint8_t> FileHandle::readDataOfLength(size_t length) {
    std::vector<uint8_t> data(length);
    // Sizes the vector for the full request, then shrinks it to the count actually read; for
    // example, asking 100 bytes with 40 left gives a 40-byte vector.
    data.resize(readDataOfLength(data.data(), length));
    return data;
}

size_t FileHandle::readDataOfLength(uint8_t *destination, size_t length) {
    size_t done = 0;
    while (fd_ >= 0 && done < length) {
        const ssize_t n = ::read(fd_, destination + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return done;
}

uint64_t FileHandle::offsetInFile() const {
    const off_t offset = fd_ >= 0 ? ::lseek(fd_, 0, SEEK_CUR) : -1;
    return offset < 0 ? 0 : static_cast<uint64_t>(offset);
}

void FileHandle::seekToFileOffset(uint64_t offset) {
    if (fd_ >= 0) {
        ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
    }
}

uint64_t FileHandle::fileSize() const {
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0 || info.st_size < 0) {
        return 0;
    }
    return static_cast<uint64_t>(info.st_size);
}

void FileHandle::closeFile() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Resetting to -1 makes a second close, such as the destructor's, do nothing.
        fd_ = -1;
    }
}
