// The media extractor over any bytes held in memory: open, describe every stream, and decode a
// picture at the default time and at one from the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/MediaExtractor.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace {

// The fuzz input copied into memory, with the read position that both callbacks share through the
// AVIO opaque pointer; every change to position keeps it within 0 and data.size().
struct Bytes {
    std::vector<uint8_t> data;
    size_t position = 0;
};

// Copies up to size bytes from the position and moves it on. At the end it returns AVERROR_EOF
// rather than 0: for 10 bytes at position 8, the first call copies 2 and the next returns EOF.
int readBytes(void *opaque, uint8_t *buffer, int size) {
    auto *bytes = static_cast<Bytes *>(opaque);
    const size_t left = bytes->data.size() - bytes->position;
    const size_t count = std::min(left, static_cast<size_t>(size));
    if (count == 0) {
        return AVERROR_EOF;
    }
    memcpy(buffer, bytes->data.data() + bytes->position, count);
    bytes->position += count;
    return static_cast<int>(count);
}

int64_t seekBytes(void *opaque, int64_t offset, int whence) {
    auto *bytes = static_cast<Bytes *>(opaque);
    const auto size = static_cast<int64_t>(bytes->data.size());
    int64_t target = 0;
    // AVSEEK_FORCE is masked off, so a forced seek takes the same path as a plain one. AVSEEK_SIZE
    // reports the length and leaves the position where it is.
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return size;
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = static_cast<int64_t>(bytes->position) + offset;
            break;
        case SEEK_END:
            target = size + offset;
            break;
        default:
            return AVERROR(EINVAL);
    }
    // A target equal to the size is allowed and leaves the position at the end, where the next
    // read returns EOF; anything before 0 or past the end is refused.
    if (target < 0 || target > size) {
        return AVERROR(EINVAL);
    }
    bytes->position = static_cast<size_t>(target);
    return target;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The extractor's log lines would drown the fuzzer's own.
    if (freopen("/dev/null", "w", stdout) == nullptr) {
        return 0;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Bytes bytes{std::vector<uint8_t>(data, data + size), 0};
    constexpr int kBufferSize = 4096;
    // The buffer comes from av_malloc because the AVIO context takes it over and may swap it for
    // another. The 0 write flag and the null write callback make the context read-only.
    auto *buffer = static_cast<uint8_t *>(av_malloc(kBufferSize));
    AVIOContext *io =
        avio_alloc_context(buffer, kBufferSize, 0, &bytes, readBytes, nullptr, seekBytes);
    // The context was never made, so nothing else owns the buffer and it is freed here.
    if (io == nullptr) {
        av_free(buffer);
        return 0;
    }
    MediaExtractor *me = me_alloc();
    if (me_open_io(me, io) == 0) {
        MEMeta *metas = nullptr;
        int32_t count = 0;
        if (me_get_metas(me, &metas, &count) == 0) {
            for (int32_t i = 0; i < count; ++i) {
                // Each description's text must end within 2048 bytes, terminator included.
                if (strlen(metas[i].text) > 2047) {
                    abort();
                }
            }
            // -1 asks for the default time. The second time comes from the input's last byte when
            // there are more than 8 bytes: a last byte of 25 gives 25 × 40000 = 1000000.
            const int64_t times[] = {-1,
                                     size > 8 ? static_cast<int64_t>(data[size - 1]) * 40000 : 0};
            for (const int64_t t : times) {
                uint8_t *rgb = nullptr;
                int32_t width = 0;
                int32_t height = 0;
                // A success must come with a buffer and a positive width and height; the buffer,
                // three bytes a pixel, is released with free.
                if (me_extract_frame(me, t, &rgb, &width, &height) == 0) {
                    if (rgb == nullptr || width <= 0 || height <= 0) {
                        abort();
                    }
                    // The whole buffer is there: touch its last byte.
                    volatile uint8_t last = rgb[static_cast<size_t>(width) * height * 3 - 1];
                    (void)last;
                    free(rgb);
                }
            }
        }
    }
    // Close and free run whether or not the open succeeded.
    me_close(me);
    me_free(&me);
    // The buffer is freed through io->buffer, not the local pointer, since the context may have
    // replaced it.
    av_freep(&io->buffer);
    avio_context_free(&io);
    return 0;
}
