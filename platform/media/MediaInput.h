#pragma once

// A local media file open for reading with libavformat, for readers that must not hang: only
// plain files are opened (a FIFO or a device could block a read for ever), the bytes come
// through our own descriptor, and every read and every wait inside FFmpeg gives up once the
// input's deadline has passed.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct AVFormatContext;
struct AVIOContext;

class MediaInput {
public:
    // How long opening, and each later task given a fresh deadline, may take.
    static constexpr double kDefaultTimeout = 10;

    // Opens the plain file at the path and reads its header; stream facts are probed by
    // decoding only when the header leaves a codec parameter missing. Null with *error set (an
    // FFmpeg code) when the file is not a plain file, does not open or is not media.
    static std::unique_ptr<MediaInput> open(const std::string &path, int *error,
                                            double timeoutSeconds = kDefaultTimeout);
    ~MediaInput();
    MediaInput(const MediaInput &) = delete;
    MediaInput &operator=(const MediaInput &) = delete;

    AVFormatContext *context() const { return format_; }
    // Gives the input a fresh deadline, that many seconds from now.
    void setTimeout(double seconds);
    bool expired() const;

private:
    MediaInput() = default;
    static int read(void *opaque, uint8_t *buffer, int size);
    static int64_t seek(void *opaque, int64_t offset, int whence);
    static int interrupt(void *opaque);

    int fd_ = -1;
    int64_t position_ = 0;
    std::atomic<int64_t> deadline_{0};  // monotonic microseconds
    AVIOContext *io_ = nullptr;
    AVFormatContext *format_ = nullptr;
};
