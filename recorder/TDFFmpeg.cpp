/*
 * Maps audio codec indices to FFmpeg codec ids and encoders, turns error codes into text, and
 * wraps a descriptor in an AVIOContext whose write and seek callbacks carry that descriptor in the
 * context's opaque pointer. TDDescriptorIOOpen takes over the descriptor and TDDescriptorIOClose
 * flushes it, closes it and frees the buffer and context, so the two are used as a pair.
 * TDNonStrictOutputFormat keeps one flagged copy per muxer in a map guarded by a mutex for the
 * whole process. TDFFmpegRegisterAll runs its checks once; a missing component is only logged, and
 * the network layer is initialised in any case.
 */
#include "recorder/TDFFmpeg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
}

#include "platform/foundation/Log.h"

AVCodecID TDCodecIdForIndex(int codecIndex) {
    switch (codecIndex) {
        case 1:
            return AV_CODEC_ID_PCM_S16LE;
        case 2:
            return AV_CODEC_ID_AAC;
        case 3:
            return AV_CODEC_ID_MP3;
        default:
            return AV_CODEC_ID_NONE;
    }
}

// For index 2 "libfdk_aac" wins when present, else the native "aac"; any lookup may still yield
// nullptr.
const AVCodec *TDFindAudioEncoder(int codecIndex) {
    switch (codecIndex) {
        case 2:
            if (const AVCodec *fdk = avcodec_find_encoder_by_name("libfdk_aac")) {
                return fdk;
            }
            return avcodec_find_encoder_by_name("aac");
        case 3:
            return avcodec_find_encoder_by_name("libmp3lame");
        default:
            return nullptr;
    }
}

std::string TDFFmpegErrorText(int code) {
    char text[128] = {0};
    // A negative result means FFmpeg has no text; the negated code is then taken as an errno, so
    // AVERROR(ENOENT) gives strerror(ENOENT).
    if (av_strerror(code, text, sizeof text) < 0) {
        return std::strerror(-code);
    }
    return text;
}

void TDFFmpegPrintError(int code) {
    std::printf("0x%X(%d) : %s\n\n", static_cast<unsigned>(code), code,
                TDFFmpegErrorText(code).c_str());
    std::fflush(stdout);
}

namespace {

constexpr int kDescriptorBufferSize = 64 * 1024;

// The descriptor is the pointer's value itself, not memory it points to.
int descriptorOf(void *opaque) {
    return static_cast<int>(reinterpret_cast<intptr_t>(opaque));
}

// Repeats until every byte is written, retrying after EINTR; a write of zero bytes becomes EIO so
// the loop cannot spin. Success returns the full size.
int writeDescriptor(void *opaque, uint8_t *buffer, int size) {
    const int fd = descriptorOf(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = write(fd, buffer + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? AVERROR(errno) : AVERROR(EIO);
        }
        done += static_cast<int>(n);
    }
    return size;
}

int64_t seekDescriptor(void *opaque, int64_t offset, int whence) {
    const int fd = descriptorOf(opaque);
    // AVSEEK_SIZE asks for the file's size without moving the position, so fstat answers it.
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    // AVSEEK_FORCE is a hint bit that lseek does not know, so it is masked out of whence.
    const off_t position = lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : static_cast<int64_t>(position);
}

}  // namespace

AVIOContext *TDDescriptorIOOpen(int fd, int *error) {
    int ignored = 0;
    // code refers to the caller's int or a local one, so later assignments need no null check.
    int &code = error ? *error : ignored;
    if (fd < 0) {
        code = AVERROR(EBADF);
        return nullptr;
    }
    auto *buffer = static_cast<unsigned char *>(av_malloc(kDescriptorBufferSize));
    // A pipe or socket cannot seek; the muxer then writes nothing that needs to go back.
    const bool seekable = lseek(fd, 0, SEEK_CUR) >= 0;
    AVIOContext *context =
        buffer ? avio_alloc_context(buffer, kDescriptorBufferSize, 1,
                                    reinterpret_cast<void *>(static_cast<intptr_t>(fd)), nullptr,
                                    writeDescriptor, seekable ? seekDescriptor : nullptr)
               : nullptr;
    // The descriptor is closed on this path too, so after the call the caller never owns it,
    // whatever the result.
    if (!context) {
        av_free(buffer);
        close(fd);
        code = AVERROR(ENOMEM);
        return nullptr;
    }
    code = 0;
    return context;
}

