#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A file opened for reading with unbuffered reads from a position the descriptor keeps, so a
// reader can follow a file that another writer is still growing. One thread at a time; the
// owner closes it (or the destructor does).
class FileHandle {
public:
    // nullptr when the file cannot be opened.
    static std::unique_ptr<FileHandle> fileHandleForReadingAtPath(const std::string &path);

    ~FileHandle();
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;

    // -1 once closed.
    int fileDescriptor() const { return fd_; }

    // Up to length bytes from the current position, which moves past them; fewer at the end
    // of the file or on a read error.
    std::vector<uint8_t> readDataOfLength(size_t length);
    // The same into the caller's memory; returns the count read.
    size_t readDataOfLength(uint8_t *destination, size_t length);

    uint64_t offsetInFile() const;
    void seekToFileOffset(uint64_t offset);
    // The file's current size; 0 when it cannot be read.
    uint64_t fileSize() const;

    void closeFile();

private:
    explicit FileHandle(int fd) : fd_(fd) {}

    int fd_;
};
