/*
 * Encodes interleaved signed 16-bit PCM into raw AAC-LC packets with FFmpeg, behind an
 * AudioConverter-style C interface. AudioConverterNewSpecific checks both formats and any
 * requested encoder classes, then builds an AudioConverter and opens its encoder.
 * AudioConverterFillComplexBuffer asks the caller's input proc for PCM, resamples it with
 * swresample into a FIFO, feeds the encoder 1024-sample frames and copies the resulting packets
 * into the caller's buffer. The magic-cookie property is an MPEG-4 ES descriptor built around the
 * encoder's extradata, and setting the bit rate reopens the encoder from scratch. The AudioFormat
 * calls only report the encoder list for AAC.
 */
#include "platform/audio/AudioConverter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include "platform/foundation/Log.h"

namespace {

// Samples per channel in one AAC-LC frame. open() refuses an encoder whose frame_size differs,
// because supply() cuts frames of exactly this length.
constexpr uint32_t kAACFramesPerPacket = 1024;

// The encoders on offer: one AAC encoder, FFmpeg's native one, under the built-in maker code.
constexpr AudioClassDescription kEncoders[] = {
    {.type = kAudioEncoderComponentType,
     .subType = kAudioFormatMPEG4AAC,
     .manufacturer = kBuiltInAudioCodecManufacturer},
};

// Returns null when the linked FFmpeg has no encoder named aac; open() then reports the format
// unsupported and encodersOf() leaves the list empty.
const AVCodec *aacEncoder() {
    return avcodec_find_encoder_by_name("aac");
}

// Let unique_ptr release each FFmpeg object through its matching free function, so every early
// return in open() frees what was allocated so far.
struct CodecContextDeleter {
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct SwrDeleter {
    void operator()(SwrContext *swr) const { swr_free(&swr); }
};
struct FifoDeleter {
    void operator()(AVAudioFifo *fifo) const { av_audio_fifo_free(fifo); }
};
struct PacketDeleter {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};

// Accepts only interleaved, not big-endian, signed 16-bit integer PCM with 1 to 8 channels and
// exactly one sample per channel in a frame, e.g. stereo needs bytesPerFrame 4. The finite-rate
// check matters because the constructor rounds the rate.
bool isSupportedInput(const AudioStreamBasicDescription &in) {
    const uint32_t refused =
        kAudioFormatFlagIsFloat | kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsNonInterleaved;
    return in.formatID == kAudioFormatLinearPCM &&
           (in.formatFlags & kAudioFormatFlagIsSignedInteger) && !(in.formatFlags & refused) &&
           in.bitsPerChannel == 16 && in.channelsPerFrame >= 1 && in.channelsPerFrame <= 8 &&
           in.bytesPerFrame == 2 * in.channelsPerFrame && std::isfinite(in.sampleRate) &&
           in.sampleRate >= 1 && in.sampleRate <= 384000;
}

// Flags 0 and framesPerPacket 0 are taken as unspecified; otherwise the request must name AAC-LC
// and 1024 frames, the only shape open() produces.
bool isSupportedOutput(const AudioStreamBasicDescription &out) {
    return out.formatID == kAudioFormatMPEG4AAC &&
           (out.formatFlags == 0 || out.formatFlags == kMPEG4Object_AAC_LC) &&
           (out.framesPerPacket == 0 || out.framesPerPacket == kAACFramesPerPacket) &&
           out.channelsPerFrame >= 1 && out.channelsPerFrame <= 8 &&
           std::isfinite(out.sampleRate) && out.sampleRate >= 1 && out.sampleRate <= 384000;
}

// An entry matches only when type, subtype and manufacturer all agree.
bool isListed(const AudioClassDescription &description) {
    return std::any_of(std::begin(kEncoders), std::end(kEncoders), [&](const auto &entry) {
        return entry.type == description.type && entry.subType == description.subType &&
               entry.manufacturer == description.manufacturer;
    });
}

// An MPEG-4 descriptor header: the tag and a size in four bytes of seven bits each.
void putDescriptor(std::vector<uint8_t> &out, uint8_t tag, size_t size) {
    // Each size byte carries seven bits, high group first, with 0x80 set on all but the last. E.g.
    // size 34 gives 0x80 0x80 0x80 0x22; only sizes below 2^28 fit.
    out.push_back(tag);
    out.push_back(static_cast<uint8_t>(0x80 | ((size >> 21) & 0x7F)));
    out.push_back(static_cast<uint8_t>(0x80 | ((size >> 14) & 0x7F)));
    out.push_back(static_cast<uint8_t>(0x80 | ((size >> 7) & 0x7F)));
    out.push_back(static_cast<uint8_t>(size & 0x7F));
}

// Writes the low bytes of value, most significant first, e.g. 1536 in three bytes gives 00 06 00;
// higher bits are dropped.
void putBigEndian(std::vector<uint8_t> &out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// ES descriptor > decoder configuration > decoder-specific information (the
// AudioSpecificConfig), then the sync-layer configuration.
std::vector<uint8_t> makeMagicCookie(const uint8_t *config, size_t configSize, uint32_t bitRate,
                                     uint32_t channels) {
    // Each size counts the body below a five-byte header. The decoder configuration has 13 fixed
    // bytes (1 + 1 + 3 + 4 + 4), and the ES descriptor adds 3 bytes of identifier and flags plus
    // the 6-byte sync-layer descriptor. For a 2-byte config this gives 7, 20 and 34, so the cookie
    // is 39 bytes.
    const size_t specificInfo = 5 + configSize;
    const size_t decoderConfig = 13 + specificInfo;
    const size_t esDescriptor = 3 + 5 + decoderConfig + 5 + 1;
    std::vector<uint8_t> cookie;
    cookie.reserve(5 + esDescriptor);
    // Tag 0x03 is the ES descriptor; 0x04, 0x05 and 0x06 below are the decoder configuration,
    // decoder-specific information and sync-layer configuration, written in nesting order.
    putDescriptor(cookie, 0x03, esDescriptor);
    putBigEndian(cookie, 0, 2);  // ES identifier
    cookie.push_back(0);         // flags
    putDescriptor(cookie, 0x04, decoderConfig);
    cookie.push_back(0x40);                   // MPEG-4 audio
    cookie.push_back(0x15);                   // audio stream
    putBigEndian(cookie, 768 * channels, 3);  // largest AAC frame
    putBigEndian(cookie, bitRate, 4);         // maximum
    putBigEndian(cookie, bitRate, 4);         // average
    putDescriptor(cookie, 0x05, configSize);
    cookie.insert(cookie.end(), config, config + configSize);
    putDescriptor(cookie, 0x06, 1);
    cookie.push_back(0x02);  // predefined for MP4
    return cookie;
}

}  // namespace

// Owns one encoder, resampler and sample FIFO for one stream at a time. The C functions below
// treat AudioConverterRef as a pointer to it, so a successful open() must precede fill(),
// bitRate() or cookie().
class AudioConverter {
public:
    // Rates are rounded once, e.g. 44100.4 becomes 44100, and serve both the encoder's time base
    // and the resampler.
    AudioConverter(const AudioStreamBasicDescription &in, const AudioStreamBasicDescription &out)
        : in_(in),
          out_(out),
          inRate_(static_cast<int>(std::lround(in.sampleRate))),
          outRate_(static_cast<int>(std::lround(out.sampleRate))) {}