int TDDescriptorIOClose(AVIOContext **context) {
    if (!context || !*context) {
        return 0;
    }
    AVIOContext *io = *context;
    avio_flush(io);
    // Failed writes during the flush are kept in io->error; a failing close is reported only when
    // no earlier error exists.
    int result = io->error < 0 ? io->error : 0;
    if (close(descriptorOf(io->opaque)) != 0 && result == 0) {
        result = AVERROR(errno);
    }
    // avio_context_free leaves the buffer alone, and avio may have swapped it, so the context's
    // current one is freed here.
    av_freep(&io->buffer);
    avio_context_free(context);
    return result;
}

void TDAVFilterGraphDeleter::operator()(AVFilterGraph *graph) const {
    avfilter_graph_free(&graph);
}

const AVOutputFormat *TDNonStrictOutputFormat(const AVOutputFormat *format) {
    // Libavformat 59 keeps a muxer's whole description, callbacks included, in the public
    // struct, so a copy is a working muxer. Later releases wrap it in a private one.
    static_assert(LIBAVFORMAT_VERSION_MAJOR == 59, "copying a muxer needs libavformat 59");
    // nullptr and muxers already flagged come back unchanged, without a copy.
    if (!format || (format->flags & AVFMT_TS_NONSTRICT)) {
        return format;
    }
    static std::mutex mutex;
    static std::map<const AVOutputFormat *, std::unique_ptr<AVOutputFormat>> copies;
    std::lock_guard lock(mutex);
    // operator[] inserts an empty slot on first sight, so each muxer is copied once; entries are
    // never erased, keeping returned pointers valid.
    std::unique_ptr<AVOutputFormat> &copy = copies[format];
    if (!copy) {
        copy = std::make_unique<AVOutputFormat>(*format);
        copy->flags |= AVFMT_TS_NONSTRICT;
    }
    return copy.get();
}

void TDFFmpegRegisterAll() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const char *muxer : {"mp4", "mov", "flv"}) {
            if (!av_guess_format(muxer, nullptr, nullptr)) {
                logLine("FFmpeg: muxer \"%s\" is missing", muxer);
            }
        }
        for (const char *encoder : {"aac", "libmp3lame"}) {
            if (!avcodec_find_encoder_by_name(encoder)) {
                logLine("FFmpeg: encoder \"%s\" is missing", encoder);
            }
        }
        if (!avcodec_find_encoder_by_name("libfdk_aac")) {
            logLine("FFmpeg: no \"libfdk_aac\", AAC uses the native \"aac\" encoder");
        }
        // Listed, not probed: probing a network protocol connects to a default address.
        for (const char *protocol : {"file", "tcp", "rtmp", "http", "https"}) {
            void *opaque = nullptr;
            const char *name = nullptr;
            while ((name = avio_enum_protocols(&opaque, 1)) && std::strcmp(name, protocol) != 0) {
            }
            if (!name) {
                logLine("FFmpeg: protocol \"%s\" is missing", protocol);
            }
        }
        for (const char *filter :
             {"aresample", "abuffer", "buffer", "abuffersink", "buffersink", "afifo", "fifo"}) {
            if (!avfilter_get_by_name(filter)) {
                logLine("FFmpeg: filter \"%s\" is missing", filter);
            }
        }
        if (!av_bsf_get_by_name("aac_adtstoasc")) {
            logLine("FFmpeg: bitstream filter \"aac_adtstoasc\" is missing");
        }
        // Runs even when something above was missing.
        avformat_network_init();
    });
}
