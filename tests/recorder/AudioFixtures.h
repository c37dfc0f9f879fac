/*
 * Generates interleaved 16-bit test tones and decodes encoder output back into one float vector
 * per channel, so tests can measure pitch and level. decode opens an FFmpeg decoder, optionally
 * runs the codec's parser over the concatenated bytes, sends each packet, passes every frame it
 * yields to detail::append, and finally drains the decoder. append turns float, 16-bit and 32-bit
 * samples, packed or planar, into floats where full scale is 1. toneFrequency and rms then work on
 * one channel between two sample positions.
 */
#pragma once

// Generated PCM and a decoder for what the audio encoders produce, so tests can check that a
// tone survives the trip through an encoder.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/samplefmt.h>
}

#include "recorder/TDFFmpeg.h"

namespace audio_fixtures {

// Interleaved signed 16-bit PCM: a sine of the frequency on every channel.
inline std::vector<int16_t> sine(double frequency, int sampleRate, int channels, int frames,
                                 double amplitude = 0.5) {
    // frames × channels samples; zero frames or channels gives an empty vector.
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    for (int i = 0; i < frames; ++i) {
        // Example: 1000 Hz at 48000 Hz repeats every 48 samples; with amplitude 0.5 the peak is
        // lround(0.5 × 32767) = 16384.
        const double value =
            amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / sampleRate);
        const auto sample = static_cast<int16_t>(std::lround(value * 32767.0));
        for (int c = 0; c < channels; ++c) {
            pcm[static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                sample;
        }
    }
    return pcm;
}

// Decoded audio, one float vector per channel.
struct Decoded {
    int sampleRate = 0;
    std::vector<std::vector<float>> channels;
    // Every channel holds the same number of samples, so the first one gives the count.
    size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

namespace detail {

// Appends one frame's samples to out, channel by channel; the first frame fixes the channel count
// and each frame overwrites sampleRate.
inline void append(Decoded &out, const AVFrame *frame) {
    const int channelCount = frame->ch_layout.nb_channels;
    out.sampleRate = frame->sample_rate;
    if (out.channels.empty()) {
        out.channels.resize(static_cast<size_t>(channelCount));
    }
    // A later frame with a different count throws instead of mixing channels.
    if (static_cast<int>(out.channels.size()) != channelCount) {
        throw std::runtime_error("channel count changed while decoding");
    }
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    for (int c = 0; c < channelCount; ++c) {
        for (int i = 0; i < frame->nb_samples; ++i) {
            const int plane = planar ? c : 0;
            // Packed samples are interleaved in plane 0: for stereo, sample 3 of the right channel
            // sits at index 3 × 2 + 1 = 7; planar samples sit at i in plane c.
            const int index = planar ? i : i * channelCount + c;
            float value = 0;
            // Mapping planar formats to their packed form lets one case cover both layouts.
            switch (av_get_packed_sample_fmt(format)) {
                case AV_SAMPLE_FMT_FLT:
                    value = reinterpret_cast<const float *>(frame->extended_data[plane])[index];
                    break;
                case AV_SAMPLE_FMT_S16:
                    // Divided by 32768 so -32768 becomes exactly -1.0 and 16384 becomes 0.5.
                    value = reinterpret_cast<const int16_t *>(frame->extended_data[plane])[index] /
                            32768.0f;
                    break;
                case AV_SAMPLE_FMT_S32:
                    // The 32-bit value is divided by 2^31 in double before narrowing, keeping the
                    // fraction exact.
                    value = static_cast<float>(
                        reinterpret_cast<const int32_t *>(frame->extended_data[plane])[index] /
                        2147483648.0);
                    break;
                default:
                    throw std::runtime_error("unexpected decoded sample format");
            }
            out.channels[static_cast<size_t>(c)].push_back(value);
        }
    }
}

// Takes frames until the decoder asks for more input or has none left; unref makes the frame
// reusable for the next receive.
inline void receiveAll(AVCodecContext *decoder, AVFrame *frame, Decoded &out) {
    while (avcodec_receive_frame(decoder, frame) >= 0) {
        append(out, frame);
        av_frame_unref(frame);
    }
}

}  // namespace detail

// Decodes whole packets (extradata for raw AAC), or with `parse` a byte stream that the
// codec's parser splits into packets (ADTS, MP3).
inline Decoded decode(AVCodecID codecId, const std::vector<std::vector<uint8_t>> &packets,
                      const std::vector<uint8_t> &extradata = {}, bool parse = false) {
    // Frees the parser when it goes out of scope, including when an exception is thrown.
    struct ParserDeleter {
        void operator()(AVCodecParserContext *parser) const { av_parser_close(parser); }
    };
    const AVCodec *codec = avcodec_find_decoder(codecId);
    if (!codec) {
        throw std::runtime_error("no decoder");
    }
    TDAVCodecContextPtr decoder(avcodec_alloc_context3(codec));
    TDAVPacketPtr packet(av_packet_alloc());
    TDAVFramePtr frame(av_frame_alloc());
    // Only asked for with parse; a codec without a parser then throws below.
    std::unique_ptr<AVCodecParserContext, ParserDeleter> parser(parse ? av_parser_init(codecId)
                                                                      : nullptr);
    if (!decoder || !packet || !frame || (parse && !parser)) {
        throw std::runtime_error("no decoder");
    }
    if (!extradata.empty()) {
        // Zeroed padding is added past the configuration bytes because FFmpeg decoders may read
        // beyond the end; the buffer comes from av_mallocz so the codec context can free it.
        decoder->extradata =
            static_cast<uint8_t *>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(decoder->extradata, extradata.data(), extradata.size());
        decoder->extradata_size = static_cast<int>(extradata.size());
    }
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        throw std::runtime_error("decoder does not open");
    }