    // The unique_ptr members free the codec objects; the channel layouts are plain structs that
    // need their own uninit.
    ~AudioConverter() {
        av_channel_layout_uninit(&inLayout_);
        av_channel_layout_uninit(&outLayout_);
    }

    AudioConverter(const AudioConverter &) = delete;
    AudioConverter &operator=(const AudioConverter &) = delete;

    // A fresh encoder, resampler and queue: nothing of an earlier stream is kept.
    OSStatus open() {
        // Uninit comes before default, so a repeated open() does not leak the layouts built by the
        // previous one; each layout is FFmpeg's default for its channel count.
        av_channel_layout_uninit(&inLayout_);
        av_channel_layout_uninit(&outLayout_);
        av_channel_layout_default(&inLayout_, static_cast<int>(in_.channelsPerFrame));
        av_channel_layout_default(&outLayout_, static_cast<int>(out_.channelsPerFrame));

        const AVCodec *codec = aacEncoder();
        if (!codec) {
            return kAudioConverterErr_FormatNotSupported;
        }
        std::unique_ptr<AVCodecContext, CodecContextDeleter> context(avcodec_alloc_context3(codec));
        if (!context) {
            return kAudioConverterErr_EncoderFailed;
        }
        // Uses the encoder's first listed sample format, falling back to planar float when it
        // lists none; the resampler, FIFO and frames are then built for that format.
        context->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        context->sample_rate = outRate_;
        context->bit_rate = bitRate_;
        context->profile = FF_PROFILE_AAC_LOW;
        context->time_base = AVRational{1, outRate_};
        // Raw packets; the AudioSpecificConfig goes into the extradata.
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (av_channel_layout_copy(&context->ch_layout, &outLayout_) < 0) {
            return kAudioConverterErr_EncoderFailed;
        }
        // The 1024 frame size is required because supply() sends frames of kAACFramesPerPacket,
        // and nonempty extradata is required because the cookie is built from it.
        int ret = avcodec_open2(context.get(), codec, nullptr);
        if (ret < 0 || context->frame_size != static_cast<int>(kAACFramesPerPacket) ||
            context->extradata_size <= 0) {
            logLine("AudioConverter: the AAC encoder refuses %d Hz, %d channels (%d)", outRate_,
                    outLayout_.nb_channels, ret);
            return kAudioConverterErr_FormatNotSupported;
        }

        SwrContext *swr = nullptr;
        // Converts interleaved S16 at the input rate and channel count to the encoder's format,
        // rate and layout, e.g. 48000 Hz stereo to 44100 Hz mono.
        ret = swr_alloc_set_opts2(&swr, &outLayout_, context->sample_fmt, outRate_, &inLayout_,
                                  AV_SAMPLE_FMT_S16, inRate_, 0, nullptr);
        std::unique_ptr<SwrContext, SwrDeleter> resampler(swr);
        if (ret < 0 || swr_init(resampler.get()) < 0) {
            return kAudioConverterErr_FormatNotSupported;
        }
        // 2048 samples is only the starting size; av_audio_fifo_write grows the FIFO when
        // convert() writes more.
        std::unique_ptr<AVAudioFifo, FifoDeleter> fifo(
            av_audio_fifo_alloc(context->sample_fmt, outLayout_.nb_channels,
                                static_cast<int>(kAACFramesPerPacket) * 2));
        std::unique_ptr<AVPacket, PacketDeleter> pending(av_packet_alloc());
        if (!fifo || !pending) {
            return kAudioConverterErr_EncoderFailed;
        }

        // The cookie's rates come from the opened context, clamped at zero, and its buffer size
        // from the requested output channel count.
        cookie_ = makeMagicCookie(context->extradata, static_cast<size_t>(context->extradata_size),
                                  static_cast<uint32_t>(std::max<int64_t>(context->bit_rate, 0)),
                                  out_.channelsPerFrame);
        // Members are replaced only after every step has succeeded, so a failed reopen leaves the
        // earlier encoder, queue and pending packet in place. A successful reopen drops any
        // buffered audio and restarts timestamps at 0.
        context_ = std::move(context);
        resampler_ = std::move(resampler);
        fifo_ = std::move(fifo);
        pending_ = std::move(pending);
        nextPts_ = 0;
        inputEnded_ = false;
        encoderEnded_ = false;
        return kAudioConverterNoErr;
    }

