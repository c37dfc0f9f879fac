/*
 * Implements the two kinds of export pipe and the input reading they share. Each pipe opens its
 * own copy of the track's file, seeks toward the window's start and checks the first packet it
 * reads, reopening from the start when the seek landed too late. PassthroughPipe copies packets,
 * holding back those that lead into the window until one falls inside it, then shifts every time
 * by the window's start. EncodingPipe decodes, drops frames outside the window, scales pictures or
 * resamples sound, and pulls packets from the encoder, feeding it only when the encoder asks for
 * more. open must succeed before next is called, and next is called until it returns AVERROR_EOF
 * or an error.
 */
#include "platform/media/ExportPipes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/media/ScalerColours.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace media {

// ---- Common input

int ExportPipe::openInput(bool seek) {
    int ret = 0;
    // Assigning closes any earlier context, so on a reopen in_ is stale until it is set again
    // below.
    input_ = media::openInput(track_.path, &ret);
    if (!input_) {
        return ret;
    }
    // The index is checked before the discard loop and before in_ is taken, so a bad index never
    // reaches streams[].
    if (track_.streamIndex < 0 || static_cast<unsigned>(track_.streamIndex) >= input_->nb_streams) {
        return AVERROR_STREAM_NOT_FOUND;
    }
    // Other streams are marked discarded so the demuxer skips most of their data; readPacket still
    // filters by stream index.
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        input_->streams[i]->discard =
            static_cast<int>(i) == track_.streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    in_ = input_->streams[track_.streamIndex];
    if (seek && from_ > 0) {
        // The window start in stream ticks, rounded down so the seek target is never after it. For
        // example, from_ 2.5 with time base 1/90000 gives 225000. The BACKWARD flag asks for the
        // key frame at or before that tick.
        const int64_t target = static_cast<int64_t>(std::floor(from_ / av_q2d(in_->time_base)));
        // A failed seek only costs reading from the start: packets before the window are
        // dropped either way.
        seekToCheck_ =
            av_seek_frame(input_.get(), track_.streamIndex, target, AVSEEK_FLAG_BACKWARD) >= 0;
    }
    return 0;
}

bool ExportPipe::seekMissedTheWindow(const AVPacket *packet) const {
    // Without an index the seek is a guess by bytes: it can land after the window's start, or
    // on a picture that needs one before it.
    if (in_->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(packet->flags & AV_PKT_FLAG_KEY)) {
        // A video seek must land on a key frame, or the pictures up to the next key frame could
        // not decode.
        return true;
    }
    // Sound is late only when its first packet starts after the window; a packet with no time is
    // accepted. For example, from_ 10 and a first packet at 10.02 s means the seek missed the
    // window.
    return packet->pts != AV_NOPTS_VALUE && seconds(packet->pts) > from_ + 1e-6;
}

int ExportPipe::readPacket(AVPacket *packet) {
    for (;;) {
        // Checked before every read, so a long skip through packets before the window can still be
        // stopped.
        if (stop_ != nullptr && stop_->load()) {
            return AVERROR_EXIT;
        }
        const int ret = av_read_frame(input_.get(), packet);
        if (ret < 0) {
            return ret;
        }
        if (packet->stream_index == track_.streamIndex) {
            // A packet without a presentation time takes its decode time, so the window tests
            // below have a time to compare.
            if (packet->pts == AV_NOPTS_VALUE) {
                packet->pts = packet->dts;
            }
            if (seekToCheck_) {
                // The flag is cleared before the check, and the reopen does not seek, so the
                // packet read after a reopen is never checked again.
                seekToCheck_ = false;
                if (seekMissedTheWindow(packet)) {
                    // Nothing has been handed out yet: read it all again from the start.
                    av_packet_unref(packet);
                    // Reopens without seeking, so reading starts at the file's first packet.
                    const int reopened = openInput(false);
                    if (reopened < 0) {
                        return reopened;
                    }
                    continue;
                }
            }
            return 0;
        }
        av_packet_unref(packet);
    }
}

