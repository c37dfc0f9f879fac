#include "recorder/TDMovieDurations.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

namespace {

// The movie header stands in the first boxes; anything larger is not one of ours.
constexpr int64_t kMaxMovieBoxSize = 1 << 20;

uint32_t read32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint64_t read64(const uint8_t *p) {
    return (uint64_t{read32(p)} << 32) | read32(p + 4);
}

void write32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

void write64(uint8_t *p, uint64_t v) {
    write32(p, static_cast<uint32_t>(v >> 32));
    write32(p + 4, static_cast<uint32_t>(v));
}

constexpr uint32_t fourcc(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

struct Box {
    uint32_t type = 0;
    size_t payload = 0;  // offset of the payload in the buffer
    size_t end = 0;      // offset behind the box
};

// The box at `at` inside [at, end) of `data`; nothing when no whole box starts there.
std::optional<Box> boxAt(const std::vector<uint8_t> &data, size_t at, size_t end) {
    if (end > data.size() || at + 8 > end) {
        return std::nullopt;
    }
    uint64_t size = read32(&data[at]);
    size_t header = 8;
    if (size == 1) {
        if (at + 16 > end) {
            return std::nullopt;
        }
        size = read64(&data[at + 8]);
        header = 16;
    } else if (size == 0) {
        size = end - at;
    }
    if (size < header || size > end - at) {
        return std::nullopt;
    }
    return Box{read32(&data[at + 4]), at + header, at + static_cast<size_t>(size)};
}

std::optional<Box> child(const std::vector<uint8_t> &data, const Box &parent, uint32_t type) {
    for (size_t at = parent.payload; at < parent.end;) {
        std::optional<Box> box = boxAt(data, at, parent.end);
        if (!box) {
            return std::nullopt;
        }
        if (box->type == type) {
            return box;
        }
        at = box->end;
    }
    return std::nullopt;
}

// A full box's duration field: where it lies and how wide it is, after the fields that come
// before it in version 0 (32-bit) and version 1 (64-bit) layouts.
struct DurationField {
    size_t offset = 0;
    bool wide = false;
};

std::optional<DurationField> durationField(const std::vector<uint8_t> &data, const Box &box,
                                           size_t before0, size_t before1) {
    if (box.payload >= box.end) {
        return std::nullopt;
    }
    const bool wide = data[box.payload] == 1;
    const size_t offset = box.payload + 4 + (wide ? before1 : before0);
    if (offset + (wide ? 8 : 4) > box.end) {
        return std::nullopt;
    }
    return DurationField{offset, wide};
}

// Writes `value` into the field; false when a 32-bit field cannot hold it (all ones would
// mean "unknown", so the field keeps what it has).
bool setDuration(std::vector<uint8_t> &data, const DurationField &field, int64_t value) {
    if (value < 0) {
        return false;
    }
    if (field.wide) {
        write64(&data[field.offset], static_cast<uint64_t>(value));
        return true;
    }
    if (value >= int64_t{0xFFFFFFFF}) {
        return false;
    }
    write32(&data[field.offset], static_cast<uint32_t>(value));
    return true;
}

// The timescale that stands just before a v0 or v1 duration field.
uint32_t timescaleBefore(const std::vector<uint8_t> &data, const DurationField &field) {
    return read32(&data[field.offset - 4]);
}

// Repeats `step(done)` (a pread or pwrite of what is left from `done` bytes on) until all
// `size` bytes went; false with errno set when one fails or moves nothing.
template <typename Step>
bool transferAll(size_t size, Step step) {
    for (size_t done = 0; done < size;) {
        const ssize_t n = step(done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool readAll(int fd, uint8_t *buffer, size_t size, off_t offset) {
    return transferAll(size, [&](size_t done) {
        return pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
    });
}

bool writeAll(int fd, const uint8_t *buffer, size_t size, off_t offset) {
    return transferAll(size, [&](size_t done) {
        return pwrite(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
    });
}

}  // namespace

int TDMovieSetDurations(int fd, const std::vector<int64_t> &trackDurationsUs) {
    // Find the movie box among the top-level boxes at the start of the file.
    off_t at = 0;
    uint64_t moovSize = 0;
    for (int i = 0; i < 8 && moovSize == 0; ++i) {
        uint8_t header[16];
        if (!readAll(fd, header, 8, at)) {
            return AVERROR(errno);
        }
        uint64_t size = read32(header);
        if (size == 1) {
            if (!readAll(fd, header + 8, 8, at + 8)) {
                return AVERROR(errno);
            }
            size = read64(header + 8);
        }
        if (size < 8 || size > static_cast<uint64_t>(INT64_MAX - at)) {
            return AVERROR_INVALIDDATA;
        }
        if (read32(header + 4) == fourcc("moov")) {
            moovSize = size;
        } else {
            at += static_cast<off_t>(size);
        }
    }
    if (moovSize == 0 || moovSize > kMaxMovieBoxSize) {
        return AVERROR_INVALIDDATA;
    }

    std::vector<uint8_t> data(static_cast<size_t>(moovSize));
    if (!readAll(fd, data.data(), data.size(), at)) {
        return AVERROR(errno);
    }
    const std::optional<Box> moov = boxAt(data, 0, data.size());
    const std::optional<Box> mvhd = moov ? child(data, *moov, fourcc("mvhd")) : std::nullopt;
    const std::optional<DurationField> movieField =
        mvhd ? durationField(data, *mvhd, 12, 20) : std::nullopt;
    if (!movieField) {
        return AVERROR_INVALIDDATA;
    }
    const uint32_t movieScale = timescaleBefore(data, *movieField);
    if (movieScale == 0) {
        return AVERROR_INVALIDDATA;
    }

    int64_t movieDuration = 0;
    for (size_t pos = moov->payload; pos < moov->end;) {
        const std::optional<Box> box = boxAt(data, pos, moov->end);
        if (!box) {
            break;
        }
        pos = box->end;
        if (box->type != fourcc("trak")) {
            continue;
        }
        const std::optional<Box> tkhd = child(data, *box, fourcc("tkhd"));
        const std::optional<Box> mdia = child(data, *box, fourcc("mdia"));
        const std::optional<Box> mdhd = mdia ? child(data, *mdia, fourcc("mdhd")) : std::nullopt;
        // tkhd: times, then track number and a reserved word before the duration.
        const std::optional<DurationField> trackField =
            tkhd ? durationField(data, *tkhd, 16, 24) : std::nullopt;
        const std::optional<DurationField> mediaField =
            mdhd ? durationField(data, *mdhd, 12, 20) : std::nullopt;
        if (!trackField || !mediaField) {
            continue;
        }
        const uint32_t trackId = read32(&data[trackField->offset - 8]);
        const uint32_t mediaScale = timescaleBefore(data, *mediaField);
        if (trackId == 0 || trackId > trackDurationsUs.size() || mediaScale == 0) {
            continue;
        }
        const int64_t us = trackDurationsUs[trackId - 1];
        const int64_t inMovie = av_rescale(us, movieScale, 1000000);
        setDuration(data, *trackField, inMovie);
        setDuration(data, *mediaField, av_rescale(us, mediaScale, 1000000));
        movieDuration = std::max(movieDuration, inMovie);
    }
    setDuration(data, *movieField, movieDuration);

    if (!writeAll(fd, data.data(), data.size(), at)) {
        return AVERROR(errno);
    }
    return 0;
}