    // Reopens the whole converter even when the rate is unchanged, so calling this mid-stream
    // discards queued samples and any packet waiting in pending_.
    OSStatus setBitRate(uint32_t bitRate) {
        bitRate_ = bitRate;
        return open();
    }

    // Reads the opened context, not bitRate_, so it reports the value the encoder holds after
    // open().
    uint32_t bitRate() const {
        return static_cast<uint32_t>(std::max<int64_t>(context_->bit_rate, 0));
    }

    const std::vector<uint8_t> &cookie() const { return cookie_; }

    // Writes up to *ioPackets packets back to back into the first output buffer, then writes back
    // the packet and byte counts. Fewer packets, possibly 0, with no error means the encoder has
    // drained. descriptions, when given, needs room for the requested count.
    OSStatus fill(AudioConverterComplexInputDataProc proc, void *userData, uint32_t *ioPackets,
                  AudioBufferList *outList, AudioStreamPacketDescription *descriptions) {
        const uint32_t asked = *ioPackets;
        AudioBuffer &out = outList->buffers[0];
        const uint32_t capacity = out.dataByteSize;
        uint32_t used = 0;
        uint32_t produced = 0;
        // Every exit goes through finish, so the caller always sees the counts of what was
        // actually copied, even on error.
        auto finish = [&](OSStatus status) {
            out.dataByteSize = used;
            *ioPackets = produced;
            return status;
        };

        while (produced < asked) {
            // A nonempty pending_ is a packet left over from a call that ran out of room; it is
            // copied before the encoder is asked for more.
            if (pending_->size == 0) {
                const int ret = avcodec_receive_packet(context_.get(), pending_.get());
                // The encoder wants input: supply() sends one frame or the end-of-stream flush,
                // then the loop tries to receive again.
                if (ret == AVERROR(EAGAIN)) {
                    const OSStatus status = supply(proc, userData);
                    if (status != kAudioConverterNoErr) {
                        return finish(status);
                    }
                    continue;
                }
                // The encoder reports end of stream only after the flush sent by supply(), so this
                // is the normal end of the output.
                if (ret == AVERROR_EOF) {
                    break;
                }
                if (ret < 0) {
                    return finish(kAudioConverterErr_EncoderFailed);
                }
            }
            const auto size = static_cast<uint32_t>(pending_->size);
            // used never exceeds capacity, so the subtraction cannot wrap. E.g. with capacity 1536
            // and packets of 400, 500 and 700, the third exceeds the 636 bytes left, so two
            // packets are returned and the third waits in pending_.
            if (size > capacity - used) {
                if (produced > 0) {
                    // Kept for the next call.
                    return finish(kAudioConverterNoErr);
                }
                // Kept, it would block every later packet behind it.
                logLine("AudioConverter: a packet of %u bytes does not fit %u bytes, dropped", size,
                        capacity);
                // Unreferencing empties pending_, so the next call asks the encoder for a fresh
                // packet instead of retrying this one.
                av_packet_unref(pending_.get());
                return finish(kAudioConverterErr_InvalidOutputSize);
            }
            std::memcpy(static_cast<uint8_t *>(out.data) + used, pending_->data, size);
            if (descriptions) {
                // Offsets count from out.data, so the first packet of each call starts at 0
                // whatever earlier calls wrote.
                descriptions[produced] = AudioStreamPacketDescription{
                    .startOffset = used, .variableFramesInPacket = 0, .dataByteSize = size};
            }
            used += size;
            ++produced;
            av_packet_unref(pending_.get());
        }
        return finish(kAudioConverterNoErr);
    }

private:
    // Gives the encoder one frame, or the end of the stream, pulling input as needed.
    OSStatus supply(AudioConverterComplexInputDataProc proc, void *userData) {
        // Asks the input proc for the frames still missing from one encoder frame, e.g. 724 when
        // 300 samples are queued. It loops until 1024 are queued or the input ends.
        const int frameSize = static_cast<int>(kAACFramesPerPacket);
        while (av_audio_fifo_size(fifo_.get()) < frameSize && !inputEnded_) {
            uint32_t packets = static_cast<uint32_t>(frameSize - av_audio_fifo_size(fifo_.get()));
            // The proc must point buffers[0] at its PCM and set the byte count. data starts null,
            // so a nonzero size with no pointer is caught below.
            AudioBufferList list = {
                .numberBuffers = 1,
                .buffers = {{.numberChannels = in_.channelsPerFrame,
                             .dataByteSize = 0,
                             .data = nullptr}},
            };
            AudioStreamPacketDescription *packetDescriptions = nullptr;
            // A nonzero status from the proc goes straight back to the fill call without marking
            // the input as ended.
            const OSStatus status = proc(this, &packets, &list, &packetDescriptions, userData);
            if (status != kAudioConverterNoErr) {
                return status;
            }
            // Zero packets marks the end of input; convert with no input then flushes the
            // resampler's buffered tail into the FIFO.
            if (packets == 0) {
                inputEnded_ = true;
                if (!convert(nullptr, 0)) {
                    return kAudioConverterErr_EncoderFailed;
                }
                break;
            }
            const AudioBuffer &buffer = list.buffers[0];
            if (buffer.dataByteSize > 0 && !buffer.data) {
                return kAudio_ParamError;
            }
            // The frame count comes from the bytes delivered, not from packets, and a trailing
            // partial frame is ignored, e.g. 4098 bytes of stereo give 1024 frames.
            const int frames = static_cast<int>(buffer.dataByteSize / in_.bytesPerFrame);
            if (frames > 0 && !convert(static_cast<const uint8_t *>(buffer.data), frames)) {
                return kAudioConverterErr_EncoderFailed;
            }
        }

        const int queued = av_audio_fifo_size(fifo_.get());
        // A full frame is sent whenever one is queued. After the input has ended, a shorter
        // remainder is sent too, e.g. 2500 samples go out as 1024, 1024 and 452.
        if (queued >= frameSize || (inputEnded_ && queued > 0)) {
            std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
            if (!frame) {
                return kAudioConverterErr_EncoderFailed;
            }
            frame->nb_samples = std::min(queued, frameSize);
            frame->format = context_->sample_fmt;
            frame->sample_rate = outRate_;
            if (av_channel_layout_copy(&frame->ch_layout, &outLayout_) < 0 ||
                av_frame_get_buffer(frame.get(), 0) < 0 ||
                av_audio_fifo_read(fifo_.get(), reinterpret_cast<void **>(frame->extended_data),
                                   frame->nb_samples) != frame->nb_samples) {
                return kAudioConverterErr_EncoderFailed;
            }
            // Timestamps count output samples, matching the 1/outRate time base set in open().
            frame->pts = nextPts_;
            nextPts_ += frame->nb_samples;
            return avcodec_send_frame(context_.get(), frame.get()) < 0
                       ? kAudioConverterErr_EncoderFailed
                       : kAudioConverterNoErr;
        }
        // The null flush frame is sent only once the input has ended and the FIFO is empty, and
        // only once; encoderEnded_ prevents a second flush.
        if (inputEnded_ && !encoderEnded_) {
            encoderEnded_ = true;
            avcodec_send_frame(context_.get(), nullptr);
        }
        return kAudioConverterNoErr;
    }