namespace {

// Slack for comparing seconds, so a packet that rounding puts a hair off a window edge still
// counts as on it.
constexpr double kEpsilon = 1e-6;

// ---- Passthrough

class PassthroughPipe : public ExportPipe {
public:
    PassthroughPipe(const AssetTrack &track, double from, double to)
        : ExportPipe(track, from, to) {}

    // Copies the input stream's codec parameters unchanged; the packets themselves are never
    // decoded.
    int open(AVFormatContext *output) override {
        int ret = openInput();
        if (ret < 0) {
            return ret;
        }
        out_ = avformat_new_stream(output, nullptr);
        if (out_ == nullptr) {
            return AVERROR(ENOMEM);
        }
        if ((ret = avcodec_parameters_copy(out_->codecpar, in_->codecpar)) < 0) {
            return ret;
        }
        // Let the muxer pick the tag its container uses for the codec.
        out_->codecpar->codec_tag = 0;
        out_->time_base = in_->time_base;
        // The window start in input ticks, subtracted from every time going out. For example,
        // from_ 2.0 with time base 1/1000 gives 2000, so a packet at 2040 goes out at 40 and a
        // lead packet at 1960 goes out at −40.
        offset_ = static_cast<int64_t>(std::llround(from_ / av_q2d(in_->time_base)));
        return 0;
    }

    // Copied packets keep the input's time base, so the muxer rescales from it.
    AVRational packetTimeBase() const override { return in_->time_base; }

    int next(AVPacket *packet) override {
        for (;;) {
            // Held packets go out only once the window has started or ended, oldest first, one per
            // call.
            if (!lead_.empty() && started_) {
                av_packet_move_ref(packet, lead_.front().get());
                lead_.erase(lead_.begin());
                shift(packet);
                return 0;
            }
            if (done_) {
                return AVERROR_EOF;
            }
            PacketPtr read(av_packet_alloc());
            if (read == nullptr) {
                return AVERROR(ENOMEM);
            }
            const int ret = readPacket(read.get());
            if (ret == AVERROR_EOF) {
                finishWindow();
                continue;
            }
            if (ret < 0) {
                return ret;
            }
            const bool video = in_->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
            const double start = seconds(read->pts);
            // A negative duration counts as none, so end never falls before start.
            const double end = start + seconds(std::max<int64_t>(0, read->duration));
            const double decodeTime = read->dts != AV_NOPTS_VALUE ? seconds(read->dts) : start;
            // Video stops by decode time. A picture shown after to_ can come, in decode order,
            // before pictures shown before to_, so stopping on pts would drop those. Sound stops
            // by its start time.
            if ((video ? decodeTime : start) >= to_ - kEpsilon) {
                finishWindow();
                continue;
            }
            if (!started_) {
                if (video) {
                    // Pictures before the window are kept from its last key frame on, so the
                    // first picture in the window decodes.
                    if (start < from_ - kEpsilon) {
                        if (read->flags & AV_PKT_FLAG_KEY) {
                            // A key frame starts a new lead, so the queue always begins with the
                            // last key frame before the window.
                            lead_.clear();
                        }
                        // A picture before any key frame is dropped, since nothing queued could
                        // decode it.
                        if (read->flags & AV_PKT_FLAG_KEY || !lead_.empty()) {
                            lead_.push_back(std::move(read));
                        }
                        continue;
                    }
                    // The window's first picture is kept only if it is a key frame or can decode
                    // from the queued lead.
                    if (lead_.empty() && !(read->flags & AV_PKT_FLAG_KEY)) {
                        continue;  // nothing decodes before the first key frame
                    }
                } else if (read->duration > 0 ? end <= from_ + kEpsilon
                                              : start < from_ - kEpsilon) {
                    // Sound wholly before the window: only the last packet goes along, as the
                    // decoder of overlapping frames needs it for the window's first samples.
                    // Its time before zero keeps it out of view.
                    lead_.clear();
                    // Replacing rather than appending keeps exactly one sound packet ahead of the
                    // window.
                    lead_.push_back(std::move(read));
                    continue;
                }
                // From here on every packet is queued and then handed out on the loop's next pass.
                started_ = true;
            }
            lead_.push_back(std::move(read));
        }
    }

private:
    // What is queued still goes out, unless the window never started: pictures leading up to
    // a window that holds none are not the window's.
    void finishWindow() {
        // With no packet in the window, the queued lead is thrown away and next returns
        // AVERROR_EOF at once.
        if (!started_) {
            lead_.clear();
        }
        done_ = true;
        // Setting started_ lets any queue left behind drain before AVERROR_EOF.
        started_ = true;
    }

