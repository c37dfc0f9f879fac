/*
 * Writes small test movies with FFmpeg encoders and reads files back by decoding them. writeMovie
 * opens a libx264 encoder, an AAC encoder or both, as the options ask, adds their streams and
 * writes the header. It then interleaves synthetic pictures and a 440 Hz tone by presentation
 * time, draining the encoder after every frame and flushing each before the trailer. yuvOf gives
 * the YUV of a flat colour, used to fill the pictures. readMedia decodes the best video and audio
 * streams and gathers frame counts, times and the first float samples.
 */
#include "tests/support/MediaFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/media/FFmpegOwners.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

namespace mediafixture {
namespace {

using namespace media;

// Finds the encoder by name and lets setUp fill the context. It sets the global-header flag when
// the muxer asks for one, then opens the encoder. A missing or failing encoder fails the test and
// returns null.
CodecContextPtr openEncoder(const char *name, const std::function<void(AVCodecContext *)> &setUp,
                            const AVOutputFormat *format) {
    const AVCodec *codec = avcodec_find_encoder_by_name(name);
    if (codec == nullptr) {
        ADD_FAILURE() << "no encoder " << name;
        return nullptr;
    }
    CodecContextPtr context(avcodec_alloc_context3(codec));
    setUp(context.get());
    // This must come before avcodec_open2, because the encoder decides at open time whether its
    // parameter sets go into extradata.
    if (format->flags & AVFMT_GLOBALHEADER) {
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    const int ret = avcodec_open2(context.get(), codec, nullptr);
    if (ret < 0) {
        ADD_FAILURE() << name << " did not open: " << errorText(ret);
        return nullptr;
    }
    return context;
}

}  // namespace

// Worked example: white 0xffffff gives r = g = b = 1, so y = 1 and cb = cr = 0. In video range
// that is {235, 128, 128}, and in full range {255, 128, 128}. Black in video range gives {16, 128,
// 128}.
std::array<uint8_t, 3> yuvOf(uint32_t rgb, int colourMatrix, bool fullRange) {
    const double kr = colourMatrix == AVCOL_SPC_BT709 ? 0.2126 : 0.299;
    const double kb = colourMatrix == AVCOL_SPC_BT709 ? 0.0722 : 0.114;
    const double r = (rgb >> 16 & 0xff) / 255.0;
    const double g = (rgb >> 8 & 0xff) / 255.0;
    const double b = (rgb & 0xff) / 255.0;
    const double y = kr * r + (1 - kr - kb) * g + kb * b;
    const double cb = (b - y) / (2 * (1 - kb));
    const double cr = (r - y) / (2 * (1 - kr));
    // Clamps before rounding so that out-of-gamut values saturate rather than wrap in the uint8_t
    // cast.
    auto level = [](double v) {
        return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
    };
    if (fullRange) {
        return {level(255 * y), level(128 + 255 * cb), level(128 + 255 * cr)};
    }
    return {level(16 + 219 * y), level(128 + 224 * cb), level(128 + 224 * cr)};
}

bool writeMovie(const std::string &path, const MovieOptions &options) {
    AVFormatContext *raw = nullptr;
    // options.muxer names the format, so the file name's extension has no effect on the container.
    if (avformat_alloc_output_context2(&raw, nullptr, options.muxer, path.c_str()) < 0) {
        ADD_FAILURE() << "no muxer " << options.muxer;
        return false;
    }
    OutputFormatPtr output(raw);
    for (const auto &[key, value] : options.tags) {
        av_dict_set(&output->metadata, key.c_str(), value.c_str(), 0);
    }

    // This is a lambda so that the resize path can open a second encoder with the same settings at
    // another size.
    auto openVideoEncoder = [&](int width, int height) {
        return openEncoder(
            "libx264",
            [&](AVCodecContext *c) {
                c->width = width;
                c->height = height;
                c->pix_fmt = AV_PIX_FMT_YUV420P;
                c->time_base = AVRational{1, options.framesPerSecond};
                c->framerate = AVRational{options.framesPerSecond, 1};
                // A keyFrameInterval of 0 gives one key frame a second, e.g. 25 at 25 fps.
                // keyint_min equal to it and scenecut=0 keep key frames at exactly that spacing.
                c->gop_size = options.keyFrameInterval > 0 ? options.keyFrameInterval
                                                           : options.framesPerSecond;
                c->keyint_min = c->gop_size;
                // With no B-frames, decoding order equals presentation order.
                c->max_b_frames = 0;
                av_opt_set(c->priv_data, "preset", options.x264Preset, 0);
                av_opt_set(c->priv_data, "x264-params", "scenecut=0", 0);
                if (options.flatColour) {
                    c->colorspace = static_cast<AVColorSpace>(options.colourMatrix);
                    c->color_range = options.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
                    c->color_primaries = AVCOL_PRI_BT709;
                    c->color_trc = AVCOL_TRC_BT709;
                }
            },
            output->oformat);
    };
    CodecContextPtr video;
    CodecContextPtr audio;
    AVStream *videoStream = nullptr;
    AVStream *audioStream = nullptr;
    if (options.video) {
        video = openVideoEncoder(options.width, options.height);
        if (!video) {
            return false;
        }
        videoStream = avformat_new_stream(output.get(), nullptr);
        // Copied after the encoder has opened, so the extradata produced for a global header
        // reaches the muxer.
        avcodec_parameters_from_context(videoStream->codecpar, video.get());
        videoStream->time_base = video->time_base;
        for (const auto &[key, value] : options.videoTags) {
            av_dict_set(&videoStream->metadata, key.c_str(), value.c_str(), 0);
        }
        if (options.rotation != 0) {
            auto *matrix = reinterpret_cast<int32_t *>(av_stream_new_side_data(
                videoStream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
            if (matrix == nullptr) {
                ADD_FAILURE() << "no display matrix for " << path;
                return false;
            }
            // 90 gives the track matrix (0, 1, -1, 0): the stored picture turned clockwise.
            av_display_rotation_set(matrix, options.rotation);
        }
    }
    if (options.audio) {
        audio = openEncoder(
            "aac",
            [&](AVCodecContext *c) {
                c->sample_rate = options.sampleRate;
                c->sample_fmt = AV_SAMPLE_FMT_FLTP;
                // Mono: one channel, so each sound frame has a single plane.
                av_channel_layout_default(&c->ch_layout, 1);
                c->bit_rate = 48000;
                c->time_base = AVRational{1, options.sampleRate};
            },
            output->oformat);
        if (!audio) {
            return false;
        }
        audioStream = avformat_new_stream(output.get(), nullptr);
        avcodec_parameters_from_context(audioStream->codecpar, audio.get());
        audioStream->time_base = audio->time_base;
    }
    // avformat_write_header takes out the entries it recognises; whatever is left is freed on both
    // success and failure.
    AVDictionary *muxerOptions = nullptr;
    for (const auto &[key, value] : options.muxerOptions) {
        av_dict_set(&muxerOptions, key.c_str(), value.c_str(), 0);
    }
    // The header is written through pb, so the file must be opened first.
    int ret = avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (ret >= 0) {
        ret = avformat_write_header(output.get(), &muxerOptions);
    }
    av_dict_free(&muxerOptions);
    if (ret < 0) {
        ADD_FAILURE() << "cannot start " << path << ": " << errorText(ret);
        return false;
    }

    PacketPtr packet(av_packet_alloc());
    // Moves every ready packet from an encoder to the muxer. Each packet is rescaled from the
    // encoder's time base to the stream's, which avformat_write_header may have changed from the
    // value set above.
    auto drain = [&](AVCodecContext *codec, AVStream *stream) {
        while (avcodec_receive_packet(codec, packet.get()) == 0) {
            if (packet->duration <= 0 && codec->codec_type == AVMEDIA_TYPE_VIDEO) {
                packet->duration = 1;  // one picture, in the codec's time base
            }
            // Only a writable packet is overwritten. Its size and timing stay as they were, so the
            // container stays well formed while its video cannot be decoded.
            if (options.garbledVideo && codec->codec_type == AVMEDIA_TYPE_VIDEO &&
                av_packet_make_writable(packet.get()) == 0) {
                for (int i = 0; i < packet->size; ++i) {
                    packet->data[i] = static_cast<uint8_t>(0xA5 ^ (i * 37));
                }
            }
            av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // A failed write fails the test, but draining goes on so the encoder is still emptied.
            if (av_interleaved_write_frame(output.get(), packet.get()) < 0) {
                ADD_FAILURE() << "write failed";
            }
        }
    };

    // For example, 10 s at 25 fps gives 250 pictures, and at 22050 Hz 220500 samples. firstSample
    // shifts every sound timestamp by soundStart without adding samples.
    const int totalFrames =
        static_cast<int>(std::lround(options.seconds * options.framesPerSecond));
    const int64_t totalSamples = std::llround(options.seconds * options.sampleRate);
    const int64_t firstSample = std::llround(options.soundStart * options.sampleRate);
    // One picture buffer is reused for every frame. av_frame_make_writable below gives it fresh
    // memory while the encoder still holds a reference to the old data.
    FramePtr picture(av_frame_alloc());
    if (video) {
        picture->format = video->pix_fmt;
        picture->width = video->width;
        picture->height = video->height;
        av_frame_get_buffer(picture.get(), 0);
    }
    // This is the encoder's frame size, known only after open. Every sound frame except possibly
    // the last carries this many samples.
    const int samplesPerFrame = audio ? audio->frame_size : 0;
    FramePtr sound(av_frame_alloc());
    int frameIndex = 0;
    int64_t sampleIndex = 0;
    // Pictures and sound in time order, so the muxer never holds much.
    while ((video && frameIndex < totalFrames) || (audio && sampleIndex < totalSamples)) {
        // A finished stream's time is 1e18, so the other stream always wins the comparison. With
        // 25 fps and 1024-sample frames at 22050 Hz, the order is: picture 0 (it wins the tie at
        // 0), sound at 0, picture at 0.04 s, then sound at 0.0464 s.
        const double pictureTime =
            video && frameIndex < totalFrames ? double(frameIndex) / options.framesPerSecond : 1e18;
        const double soundTime = audio && sampleIndex < totalSamples
                                     ? double(firstSample + sampleIndex) / options.sampleRate
                                     : 1e18;
        if (pictureTime <= soundTime) {
            // Flushing ends the old encoder's output. The new encoder starts at laterWidth x
            // laterHeight, and its pts go on from frameIndex.
            if (options.resizeAtFrame > 0 && frameIndex == options.resizeAtFrame) {
                avcodec_send_frame(video.get(), nullptr);
                drain(video.get(), videoStream);
                video = openVideoEncoder(options.laterWidth, options.laterHeight);
                if (!video) {
                    return false;
                }
                av_frame_unref(picture.get());
                picture->format = video->pix_fmt;
                picture->width = video->width;
                picture->height = video->height;
                av_frame_get_buffer(picture.get(), 0);
            }
            av_frame_make_writable(picture.get());
            const std::optional<std::array<uint8_t, 3>> flat =
                options.flatColour ? std::optional(yuvOf(*options.flatColour, options.colourMatrix,
                                                         options.fullRange))
                                   : std::nullopt;
            // Every byte of each row is written, padding included. The chroma planes have height/2
            // rows. Without a flat colour, bytes follow a wrapping pattern that shifts by 7 each
            // picture; e.g. x 10, y 2, picture 3, plane 1 gives 10+6+21+50 = 87.
            for (int plane = 0; plane < 3; ++plane) {
                const int rows = plane == 0 ? picture->height : picture->height / 2;
                for (int y = 0; y < rows; ++y) {
                    uint8_t *row = picture->data[plane] + y * picture->linesize[plane];
                    for (int x = 0; x < picture->linesize[plane]; ++x) {
                        row[x] =
                            flat ? (*flat)[plane]
                                 : static_cast<uint8_t>(x + y * 3 + frameIndex * 7 + plane * 50);
                    }
                }
            }
            // The pts counts pictures, in the time base of 1/fps.
            picture->pts = frameIndex++;
            avcodec_send_frame(video.get(), picture.get());
            drain(video.get(), videoStream);
        } else {
            // The last frame may be short: 220500 samples in 1024-sample frames leave 340 for it.
            const int count =
                static_cast<int>(std::min<int64_t>(samplesPerFrame, totalSamples - sampleIndex));
            av_frame_unref(sound.get());
            sound->format = audio->sample_fmt;
            sound->sample_rate = audio->sample_rate;
            sound->nb_samples = count;
            av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout);
            av_frame_get_buffer(sound.get(), 0);
            auto *samples = reinterpret_cast<float *>(sound->data[0]);
            for (int i = 0; i < count; ++i) {
                // The tone's phase counts from sample 0, even though its timestamps start at
                // firstSample.
                samples[i] = 0.3f * std::sin(2 * M_PI * 440.0 * double(sampleIndex + i) /
                                             options.sampleRate);
            }
            sound->pts = firstSample + sampleIndex;
            sampleIndex += count;
            avcodec_send_frame(audio.get(), sound.get());
            drain(audio.get(), audioStream);
        }
    }
    // Null frames flush each encoder, so its held-back packets reach the file before the trailer.
    if (video) {
        avcodec_send_frame(video.get(), nullptr);
        drain(video.get(), videoStream);
    }
    if (audio) {
        avcodec_send_frame(audio.get(), nullptr);
        drain(audio.get(), audioStream);
    }
    if ((ret = av_write_trailer(output.get())) < 0) {
        ADD_FAILURE() << "cannot finish " << path << ": " << errorText(ret);
        return false;
    }
    return true;
}

MediaFacts readMedia(const std::string &path) {
    MediaFacts facts;
    int ret = 0;
    InputFormatPtr input = openInput(path, &ret);
    if (!input) {
        return facts;
    }
    facts.opened = true;
    facts.formatName = input->iformat->name;
    // Converts AV_TIME_BASE units to seconds; an unknown (negative) or zero duration gives 0.
    facts.duration = input->duration > 0 ? double(input->duration) / AV_TIME_BASE : 0;

    struct Decoding {
        int index = -1;
        CodecContextPtr codec;
        StreamFacts *facts = nullptr;
        bool seen = false;
    };
    // Slot 0 is video and slot 1 is audio. A stream whose decoder fails to open keeps its index,
    // so it counts in hasVideo/hasAudio and its codec name is set, but it gets no frames.
    Decoding streams[2];
    const AVMediaType types[2] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO};
    StreamFacts *targets[2] = {&facts.video, &facts.audio};
    for (int i = 0; i < 2; ++i) {
        streams[i].index = av_find_best_stream(input.get(), types[i], -1, -1, nullptr, 0);
        streams[i].facts = targets[i];
        if (streams[i].index < 0) {
            continue;
        }
        const AVStream *stream = input->streams[streams[i].index];
        const AVCodec *decoder = avcodec_find_decoder(stream->codecpar->codec_id);
        streams[i].facts->codec = avcodec_get_name(stream->codecpar->codec_id);
        streams[i].codec.reset(avcodec_alloc_context3(decoder));
        avcodec_parameters_to_context(streams[i].codec.get(), stream->codecpar);
        // Tells the decoder which time base the packet timestamps are in, the same base that
        // receive() uses to turn them into seconds.
        streams[i].codec->pkt_timebase = stream->time_base;
        if (avcodec_open2(streams[i].codec.get(), decoder, nullptr) < 0) {
            streams[i].codec.reset();
        }
    }
    facts.hasVideo = streams[0].index >= 0;
    facts.hasAudio = streams[1].index >= 0;

    FramePtr frame(av_frame_alloc());
    // A frame's length is its packet duration. Without one, it is a frame of the average rate. For
    // audio it is always samples over rate, e.g. 1024 at 22050 Hz gives about 0.0464 s. firstTime
    // keeps the smallest start.
    auto receive = [&](Decoding &d) {
        const AVStream *stream = input->streams[d.index];
        while (avcodec_receive_frame(d.codec.get(), frame.get()) == 0) {
            const double tb = av_q2d(stream->time_base);
            const int64_t ts = frame->best_effort_timestamp;
            double length = frame->pkt_duration * tb;
            if (length <= 0 && stream->avg_frame_rate.num > 0) {
                length = 1 / av_q2d(stream->avg_frame_rate);
            }
            if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && frame->sample_rate > 0) {
                length = double(frame->nb_samples) / frame->sample_rate;
            }
            const double t = ts * tb;
            if (!d.seen || t < d.facts->firstTime) {
                d.facts->firstTime = t;
            }
            // The first frame sets endTime outright; later frames can only raise it, so frames out
            // of order never pull it back.
            d.facts->endTime = std::max(d.seen ? d.facts->endTime : t + length, t + length);
            d.seen = true;
            ++d.facts->frames;
            const auto format = static_cast<AVSampleFormat>(frame->format);
            // For planar float, data[0] is channel 0 with step 1. For interleaved float, the step
            // skips the other channels. Either way at most 4096 samples are kept in all.
            if (format == AV_SAMPLE_FMT_FLTP || format == AV_SAMPLE_FMT_FLT) {
                const auto *samples = reinterpret_cast<const float *>(frame->data[0]);
                const int step = format == AV_SAMPLE_FMT_FLT ? frame->ch_layout.nb_channels : 1;
                for (int i = 0; i < frame->nb_samples && d.facts->firstSamples.size() < 4096; ++i) {
                    d.facts->firstSamples.push_back(samples[i * step]);
                }
            }
            av_frame_unref(frame.get());
        }
    };
    PacketPtr packet(av_packet_alloc());
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        for (Decoding &d : streams) {
            if (d.codec && packet->stream_index == d.index) {
                // Send errors are ignored; any frames already ready are still collected.
                avcodec_send_packet(d.codec.get(), packet.get());
                receive(d);
            }
        }
        av_packet_unref(packet.get());
    }
    for (Decoding &d : streams) {
        if (d.codec) {
            // The null packet flushes each open decoder so its last frames are counted.
            avcodec_send_packet(d.codec.get(), nullptr);
            receive(d);
        }
    }
    return facts;
}

}  // namespace mediafixture
