#pragma once

// Where the flashes and beeps of a recording begin, read from the movie by its timestamps as a
// player reads it: a flash at the first bright picture after a dark one, a beep at the first
// sample where the beep's tone rises past half its height. For the recordings of flashes and
// beeps that measure how the sound keeps in step with the picture.

#include <algorithm>
#include <complex>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "platform/media/FFmpegOwners.h"

namespace recording_fixtures {

// The beeps to look for: a tone of this frequency and amplitude (of 1), each beginning at
// least gapSeconds after the one before.
struct BeepShape {
    double hz;
    double amplitude;
    double gapSeconds;
};

// The tone's envelope, one sample at a time: the sound shifted down by the tone's frequency and
// averaged over the 2 ms centred on each sample, so that a beep's envelope is at half its
// height at its first sample. Other sounds (a server's steady tone) hardly move it.
class BeepDetector {
public:
    BeepDetector(int rate, const BeepShape &shape)
        : shape_(shape),
          rate_(rate),
          window_(std::max(2, rate / 500)),
          ring_(window_),
          times_(window_) {}

    void add(float sample, double time) {
        const double phase =
            2 * std::numbers::pi * shape_.hz * static_cast<double>(n_ % rate_) / rate_;
        const std::complex<double> turned = static_cast<double>(sample) * std::polar(1.0, -phase);
        const auto slot = static_cast<size_t>(n_ % window_);
        sum_ += turned - ring_[slot];
        ring_[slot] = turned;
        times_[slot] = time;
        ++n_;
        if (n_ < window_) {
            return;
        }
        // The sample at the window's middle.
        const double middle = times_[static_cast<size_t>((n_ - window_ / 2 - 1) % window_)];
        const double envelope = 2 * std::abs(sum_) / static_cast<double>(window_);
        if (armed_ && envelope > shape_.amplitude / 2) {
            onsets.push_back(middle);
            armed_ = false;
        } else if (!armed_ && envelope < shape_.amplitude / 5 &&
                   middle - onsets.back() > shape_.gapSeconds) {
            armed_ = true;
        }
    }

    std::vector<double> onsets;

private:
    BeepShape shape_;
    int rate_;
    int64_t window_;
    std::vector<std::complex<double>> ring_;
    std::vector<double> times_;
    std::complex<double> sum_;
    int64_t n_ = 0;
    bool armed_ = true;
};

// The first channel's sample of a decoded frame, from -1 to 1.
inline std::optional<float> firstChannel(const AVFrame *frame, int i) {
    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format));
    const int at = planar ? i : i * frame->ch_layout.nb_channels;
    switch (frame->format) {
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP:
            return reinterpret_cast<const float *>(frame->extended_data[0])[at];
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P:
            return reinterpret_cast<const int16_t *>(frame->extended_data[0])[at] / 32768.0f;
        default:
            return std::nullopt;
    }
}

// The mean luma of a picture, sampling every eighth pixel of every eighth row; none when the
// picture is not 8-bit YUV with its luma in a plane of its own.
inline std::optional<double> meanLuma(const AVFrame *frame) {
    const AVPixFmtDescriptor *format =
        av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    if (!format || (format->flags & AV_PIX_FMT_FLAG_RGB) || format->comp[0].plane != 0 ||
        format->comp[0].step != 1 || format->comp[0].depth != 8) {
        return std::nullopt;
    }
    double sum = 0;
    int count = 0;
    for (int y = 0; y < frame->height; y += 8) {
        const uint8_t *row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
        for (int x = 0; x < frame->width; x += 8) {
            sum += row[x];
            ++count;
        }
    }
    return count > 0 ? sum / count : 0;
}

// The flash and beep onsets of a movie, in seconds of its time line.
struct Onsets {
    std::vector<double> flashes;
    std::vector<double> beeps;
    std::string why;  // empty when the movie was read to its end
};

inline Onsets onsetsOf(const std::string &path, const BeepShape &shape) {
    Onsets out;
    int error = 0;
    media::InputFormatPtr input = media::openInput(path, &error);
    if (!input) {
        out.why = "can't read " + path + ": " + media::errorText(error);
        return out;
    }
    const int streams[] = {
        av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0),
        av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0)};
    media::CodecContextPtr decoders[2];
    for (int i = 0; i < 2; ++i) {
        if (streams[i] < 0) {
            out.why = i == 0 ? "no video in the file" : "no sound in the file";
            return out;
        }
        const AVCodecParameters *parameters = input->streams[streams[i]]->codecpar;
        const AVCodec *codec = avcodec_find_decoder(parameters->codec_id);
        decoders[i].reset(avcodec_alloc_context3(codec));
        if (!codec || !decoders[i] ||
            avcodec_parameters_to_context(decoders[i].get(), parameters) < 0) {
            out.why = "no decoder for the file's streams";
            return out;
        }
        decoders[i]->pkt_timebase = input->streams[streams[i]]->time_base;
        decoders[i]->thread_count = 4;
        if (avcodec_open2(decoders[i].get(), codec, nullptr) < 0) {
            out.why = "no decoder for the file's streams";
            return out;
        }
    }
    if (decoders[1]->sample_rate <= 0) {
        out.why = "sound without a sample rate";
        return out;
    }
    const int rate = decoders[1]->sample_rate;
    BeepDetector beeps(rate, shape);
    bool bright = false;
    media::PacketPtr packet(av_packet_alloc());
    media::FramePtr frame(av_frame_alloc());

    // Takes every frame the decoder has ready.
    auto receive = [&](int i) {
        const double timeBase = av_q2d(input->streams[streams[i]]->time_base);
        while (avcodec_receive_frame(decoders[i].get(), frame.get()) >= 0) {
            if (frame->best_effort_timestamp == AV_NOPTS_VALUE) {
                av_frame_unref(frame.get());
                continue;
            }
            const double time = static_cast<double>(frame->best_effort_timestamp) * timeBase;
            if (i == 0) {
                const std::optional<double> luma = meanLuma(frame.get());
                if (!luma) {
                    out.why = "pictures in an unexpected format";
                } else if (!bright && *luma > 128) {
                    out.flashes.push_back(time);
                }
                bright = luma && *luma > 128;
            } else {
                for (int s = 0; s < frame->nb_samples; ++s) {
                    const std::optional<float> sample = firstChannel(frame.get(), s);
                    if (!sample) {
                        out.why = "sound in an unexpected format";
                        break;
                    }
                    beeps.add(*sample, time + static_cast<double>(s) / rate);
                }
            }
            av_frame_unref(frame.get());
        }
    };
    while (out.why.empty() && av_read_frame(input.get(), packet.get()) >= 0) {
        for (int i = 0; i < 2; ++i) {
            if (packet->stream_index == streams[i] &&
                avcodec_send_packet(decoders[i].get(), packet.get()) >= 0) {
                receive(i);
            }
        }
        av_packet_unref(packet.get());
    }
    for (int i = 0; i < 2; ++i) {
        avcodec_send_packet(decoders[i].get(), nullptr);
        receive(i);
    }
    out.beeps = std::move(beeps.onsets);
    return out;
}

}  // namespace recording_fixtures