    void shift(AVPacket *packet) const {
        if (packet->pts != AV_NOPTS_VALUE) {
            // Packets before the window get negative times; missing times stay missing.
            packet->pts -= offset_;
        }
        if (packet->dts != AV_NOPTS_VALUE) {
            packet->dts -= offset_;
        }
    }

    int64_t offset_ = 0;
    bool started_ = false;
    bool done_ = false;
    // Holds the lead before the window starts; afterwards it holds at most the one packet just
    // read.
    std::vector<PacketPtr> lead_;  // packets waiting to go out, oldest first
};

// ---- Re-encoding

// The encoder's options for a quality preset.
void setEncoderOptions(AVCodecContext *encoder, const EncodeSettings &settings) {
    if (encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
        // libx264 private options, set on priv_data before the encoder is opened.
        av_opt_set(encoder->priv_data, "preset", settings.x264Preset, 0);
        av_opt_set_int(encoder->priv_data, "crf", settings.crf, 0);
    } else {
        // The rate is for two channels; one gets half.
        encoder->bit_rate = settings.audioBitRate * std::min(2, encoder->ch_layout.nb_channels) / 2;
    }
}

// The size that fits the box keeping the aspect, in even numbers.
void fitSize(int width, int height, int maxWidth, int maxHeight, int *outWidth, int *outHeight) {
    double scale = 1;
    // A box side of 0 or less leaves the size unscaled.
    if (maxWidth > 0 && maxHeight > 0) {
        // The scale never exceeds 1, so a small source is never enlarged. For example, 1920×1080
        // in a 1280×720 box gives 0.667, and 640·2 by 360·2 makes 1280×720.
        scale = std::min(
            {1.0, static_cast<double>(maxWidth) / width, static_cast<double>(maxHeight) / height});
    }
    *outWidth = std::max(2, static_cast<int>(std::lround(width * scale / 2)) * 2);
    *outHeight = std::max(2, static_cast<int>(std::lround(height * scale / 2)) * 2);
}

// Decodes the track's stream and re-encodes the frames in the window; next pulls encoder output
// and feeds the encoder one frame whenever it answers EAGAIN.
class EncodingPipe : public ExportPipe {
public:
    EncodingPipe(const AssetTrack &track, double from, double to, const EncodeSettings &settings)
        : ExportPipe(track, from, to), settings_(settings) {}