    // Resamples PCM into the queue; no input drains the resampler.
    bool convert(const uint8_t *pcm, int frames) {
        // swr_get_out_samples bounds the output for this input plus whatever the resampler still
        // buffers, so one conversion needs no second pass; 0 means nothing to write.
        const int room = swr_get_out_samples(resampler_.get(), frames);
        if (room < 0) {
            return false;
        }
        if (room == 0) {
            return true;
        }
        std::unique_ptr<AVFrame, FrameDeleter> converted(av_frame_alloc());
        if (!converted) {
            return false;
        }
        converted->nb_samples = room;
        converted->format = context_->sample_fmt;
        if (av_channel_layout_copy(&converted->ch_layout, &outLayout_) < 0 ||
            av_frame_get_buffer(converted.get(), 0) < 0) {
            return false;
        }
        // Interleaved S16 is a single plane, so one input pointer is enough; passing null input
        // instead drains the resampler.
        const uint8_t *input[1] = {pcm};
        const int count = swr_convert(resampler_.get(), converted->extended_data, room,
                                      pcm ? input : nullptr, frames);
        // Only the count actually produced is queued, which may be below room.
        return count >= 0 &&
               av_audio_fifo_write(fifo_.get(), reinterpret_cast<void **>(converted->extended_data),
                                   count) == count;
    }

