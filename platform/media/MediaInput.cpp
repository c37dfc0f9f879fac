/*
 * Opens a local media file for libavformat through a custom I/O context. The file is opened by
 * descriptor, checked to be a regular file, and read with pread at a position this object tracks.
 * Reads and FFmpeg's interrupt callback compare the monotonic clock against a deadline. open
 * builds the descriptor, I/O context and format context in that order. It returns the object only
 * after the header, and any needed probing, succeeded before the deadline.
 */
#include "platform/media/MediaInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/time.h>
}

namespace {

constexpr int kBufferSize = 64 * 1024;

int64_t deadlineAfter(double seconds) {
    // Example: 10 seconds become 10,000,000 microseconds past av_gettime_relative. That clock is
    // monotonic, so changes of wall-clock time do not move the deadline.
    const double micros = seconds * 1e6;
    // A bound that is not a sane number of seconds is a day, never an overflow.
    const double bounded = std::isfinite(micros) && micros >= 0 ? std::min(micros, 864e8) : 864e8;
    return av_gettime_relative() + static_cast<int64_t>(bounded);
}

// True when a stream lacks what a reader of its facts or a decoder needs.
bool missesCodecParameters(const AVFormatContext *format) {
    // One stream lacking its codec, size or sound layout is enough to require probing. Streams of
    // other types are not checked.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters *codec = format->streams[i]->codecpar;
        if (codec->codec_type == AVMEDIA_TYPE_VIDEO &&
            (codec->codec_id == AV_CODEC_ID_NONE || codec->width <= 0 || codec->height <= 0)) {
            return true;
        }
        if (codec->codec_type == AVMEDIA_TYPE_AUDIO &&
            (codec->codec_id == AV_CODEC_ID_NONE || codec->sample_rate <= 0 ||
             codec->ch_layout.nb_channels <= 0)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::unique_ptr<MediaInput> MediaInput::open(const std::string &path, int *error,
                                             double timeoutSeconds) {
    // error must not be null, because every failure and the success path write it.
    auto fail = [error](int code) {
        *error = code;
        return nullptr;
    };
    if (path.empty()) {
        return fail(AVERROR(ENOENT));
    }
    // From here on, returning through fail destroys input, whose destructor releases whatever was
    // opened so far.
    std::unique_ptr<MediaInput> input(new MediaInput());
    input->setTimeout(timeoutSeconds);
    // Non-blocking, so that opening a FIFO without a writer returns at once.
    input->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (input->fd_ < 0) {
        return fail(AVERROR(errno));
    }
    struct stat info {};
    if (fstat(input->fd_, &info) != 0) {
        return fail(AVERROR(errno));
    }
    // Directories, FIFOs and devices are refused with EINVAL.
    if (!S_ISREG(info.st_mode)) {
        return fail(AVERROR(EINVAL));
    }
    auto *buffer = static_cast<uint8_t *>(av_malloc(kBufferSize));
    if (buffer == nullptr) {
        return fail(AVERROR(ENOMEM));
    }
    // Write flag 0 and no write callback make the context read-only. The callbacks receive input
    // as their opaque pointer.
    input->io_ = avio_alloc_context(buffer, kBufferSize, 0, input.get(), &MediaInput::read, nullptr,
                                    &MediaInput::seek);
    if (input->io_ == nullptr) {
        // io_ was not made, so the destructor would not free this buffer.
        av_free(buffer);
        return fail(AVERROR(ENOMEM));
    }
    AVFormatContext *format = avformat_alloc_context();
    if (format == nullptr) {
        return fail(AVERROR(ENOMEM));
    }
    format->pb = input->io_;
    // The custom I/O flag keeps avformat_close_input from freeing pb, which is why the destructor
    // frees io_ itself.
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->interrupt_callback.callback = &MediaInput::interrupt;
    format->interrupt_callback.opaque = input.get();
    // One file only: a playlist entry or a reference inside it opens nothing else, which could
    // be a FIFO or on another protocol.
    format->io_open = [](AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **) {
        return AVERROR(EPERM);
    };
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int ret = avformat_open_input(&format, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    // On failure FFmpeg frees the context and nulls format, so format_ stays null and the
    // destructor leaves it alone.
    if (ret < 0) {
        return fail(ret);
    }
    input->format_ = format;
    // Probing decodes packets and can be slow, so it runs only when a parameter is missing.
    if (missesCodecParameters(format) && (ret = avformat_find_stream_info(format, nullptr)) < 0) {
        return fail(ret);
    }
    // A deadline that passed during opening fails it even when FFmpeg's calls returned success.
    if (input->expired()) {
        return fail(AVERROR_EXIT);
    }
    *error = 0;
    return input;
}

MediaInput::~MediaInput() {
    // The format context is closed first, since closing it may still go through io_.
    if (format_ != nullptr) {
        avformat_close_input(&format_);
    }
    if (io_ != nullptr) {
        // FFmpeg may replace the context's buffer, so the current io_->buffer is freed rather than
        // the one allocated in open.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void MediaInput::setTimeout(double seconds) {
    deadline_.store(deadlineAfter(seconds));
}

bool MediaInput::expired() const {
    return av_gettime_relative() >= deadline_.load();
}

int MediaInput::read(void *opaque, uint8_t *buffer, int size) {
    auto *input = static_cast<MediaInput *>(opaque);
    if (input->expired()) {
        return AVERROR_EXIT;
    }
    for (;;) {
        // pread leaves the descriptor's own offset alone, so position_ is the only record of where
        // reading stands.
        const ssize_t count =
            pread(input->fd_, buffer, static_cast<size_t>(size), input->position_);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return AVERROR(errno);
        }
        // FFmpeg expects end of file as AVERROR_EOF rather than a count of 0.
        if (count == 0) {
            return AVERROR_EOF;
        }
        input->position_ += count;
        return static_cast<int>(count);
    }
}

int64_t MediaInput::seek(void *opaque, int64_t offset, int whence) {
    auto *input = static_cast<MediaInput *>(opaque);
    struct stat info {};
    // Only size queries and end-relative seeks need the file size. The FORCE flag is masked off
    // before whence is tested.
    if ((whence & AVSEEK_SIZE) != 0 || (whence & ~AVSEEK_FORCE) == SEEK_END) {
        if (fstat(input->fd_, &info) != 0) {
            return AVERROR(errno);
        }
    }
    int64_t position = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            // This reports the size without moving the position.
            return info.st_size;
        case SEEK_SET:
            position = offset;
            break;
        case SEEK_CUR:
            position = input->position_ + offset;
            break;
        case SEEK_END:
            position = info.st_size + offset;
            break;
        default:
            return AVERROR(EINVAL);
    }
    // A position past the end is accepted; the next read then reports end of file.
    if (position < 0) {
        return AVERROR(EINVAL);
    }
    input->position_ = position;
    return position;
}

int MediaInput::interrupt(void *opaque) {
    // A nonzero answer makes FFmpeg give up the blocking operation in progress.
    return static_cast<const MediaInput *>(opaque)->expired() ? 1 : 0;
}