    Decoded out;
    // Copies bytes into a fresh packet, sends it and collects whatever frames it produced; a
    // packet the decoder rejects is dropped and the loop goes on with the next.
    auto feed = [&](const uint8_t *data, int size) {
        if (av_new_packet(packet.get(), size) < 0) {
            throw std::runtime_error("no memory");
        }
        std::memcpy(packet->data, data, static_cast<size_t>(size));
        if (avcodec_send_packet(decoder.get(), packet.get()) >= 0) {
            detail::receiveAll(decoder.get(), frame.get(), out);
        }
        av_packet_unref(packet.get());
    };
    if (parse) {
        // The packets are joined into one byte stream so the parser sees frame boundaries wherever
        // they fall.
        std::vector<uint8_t> stream;
        for (const auto &p : packets) {
            stream.insert(stream.end(), p.begin(), p.end());
        }
        const size_t size = stream.size();
        // Padding after the real bytes keeps the parser's reads past the end inside the buffer;
        // left still counts only the real bytes.
        stream.resize(size + AV_INPUT_BUFFER_PADDING_SIZE);
        const uint8_t *data = stream.data();
        int left = static_cast<int>(size);
        for (;;) {
            uint8_t *parsed = nullptr;
            int parsedSize = 0;
            const int used = av_parser_parse2(parser.get(), decoder.get(), &parsed, &parsedSize,
                                              data, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0) {
                throw std::runtime_error("parser failed");
            }
            data += used;
            left -= used;
            if (parsedSize > 0) {
                feed(parsed, parsedSize);
            }
            // With no input left the parser hands out what it still holds, then nothing.
            if (left == 0 && parsedSize == 0) {
                break;
            }
        }
    } else {
        for (const auto &p : packets) {
            feed(p.data(), static_cast<int>(p.size()));
        }
    }
    // A null packet puts the decoder into draining mode so it returns the frames it still holds.
    avcodec_send_packet(decoder.get(), nullptr);
    detail::receiveAll(decoder.get(), frame.get(), out);
    return out;
}

// The frequency of a tone from its rising zero crossings between two sample positions: the
// median of the cycles' lengths, so that a dropout of the sound source (a gap, a jump) does not
// count as a change of pitch, while a wrong rate shifts every cycle.
inline double toneFrequency(const std::vector<float> &samples, int sampleRate, size_t begin,
                            size_t end) {
    // Positions of rising zero crossings, in fractional samples.
    std::vector<double> crossings;
    for (size_t i = begin + 1; i < end && i < samples.size(); ++i) {
        const float before = samples[i - 1];
        const float after = samples[i];
        if (before < 0 && after >= 0) {
            // Where the line between the two samples crosses zero.
            crossings.push_back(static_cast<double>(i - 1) + before / (before - after));
        }
    }
    // Fewer than two crossings (silence, a range of under one cycle, or begin past end) measure no
    // cycle and give 0.
    if (crossings.size() < 2) {
        return 0;
    }
    std::vector<double> cycles;
    for (size_t i = 1; i < crossings.size(); ++i) {
        cycles.push_back(crossings[i] - crossings[i - 1]);
    }
    // nth_element places the median without a full sort; with an even count it takes the upper of
    // the two middle values.
    std::nth_element(cycles.begin(), cycles.begin() + static_cast<ptrdiff_t>(cycles.size() / 2),
                     cycles.end());
    // Example: cycles of 48 samples at 48000 Hz give 1000 Hz.
    return static_cast<double>(sampleRate) / cycles[cycles.size() / 2];
}

// Root mean square of the samples in [begin, end), clamped to the vector's size; an empty range
// gives 0, and a sine of amplitude 0.5 gives about 0.354.
inline double rms(const std::vector<float> &samples, size_t begin, size_t end) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = begin; i < end && i < samples.size(); ++i, ++n) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

}  // namespace audio_fixtures