    const AudioStreamBasicDescription in_;
    const AudioStreamBasicDescription out_;
    const int inRate_;
    const int outRate_;
    // Zero-initialised, so the uninit calls in open() and the destructor are valid before any
    // layout has been built.
    AVChannelLayout inLayout_ = {};
    AVChannelLayout outLayout_ = {};
    uint32_t bitRate_ = 0;
    std::unique_ptr<AVCodecContext, CodecContextDeleter> context_;
    std::unique_ptr<SwrContext, SwrDeleter> resampler_;
    std::unique_ptr<AVAudioFifo, FifoDeleter> fifo_;
    std::unique_ptr<AVPacket, PacketDeleter> pending_;  // a packet waiting for room
    std::vector<uint8_t> cookie_;
    // nextPts_ counts samples sent, inputEnded_ is set when the proc returns zero packets, and
    // encoderEnded_ is set once the flush has been sent; open() clears all three.
    int64_t nextPts_ = 0;
    bool inputEnded_ = false;
    bool encoderEnded_ = false;
};

// Fails with a parameter error on null pointers, or on a nonzero description count with no array.
// *outAudioConverter is cleared before the format checks, so every later failure leaves it null.
OSStatus AudioConverterNewSpecific(const AudioStreamBasicDescription *inSourceFormat,
                                   const AudioStreamBasicDescription *inDestinationFormat,
                                   uint32_t inNumberClassDescriptions,
                                   const AudioClassDescription *inClassDescriptions,
                                   AudioConverterRef *outAudioConverter) {
    if (!inSourceFormat || !inDestinationFormat || !outAudioConverter ||
        (inNumberClassDescriptions > 0 && !inClassDescriptions)) {
        return kAudio_ParamError;
    }
    *outAudioConverter = nullptr;
    if (!isSupportedInput(*inSourceFormat) || !isSupportedOutput(*inDestinationFormat)) {
        return kAudioConverterErr_FormatNotSupported;
    }
    // An empty description list accepts the built-in encoder; a nonempty list needs at least one
    // entry matching kEncoders.
    if (inNumberClassDescriptions > 0 &&
        std::none_of(inClassDescriptions, inClassDescriptions + inNumberClassDescriptions,
                     isListed)) {
        return kAudioConverterErr_FormatNotSupported;
    }
    // nothrow new turns an allocation failure into an encoder error instead of an exception.
    std::unique_ptr<AudioConverter> converter(
        new (std::nothrow) AudioConverter(*inSourceFormat, *inDestinationFormat));
    if (!converter) {
        return kAudioConverterErr_EncoderFailed;
    }
    // On failure the unique_ptr deletes the half-built converter.
    const OSStatus status = converter->open();
    if (status != kAudioConverterNoErr) {
        return status;
    }
    *outAudioConverter = converter.release();
    return kAudioConverterNoErr;
}

// Deleting null is a no-op, so disposing a null converter still succeeds.
OSStatus AudioConverterDispose(AudioConverterRef converter) {
    delete converter;
    return kAudioConverterNoErr;
}

OSStatus AudioConverterSetProperty(AudioConverterRef converter, uint32_t propertyID,
                                   uint32_t propertyDataSize, const void *propertyData) {
    if (!converter || !propertyData) {
        return kAudio_ParamError;
    }
    // Only the encode bit rate is settable, as a 4-byte value; the result is that of the reopen
    // done by setBitRate().
    if (propertyID != kAudioConverterEncodeBitRate) {
        return kAudioConverterErr_PropertyNotSupported;
    }
    if (propertyDataSize != sizeof(uint32_t)) {
        return kAudioConverterErr_BadPropertySizeError;
    }
    uint32_t bitRate = 0;
    std::memcpy(&bitRate, propertyData, sizeof bitRate);
    return converter->setBitRate(bitRate);
}

OSStatus AudioConverterGetPropertyInfo(AudioConverterRef converter, uint32_t propertyID,
                                       uint32_t *outSize, bool *outWritable) {
    if (!converter) {
        return kAudio_ParamError;
    }
    uint32_t size = 0;
    bool writable = false;
    switch (propertyID) {
        // Both output pointers are optional. The bit rate reports 4 writable bytes, and the cookie
        // reports its current size as read-only.
        case kAudioConverterEncodeBitRate:
            size = sizeof(uint32_t);
            writable = true;
            break;
        case kAudioConverterCompressionMagicCookie:
            size = static_cast<uint32_t>(converter->cookie().size());
            break;
        default:
            return kAudioConverterErr_PropertyNotSupported;
    }
    if (outSize) {
        *outSize = size;
    }
    if (outWritable) {
        *outWritable = writable;
    }
    return kAudioConverterNoErr;
}

OSStatus AudioConverterGetProperty(AudioConverterRef converter, uint32_t propertyID,
                                   uint32_t *ioPropertyDataSize, void *outPropertyData) {
    if (!converter || !ioPropertyDataSize || !outPropertyData) {
        return kAudio_ParamError;
    }
    switch (propertyID) {
        case kAudioConverterEncodeBitRate: {
            // The caller's size must hold the whole value; on success it is overwritten with the
            // number of bytes written.
            if (*ioPropertyDataSize < sizeof(uint32_t)) {
                return kAudioConverterErr_BadPropertySizeError;
            }
            const uint32_t bitRate = converter->bitRate();
            std::memcpy(outPropertyData, &bitRate, sizeof bitRate);
            *ioPropertyDataSize = sizeof bitRate;
            return kAudioConverterNoErr;
        }
        case kAudioConverterCompressionMagicCookie: {
            const std::vector<uint8_t> &cookie = converter->cookie();
            // A buffer smaller than the cookie receives nothing; AudioConverterGetPropertyInfo
            // gives the size needed.
            if (*ioPropertyDataSize < cookie.size()) {
                return kAudioConverterErr_BadPropertySizeError;
            }
            std::memcpy(outPropertyData, cookie.data(), cookie.size());
            *ioPropertyDataSize = static_cast<uint32_t>(cookie.size());
            return kAudioConverterNoErr;
        }
        default:
            return kAudioConverterErr_PropertyNotSupported;
    }
}

OSStatus AudioConverterFillComplexBuffer(AudioConverterRef converter,
                                         AudioConverterComplexInputDataProc inInputDataProc,
                                         void *inInputDataProcUserData,
                                         uint32_t *ioOutputDataPacketSize,
                                         AudioBufferList *outOutputData,
                                         AudioStreamPacketDescription *outPacketDescription) {
    // At least one output buffer with a non-null data pointer is required; its dataByteSize is the
    // capacity fill() writes into.
    if (!converter || !inInputDataProc || !ioOutputDataPacketSize || !outOutputData ||
        outOutputData->numberBuffers < 1 || !outOutputData->buffers[0].data) {
        return kAudio_ParamError;
    }
    return converter->fill(inInputDataProc, inInputDataProcUserData, ioOutputDataPacketSize,
                           outOutputData, outPacketDescription);
}

namespace {

OSStatus encodersOf(uint32_t propertyID, uint32_t inSpecifierSize, const void *inSpecifier,
                    std::vector<AudioClassDescription> &out) {
    // Only the encoder list is answered, and only for the AAC format ID passed as a 4-byte
    // specifier; other properties, sizes and formats each give their own error.
    if (propertyID != kAudioFormatProperty_Encoders) {
        return kAudioFormatUnsupportedPropertyError;
    }
    if (!inSpecifier || inSpecifierSize != sizeof(uint32_t)) {
        return kAudioFormatBadSpecifierSizeError;
    }
    uint32_t format = 0;
    std::memcpy(&format, inSpecifier, sizeof format);
    if (format != kAudioFormatMPEG4AAC) {
        return kAudioFormatUnsupportedDataFormatError;
    }
    // When FFmpeg has no aac encoder the list stays empty and the call still succeeds.
    if (aacEncoder()) {
        out.assign(std::begin(kEncoders), std::end(kEncoders));
    }
    return kAudioConverterNoErr;
}

}  // namespace

OSStatus AudioFormatGetPropertyInfo(uint32_t propertyID, uint32_t inSpecifierSize,
                                    const void *inSpecifier, uint32_t *outPropertyDataSize) {
    std::vector<AudioClassDescription> encoders;
    const OSStatus status = encodersOf(propertyID, inSpecifierSize, inSpecifier, encoders);
    if (status != kAudioConverterNoErr) {
        return status;
    }
    if (!outPropertyDataSize) {
        return kAudio_ParamError;
    }
    *outPropertyDataSize = static_cast<uint32_t>(encoders.size() * sizeof(AudioClassDescription));
    return kAudioConverterNoErr;
}

OSStatus AudioFormatGetProperty(uint32_t propertyID, uint32_t inSpecifierSize,
                                const void *inSpecifier, uint32_t *ioPropertyDataSize,
                                void *outPropertyData) {
    std::vector<AudioClassDescription> encoders;
    const OSStatus status = encodersOf(propertyID, inSpecifierSize, inSpecifier, encoders);
    if (status != kAudioConverterNoErr) {
        return status;
    }
    // A zero size may come with a null buffer; nothing is then copied and the size stays 0.
    if (!ioPropertyDataSize || (*ioPropertyDataSize > 0 && !outPropertyData)) {
        return kAudio_ParamError;
    }
    // Copies only whole entries that fit, e.g. a buffer one and a half entries long receives one,
    // then writes back the bytes copied.
    const size_t count =
        std::min<size_t>(encoders.size(), *ioPropertyDataSize / sizeof(AudioClassDescription));
    if (count > 0) {
        std::memcpy(outPropertyData, encoders.data(), count * sizeof(AudioClassDescription));
    }
    *ioPropertyDataSize = static_cast<uint32_t>(count * sizeof(AudioClassDescription));
    return kAudioConverterNoErr;
}