    int open(AVFormatContext *output) override {
        int ret = openInput();
        if (ret < 0) {
            return ret;
        }
        const AVCodec *decoder = avcodec_find_decoder(in_->codecpar->codec_id);
        if (decoder == nullptr) {
            return AVERROR_DECODER_NOT_FOUND;
        }
        decoder_.reset(avcodec_alloc_context3(decoder));
        if (!decoder_) {
            return AVERROR(ENOMEM);
        }
        if ((ret = avcodec_parameters_to_context(decoder_.get(), in_->codecpar)) < 0) {
            return ret;
        }
        // Tells the decoder which time base its packet times are in.
        decoder_->pkt_timebase = in_->time_base;
        if ((ret = avcodec_open2(decoder_.get(), decoder, nullptr)) < 0) {
            return ret;
        }
        const bool video = in_->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        const AVCodec *encoder = avcodec_find_encoder_by_name(video ? "libx264" : "aac");
        if (encoder == nullptr) {
            return AVERROR_ENCODER_NOT_FOUND;
        }
        encoder_.reset(avcodec_alloc_context3(encoder));
        if (!encoder_) {
            return AVERROR(ENOMEM);
        }
        ret = video ? setUpVideo() : setUpAudio(encoder);
        if (ret < 0) {
            return ret;
        }
        // Must be set before avcodec_open2, so the codec headers go into the extradata the output
        // stream copies below.
        if (output->oformat->flags & AVFMT_GLOBALHEADER) {
            encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        setEncoderOptions(encoder_.get(), settings_);
        if ((ret = avcodec_open2(encoder_.get(), encoder, nullptr)) < 0) {
            return ret;
        }
        if (!video) {
            // Sized for one encoder frame; av_audio_fifo_write grows the FIFO as needed.
            fifo_.reset(
                av_audio_fifo_alloc(encoder_->sample_fmt, encoder_->ch_layout.nb_channels,
                                    encoder_->frame_size > 0 ? encoder_->frame_size : 1024));
            if (!fifo_) {
                return AVERROR(ENOMEM);
            }
        }
        out_ = avformat_new_stream(output, nullptr);
        if (out_ == nullptr) {
            return AVERROR(ENOMEM);
        }
        // Copied only after the encoder is open, so the parameters include its extradata.
        if ((ret = avcodec_parameters_from_context(out_->codecpar, encoder_.get())) < 0) {
            return ret;
        }
        // The output stream's time base is a starting request; next's packets are in the encoder's
        // time base, which packetTimeBase reports.
        out_->time_base = encoder_->time_base;
        frame_.reset(av_frame_alloc());
        return frame_ ? 0 : AVERROR(ENOMEM);
    }

    AVRational packetTimeBase() const override { return encoder_->time_base; }

    int next(AVPacket *packet) override {
        for (;;) {
            int ret = avcodec_receive_packet(encoder_.get(), packet);
            // For example, a frame rate of 30/1 with time base 1/90000 gives a duration of 3000.
            if (ret == 0 && packet->duration <= 0 && encoder_->framerate.num > 0) {
                // The muxer needs every picture's length, the last one's too, or the file's
                // length leaves that picture out.
                packet->duration =
                    av_rescale_q(1, av_inv_q(encoder_->framerate), encoder_->time_base);
            }
            // AVERROR_EOF arrives only after endEncoding has flushed the encoder and its last
            // packet has been drained.
            if (ret != AVERROR(EAGAIN)) {
                return ret;  // a packet, the end, or an error
            }
            ret = encoder_->codec_type == AVMEDIA_TYPE_VIDEO ? feedVideo() : feedAudio();
            if (ret < 0) {
                return ret;
            }
        }
    }

private:
    int setUpVideo() {
        int width = 0;
        int height = 0;
        fitSize(decoder_->width, decoder_->height, settings_.maxWidth, settings_.maxHeight, &width,
                &height);
        encoder_->width = width;
        encoder_->height = height;
        encoder_->pix_fmt = AV_PIX_FMT_YUV420P;
        // The input's time base, so decoded timestamps, minus the window start, go straight to the
        // encoder.
        encoder_->time_base = in_->time_base;
        // When both rates have a zero numerator, framerate stays unset and next leaves durations
        // as the encoder gives them.
        encoder_->framerate = in_->avg_frame_rate.num > 0 ? in_->avg_frame_rate : in_->r_frame_rate;
        encoder_->sample_aspect_ratio = decoder_->sample_aspect_ratio;
        // The pictures keep their matrix, primaries and transfer, and say so; a full-range
        // source is scaled into video range (sendScaled).
        encoder_->colorspace = decoder_->colorspace;
        encoder_->color_primaries = decoder_->color_primaries;
        encoder_->color_trc = decoder_->color_trc;
        // Only full range is changed; every other range value is passed on as it is.
        encoder_->color_range =
            decoder_->color_range == AVCOL_RANGE_JPEG ? AVCOL_RANGE_MPEG : decoder_->color_range;
        return 0;
    }

    int setUpAudio(const AVCodec *encoder) {
        // A missing rate, or one the encoder does not list, falls back to 44100; the list ends
        // with 0.
        int rate = decoder_->sample_rate > 0 ? decoder_->sample_rate : 44100;
        if (encoder->supported_samplerates != nullptr) {
            bool supported = false;
            for (const int *r = encoder->supported_samplerates; *r != 0; ++r) {
                supported = supported || *r == rate;
            }
            if (!supported) {
                rate = 44100;
            }
        }
        encoder_->sample_rate = rate;
        encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        // At most two channels: six in gives stereo, one gives mono.
        av_channel_layout_default(&encoder_->ch_layout,
                                  decoder_->ch_layout.nb_channels >= 2 ? 2 : 1);
        encoder_->time_base = AVRational{1, rate};
        AVChannelLayout inputLayout{};
        // A layout with no channel order is given the default layout for its channel count, so the
        // resampler has a layout to map from.
        if (decoder_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_default(&inputLayout, std::max(1, decoder_->ch_layout.nb_channels));
        } else {
            av_channel_layout_copy(&inputLayout, &decoder_->ch_layout);
        }
        SwrContext *raw = nullptr;
        int ret = swr_alloc_set_opts2(&raw, &encoder_->ch_layout, encoder_->sample_fmt, rate,
                                      &inputLayout, decoder_->sample_fmt, decoder_->sample_rate, 0,
                                      nullptr);
        av_channel_layout_uninit(&inputLayout);
        // Owned before the error check, so a context made by a failed call is still freed.
        resampler_.reset(raw);
        if (ret < 0) {
            return ret;
        }
        return swr_init(resampler_.get());
    }

    // Decodes until a frame comes out, or the input ends; 0 with gotFrame set, or an error.
    int decodeFrame(bool *gotFrame) {
        *gotFrame = false;
        for (;;) {
            // Frames are drained first; a packet is read only when the decoder answers EAGAIN.
            int ret = avcodec_receive_frame(decoder_.get(), frame_.get());
            if (ret == 0) {
                *gotFrame = true;
                return 0;
            }
            // Reached only after the flush sent at the input's end, once every frame has come out;
            // gotFrame stays false.
            if (ret == AVERROR_EOF) {
                return 0;
            }
            if (ret != AVERROR(EAGAIN)) {
                return ret;
            }
            PacketPtr packet(av_packet_alloc());
            if (!packet) {
                return AVERROR(ENOMEM);
            }
            ret = readPacket(packet.get());
            if (ret == AVERROR_EOF) {
                // A null packet starts the flush, so the decoder returns its remaining frames and
                // then AVERROR_EOF.
                ret = avcodec_send_packet(decoder_.get(), nullptr);
            } else if (ret >= 0) {
                ret = avcodec_send_packet(decoder_.get(), packet.get());
                // A damaged packet costs its picture, not the export.
                if (ret == AVERROR_INVALIDDATA) {
                    ret = 0;
                }
            }
            if (ret < 0) {
                return ret;
            }
        }
    }

    // Decodes the next frame into frame_ with its time stamp and its seconds; at the input's
    // end, sets inputDone_ instead.
    int nextFrame(int64_t *ts, double *t) {
        bool got = false;
        const int ret = decodeFrame(&got);
        if (ret < 0) {
            return ret;
        }
        if (!got) {
            inputDone_ = true;
            return 0;
        }
        *ts = frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp
                                                              : frame_->pts;
        *t = *ts != AV_NOPTS_VALUE ? seconds(*ts) : 0;
        return 0;
    }

    int endEncoding() {
        // The encoder is flushed once; a later call does nothing, and next then returns the
        // encoder's AVERROR_EOF.
        if (flushed_) {
            return 0;
        }
        flushed_ = true;
        return avcodec_send_frame(encoder_.get(), nullptr);
    }

    // Gives the encoder one more picture, or its end.
    int feedVideo() {
        for (;;) {
            if (inputDone_) {
                return endEncoding();
            }
            int64_t ts = 0;
            double t = 0;
            int ret = nextFrame(&ts, &t);
            if (ret < 0) {
                return ret;
            }
            if (inputDone_) {
                // The input ended; the next pass flushes the encoder.
                continue;
            }
            if (t >= to_ - kEpsilon) {
                inputDone_ = true;  // frames come out in presentation order
                av_frame_unref(frame_.get());
                continue;
            }
            // Frames before the window are decoded, since later pictures may depend on them, but
            // are not encoded.
            if (t < from_ - kEpsilon) {
                av_frame_unref(frame_.get());
                continue;
            }
            // The time relative to the window. For example, from_ 2.0 with time base 1/90000
            // subtracts 180000, so a frame at 180000 goes out at 0.
            int64_t pts = ts - static_cast<int64_t>(std::llround(from_ / av_q2d(in_->time_base)));
            // The encoder needs rising times, so a frame at or before the last one sent is
            // dropped.
            if (lastPts_ != AV_NOPTS_VALUE && pts <= lastPts_) {
                av_frame_unref(frame_.get());
                continue;
            }
            lastPts_ = pts;
            ret = sendScaled(pts);
            av_frame_unref(frame_.get());
            return ret;
        }
    }

    int sendScaled(int64_t pts) {
        const auto format = static_cast<AVPixelFormat>(frame_->format);
        // The cached context is released into the call, which returns it again when the sizes and
        // formats match, or a new one when they don't.
        scaler_.reset(sws_getCachedContext(scaler_.release(), frame_->width, frame_->height, format,
                                           encoder_->width, encoder_->height, encoder_->pix_fmt,
                                           SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!scaler_) {
            return AVERROR(EINVAL);
        }
        // Asks for video range, matching the color_range that setUpVideo gives the encoder.
        int ret = setScalerColours(scaler_.get(), frame_.get(), AVCOL_RANGE_MPEG);
        if (ret < 0) {
            return ret;
        }
        FramePtr scaled(av_frame_alloc());
        if (!scaled) {
            return AVERROR(ENOMEM);
        }
        scaled->format = encoder_->pix_fmt;
        scaled->width = encoder_->width;
        scaled->height = encoder_->height;
        ret = av_frame_get_buffer(scaled.get(), 0);
        if (ret < 0) {
            return ret;
        }
        // Scales the whole frame from the decoder's size and format to the encoder's size and
        // YUV420P.
        sws_scale(scaler_.get(), frame_->data, frame_->linesize, 0, frame_->height, scaled->data,
                  scaled->linesize);
        scaled->pts = pts;
        return avcodec_send_frame(encoder_.get(), scaled.get());
    }

    // Gives the encoder one more frame of sound, or its end.
    int feedAudio() {
        // The same frame size the FIFO was made with; the encoder takes full frames, and only the
        // last may be shorter.
        const int frameSize = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
        for (;;) {
            const int queued = av_audio_fifo_size(fifo_.get());
            // Queued sound is sent before more is decoded; at the end a partial remainder is sent.
            if (queued >= frameSize || (inputDone_ && queued > 0)) {
                return sendQueuedSound(std::min(queued, frameSize));
            }
            if (inputDone_) {
                return endEncoding();
            }
            int64_t ts = 0;
            double t = 0;
            int ret = nextFrame(&ts, &t);
            if (ret < 0) {
                return ret;
            }
            if (inputDone_) {
                // A null input drains the samples the resampler still holds into the FIFO.
                ret = resample(nullptr, 0);  // what the resampler still holds
                if (ret < 0) {
                    return ret;
                }
                continue;
            }
            const double length =
                frame_->sample_rate > 0
                    ? static_cast<double>(frame_->nb_samples) / frame_->sample_rate
                    : 0;
            // A frame at or after to_ ends the sound; it is not encoded.
            if (t >= to_ - kEpsilon) {
                inputDone_ = true;
            } else if (t + length > from_ + kEpsilon) {
                if (!soundStarted_) {
                    // The sound keeps its place in the window: it need not begin at its start.
                    soundStarted_ = true;
                    if (ts != AV_NOPTS_VALUE) {
                        // For example, from_ 10 and a first frame at 9.98 s at 44100 Hz gives
                        // −882. Later frames run on from this count, not from their own times.
                        samplesSent_ = std::llround((t - from_) * encoder_->sample_rate);
                    }
                }
                ret = resample(const_cast<const uint8_t **>(frame_->extended_data),
                               frame_->nb_samples);
            }
            // ret is 0 here unless resample failed.
            av_frame_unref(frame_.get());
            if (ret < 0) {
                return ret;
            }
        }
    }

    int resample(const uint8_t **data, int count) {
        // The most samples the call can return for count inputs plus what the resampler holds; 0
        // means nothing to do.
        const int capacity = swr_get_out_samples(resampler_.get(), count);
        if (capacity <= 0) {
            return capacity;
        }
        int ret = 0;
        FramePtr converted = soundFrame(capacity, &ret);
        if (!converted) {
            return ret;
        }
        const int got = swr_convert(resampler_.get(), converted->data, capacity, data, count);
        // Zero samples converted is not an error and writes nothing.
        if (got <= 0) {
            return got;
        }
        ret = av_audio_fifo_write(fifo_.get(), reinterpret_cast<void **>(converted->data), got);
        return ret < 0 ? ret : 0;
    }

    // A frame of the encoder's sound format with room for the samples; null with *error set
    // when it can't be had.
    FramePtr soundFrame(int samples, int *error) const {
        FramePtr frame(av_frame_alloc());
        if (!frame) {
            *error = AVERROR(ENOMEM);
            return nullptr;
        }
        frame->format = encoder_->sample_fmt;
        frame->sample_rate = encoder_->sample_rate;
        frame->nb_samples = samples;
        int ret = av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout);
        if (ret < 0 || (ret = av_frame_get_buffer(frame.get(), 0)) < 0) {
            *error = ret;
            return nullptr;
        }
        return frame;
    }

    int sendQueuedSound(int count) {
        int ret = 0;
        FramePtr frame = soundFrame(count, &ret);
        if (!frame) {
            return ret;
        }
        if ((ret = av_audio_fifo_read(fifo_.get(), reinterpret_cast<void **>(frame->data), count)) <
            0) {
            return ret;
        }
        // Times count samples, as the time base is 1/sample_rate; 1024 samples advance it by 1024.
        frame->pts = samplesSent_;
        samplesSent_ += count;
        return avcodec_send_frame(encoder_.get(), frame.get());
    }

    EncodeSettings settings_;
    CodecContextPtr decoder_;
    CodecContextPtr encoder_;
    FramePtr frame_;
    SwsPtr scaler_;
    SwrPtr resampler_;
    AudioFifoPtr fifo_;
    // Set when the decoder ran dry or a frame reached to_; no more input is read after that.
    bool inputDone_ = false;
    bool flushed_ = false;
    // The last picture time sent, in encoder ticks; AV_NOPTS_VALUE before the first.
    int64_t lastPts_ = AV_NOPTS_VALUE;
    // Set by the first frame of sound that reaches the window, which fixes samplesSent_'s start.
    bool soundStarted_ = false;
    int64_t samplesSent_ = 0;  // the next sample's time stamp in the encoder's time base
};

}  // namespace

// The pipe does nothing until open; setStopFlag may be called before reading to allow stopping.
std::unique_ptr<ExportPipe> makePassthroughPipe(const AssetTrack &track, double from, double to) {
    return std::make_unique<PassthroughPipe>(track, from, to);
}

// The settings are copied into the pipe, so the caller's struct need not outlive it.
std::unique_ptr<ExportPipe> makeEncodingPipe(const AssetTrack &track, double from, double to,
                                             const EncodeSettings &settings) {
    return std::make_unique<EncodingPipe>(track, from, to, settings);
}

}  // namespace media
