#pragma once

// The function layer of the media extractor: opens a local media file with FFmpeg, describes
// the container and each stream as MEMeta texts, and decodes one video frame to packed RGB24.
//
// A context is used by one thread at a time; any thread. Opening takes the process-wide FFmpeg
// lock (FFmpegCommLock.h) and closing gives it back, on whichever thread closes, so a thread
// must not open a second context while it holds an open one. Log lines go to standard output.

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "media/MEMeta.h"

struct AVDictionary;
struct AVFormatContext;
struct AVIOContext;

struct MediaExtractor {
    AVFormatContext *fmt_ctx = nullptr;  // owned; the open input
    MEMeta *metas = nullptr;             // owned, with their texts; built on first request
    int32_t count = 0;
    int32_t video_stream_index = 0;  // first video stream; -1 without one
    std::atomic<int32_t> closed{0};  // 1 once closed; read by the interrupt callback
    bool holds_lock = false;         // this context's open took the FFmpeg lock
    // When the running open or extraction gives up (av_gettime_relative microseconds).
    std::atomic<int64_t> deadline_us{0};
    // FFmpeg's own opener of further inputs, which this context's opener checks first.
    int (*default_io_open)(AVFormatContext *, AVIOContext **, const char *, int,
                           AVDictionary **) = nullptr;
};

// How long an open or an extraction may read before it gives up, so that a file that stalls a
// demuxer cannot hold the FFmpeg lock for ever.
constexpr int64_t kMEOperationTimeoutUs = 10 * 1000 * 1000;

// A new zeroed context, or null when memory is short.
MediaExtractor *me_alloc();
// Opens the local file at path (UTF-8; only the file protocol is allowed, whatever the name
// looks like, and only plain files: not a FIFO or a device, neither the file itself nor one it
// names) and reads its stream facts. 0, or a negative FFmpeg code (or -1) with the lock
// given back. A context that is already open is refused with -1.
int me_open(MediaExtractor *me, const char *path);
// The same over an I/O context that the caller made and frees after me_close (in-memory input).
int me_open_io(MediaExtractor *me, AVIOContext *io);
// The entries (the container, then stream by stream) and their count; -1 with null and 0 when
// the context is not open or memory is short. The entries stay the context's.
int me_get_metas(MediaExtractor *me, MEMeta **metas, int32_t *count);
// The first video stream's picture at time_us (microseconds; negative or past the end means a
// third of the duration) as width x height x 3 bytes of packed RGB24 from malloc, which the
// caller frees. 0, or -1 with null and zero sizes. width and height may be null.
int me_extract_frame(MediaExtractor *me, int64_t time_us, uint8_t **rgb, int32_t *width,
                     int32_t *height);
// Frees the entries, closes the input and gives back the lock if this context holds it (a
// close without an open, or a second close, releases nothing). Returns 0.
int me_close(MediaExtractor *me);
// Frees the context (closing it first if it is still open) and clears the pointer.
void me_free(MediaExtractor **me);

// FFmpeg log callback that drops every line.
void me_log_callback(void *avcl, int level, const char *format, va_list args);
// FFmpeg's interrupt callback for the input: nonzero once the context is marked closed.
int me_interrupt_cb(void *me);
