#pragma once

// Media for the muxer's tests, made at run time with FFmpeg's own encoders: AAC packets of a
// sine (FFmpeg's "aac") and H.264 access units in start-code form (libx264, parameter sets
// in-band), a packet source that serves them the way the recorder worker does, a reader for
// what the muxer wrote, and a temporary folder.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

#include "recorder/TDFFmpeg.h"
#include "recorder/TDMuxer.h"

namespace muxer_fixtures {

constexpr AVRational kMicroseconds = {1, 1000000};

// A loopback port that was free a moment ago and where nothing listens; 0 on failure.
inline uint16_t closedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = fd >= 0 &&
                       bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return bound ? ntohs(address.sin_port) : 0;
}

struct EncodedAudio {
    TDAVCodecContextPtr encoder;
    std::vector<TDAVPacketPtr> packets;  // raw AAC, time stamps in microseconds from 0
    int sampleRate = 0;
    int channels = 0;
};

// A 440 Hz sine through FFmpeg's native AAC encoder.
inline EncodedAudio encodeSine(double seconds, int sampleRate = 44100, int channels = 2) {
    EncodedAudio out;
    out.sampleRate = sampleRate;
    out.channels = channels;
    const AVCodec *codec = avcodec_find_encoder_by_name("aac");
    if (!codec) {
        ADD_FAILURE() << "no \"aac\" encoder";
        return out;
    }
    out.encoder.reset(avcodec_alloc_context3(codec));
    AVCodecContext *enc = out.encoder.get();
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc->sample_rate = sampleRate;
    av_channel_layout_default(&enc->ch_layout, channels);
    enc->bit_rate = 128000;
    enc->time_base = AVRational{1, sampleRate};
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(enc, codec, nullptr) < 0) {
        ADD_FAILURE() << "cannot open the AAC encoder";
        return out;
    }
    TDAVFramePtr frame(av_frame_alloc());
    TDAVPacketPtr packet(av_packet_alloc());
    const int total = static_cast<int>(seconds * sampleRate);
    int64_t index = 0;
    auto drain = [&] {
        while (avcodec_receive_packet(enc, packet.get()) == 0) {
            TDAVPacketPtr copy(av_packet_alloc());
            av_packet_move_ref(copy.get(), packet.get());
            // The engine's time line: one frame after another, from 0.
            copy->pts = copy->dts =
                av_rescale_q(index * enc->frame_size, AVRational{1, sampleRate}, kMicroseconds);
            copy->duration = 0;
            copy->stream_index = 0;
            ++index;
            out.packets.push_back(std::move(copy));
        }
    };
    for (int done = 0; done < total; done += enc->frame_size) {
        frame->nb_samples = enc->frame_size;
        frame->format = enc->sample_fmt;
        frame->sample_rate = sampleRate;
        av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
        if (av_frame_get_buffer(frame.get(), 0) < 0) {
            ADD_FAILURE() << "no memory for an audio frame";
            return out;
        }
        for (int ch = 0; ch < channels; ++ch) {
            auto *samples = reinterpret_cast<float *>(frame->data[ch]);
            for (int i = 0; i < enc->frame_size; ++i) {
                samples[i] =
                    0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * (done + i) / sampleRate));
            }
        }
        frame->pts = done;
        if (avcodec_send_frame(enc, frame.get()) < 0) {
            ADD_FAILURE() << "AAC encoding failed";
            return out;
        }
        av_frame_unref(frame.get());
        drain();
    }
    avcodec_send_frame(enc, nullptr);
    drain();
    return out;
}

// The packet with an ADTS header in front (AAC LC, no CRC).
inline TDAVPacketPtr withAdtsHeader(const AVPacket *raw, int sampleRate, int channels) {
    static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};
    int rateIndex = 4;
    for (int i = 0; i < 13; ++i) {
        if (rates[i] == sampleRate) {
            rateIndex = i;
        }
    }
    const int length = raw->size + 7;
    TDAVPacketPtr packet(av_packet_alloc());
    if (av_new_packet(packet.get(), length) < 0) {
        return nullptr;
    }
    uint8_t *h = packet->data;
    h[0] = 0xFF;
    h[1] = 0xF1;  // MPEG-4, layer 0, no CRC
    h[2] = static_cast<uint8_t>((1 << 6) | (rateIndex << 2) | ((channels >> 2) & 1));
    h[3] = static_cast<uint8_t>(((channels & 3) << 6) | ((length >> 11) & 3));
    h[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
    h[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);
    h[6] = 0xFC;
    std::memcpy(h + 7, raw->data, static_cast<size_t>(raw->size));
    av_packet_copy_props(packet.get(), raw);
    return packet;
}

struct EncodedVideo {
    std::vector<uint8_t> sps;  // with a 4-byte start code
    std::vector<uint8_t> pps;
    std::vector<TDAVPacketPtr> packets;  // Annex-B access units, time stamps in microseconds
    int width = 0;
    int height = 0;
};

// The NAL units of an Annex-B access unit: (type, payload without start code).
inline std::vector<std::pair<int, std::vector<uint8_t>>> nalUnits(const uint8_t *data, int size) {
    std::vector<std::pair<int, std::vector<uint8_t>>> units;
    std::vector<int> starts;
    for (int i = 0; i + 3 <= size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    for (size_t n = 0; n < starts.size(); ++n) {
        int end = n + 1 < starts.size() ? starts[n + 1] - 3 : size;
        while (n + 1 < starts.size() && end > starts[n] && data[end - 1] == 0) {
            --end;  // the leading zero of a 4-byte start code
        }
        units.emplace_back(data[starts[n]] & 0x1F,
                           std::vector<uint8_t>(data + starts[n], data + end));
    }
    return units;
}

// Paints picture n into a YUV 4:2:0 frame whose planes are allocated.
using PicturePainter = std::function<void(AVFrame *frame, int n)>;

// Gradients that move from one picture to the next.
inline void paintMovingGradient(AVFrame *frame, int n) {
    for (int y = 0; y < frame->height; ++y) {
        for (int x = 0; x < frame->width; ++x) {
            frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(x + y + 4 * n);
        }
    }
    for (int y = 0; y < frame->height / 2; ++y) {
        std::memset(frame->data[1] + y * frame->linesize[1], 128 + n, frame->width / 2);
        std::memset(frame->data[2] + y * frame->linesize[2], 128 - n, frame->width / 2);
    }
}

// Pictures through libx264 without a global header, so the parameter sets arrive in-band; they
// are also handed out on their own, as the engine's encoder does. With `describeColours`, the
// stream says what the engine's movie writer says of its colours (BT.601, video range).
inline EncodedVideo encodeH264(int frames, int fps = 30, int width = 320, int height = 240,
                               bool describeColours = false,
                               const PicturePainter &paint = paintMovingGradient) {
    EncodedVideo out;
    out.width = width;
    out.height = height;
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        ADD_FAILURE() << "no \"libx264\" encoder";
        return out;
    }
    TDAVCodecContextPtr enc(avcodec_alloc_context3(codec));
    enc->width = width;
    enc->height = height;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = AVRational{1, fps};
    enc->framerate = AVRational{fps, 1};
    enc->gop_size = 8;
    enc->max_b_frames = 0;
    enc->bit_rate = 500000;
    av_opt_set(enc->priv_data, "preset", "ultrafast", 0);
    if (describeColours) {
        enc->colorspace = AVCOL_SPC_SMPTE170M;
        enc->color_range = AVCOL_RANGE_MPEG;
        enc->color_primaries = AVCOL_PRI_BT709;
        enc->color_trc = AVCOL_TRC_IEC61966_2_1;
    }
    if (avcodec_open2(enc.get(), codec, nullptr) < 0) {
        ADD_FAILURE() << "cannot open libx264";
        return out;
    }
    TDAVFramePtr frame(av_frame_alloc());
    TDAVPacketPtr packet(av_packet_alloc());
    auto drain = [&] {
        while (avcodec_receive_packet(enc.get(), packet.get()) == 0) {
            TDAVPacketPtr copy(av_packet_alloc());
            av_packet_move_ref(copy.get(), packet.get());
            av_packet_rescale_ts(copy.get(), enc->time_base, kMicroseconds);
            copy->dts = copy->pts;
            copy->duration = 0;
            copy->stream_index = 0;
            if (out.sps.empty()) {
                for (auto &[type, payload] : nalUnits(copy->data, copy->size)) {
                    std::vector<uint8_t> *target = type == 7   ? &out.sps
                                                   : type == 8 ? &out.pps
                                                               : nullptr;
                    if (target && target->empty()) {
                        *target = {0, 0, 0, 1};
                        target->insert(target->end(), payload.begin(), payload.end());
                    }
                }
            }
            out.packets.push_back(std::move(copy));
        }
    };
    for (int n = 0; n < frames; ++n) {
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = width;
        frame->height = height;
        if (av_frame_get_buffer(frame.get(), 0) < 0) {
            ADD_FAILURE() << "no memory for a picture";
            return out;
        }
        paint(frame.get(), n);
        frame->pts = n;
        if (avcodec_send_frame(enc.get(), frame.get()) < 0) {
            ADD_FAILURE() << "H.264 encoding failed";
            return out;
        }
        av_frame_unref(frame.get());
        drain();
    }
    avcodec_send_frame(enc.get(), nullptr);
    drain();
    return out;
}

inline TDAVPacketPtr clonePacket(const AVPacket *packet, int streamIndex) {
    TDAVPacketPtr copy(av_packet_clone(packet));
    if (copy) {
        copy->stream_index = streamIndex;
    }
    return copy;
}

// Serves packets through the muxer's read callback as the recorder worker does: a call
// blocks until a packet or the end comes, and the packet stays the feed's, valid until the
// next call.
class PacketFeed {
public:
    void push(TDAVPacketPtr packet) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(packet));
        changed_.notify_all();
    }
    void end() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    // Calls of the read callback so far, and whether one is waiting for a packet.
    int reads() {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    bool waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    int64_t served() {
        std::lock_guard lock(mutex_);
        return served_;
    }

    static AVPacket *read(void * /*muxerCtx*/, void *opaque) {
        return static_cast<PacketFeed *>(opaque)->next();
    }

private:
    AVPacket *next() {
        std::unique_lock lock(mutex_);
        ++reads_;
        current_.reset();
        waiting_ = true;
        changed_.wait(lock, [this] { return !queue_.empty() || ended_; });
        waiting_ = false;
        if (queue_.empty()) {
            return nullptr;
        }
        current_ = std::move(queue_.front());
        queue_.pop_front();
        ++served_;
        return current_.get();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<TDAVPacketPtr> queue_;
    TDAVPacketPtr current_;
    bool ended_ = false;
    bool waiting_ = false;
    int reads_ = 0;
    int64_t served_ = 0;
};

// The pictures as a movie of video alone, written by the engine's muxer with the picture to be
// turned `rotation` degrees clockwise for showing; false, with a failure, when it can't be.
inline bool writeVideoMovie(const std::string &path, const EncodedVideo &video, int rotation) {
    const TDMuxer &mux = TDMuxerTable;
    PacketFeed feed;
    void *ctx = mux.alloc();
    const auto fail = [&](const char *what) {
        ADD_FAILURE() << "the muxer did not " << what << " " << path;
        mux.free(&ctx);
        return false;
    };
    if (mux.open(ctx, path.c_str(), nullptr, PacketFeed::read, &feed) != 0) {
        return fail("open");
    }
    const int index = mux.add_video_stream(ctx, video.width, video.height, 500000, rotation,
                                           video.sps.data(), static_cast<int>(video.sps.size()),
                                           video.pps.data(), static_cast<int>(video.pps.size()));
    if (index < 0 || mux.start(ctx) != 0) {
        return fail("start");
    }
    for (const auto &packet : video.packets) {
        feed.push(clonePacket(packet.get(), index));
    }
    feed.end();
    if (mux.resume(ctx) != 0 || mux.stop(ctx) != 0) {
        return fail("finish");
    }
    mux.free(&ctx);
    return true;
}

struct ReadStream {
    AVCodecID codecId = AV_CODEC_ID_NONE;
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    int sampleRate = 0;
    int channels = 0;
    int width = 0;
    int height = 0;
    bool hasRotation = false;
    double rotation = 0;  // degrees clockwise, as players turn the picture
    std::vector<uint8_t> extradata;
    int extradataChanges = 0;  // packets that bring a new decoder configuration
    std::vector<double> ptsSeconds;
    std::vector<int> sizes;
    std::vector<bool> keys;
};

struct ReadBack {
    bool opened = false;
    std::string formatName;
    double durationSeconds = 0;
    std::map<std::string, std::string> tags;
    std::vector<ReadStream> streams;
};

struct InputCloser {
    void operator()(AVFormatContext *input) const { avformat_close_input(&input); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

// A movie opened for reading with its streams probed; empty when it cannot be read.
inline InputPtr openMovie(const std::string &path) {
    AVFormatContext *input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) {
        return nullptr;
    }
    InputPtr owner(input);
    if (avformat_find_stream_info(input, nullptr) < 0) {
        return nullptr;
    }
    return owner;
}

// Everything a player would see of a written file.
inline ReadBack readBack(const std::string &path) {
    ReadBack out;
    const InputPtr owner = openMovie(path);
    if (!owner) {
        return out;
    }
    AVFormatContext *input = owner.get();
    out.opened = true;
    out.formatName = input->iformat->name;
    out.durationSeconds =
        input->duration == AV_NOPTS_VALUE ? 0 : static_cast<double>(input->duration) / AV_TIME_BASE;
    const AVDictionaryEntry *tag = nullptr;
    while ((tag = av_dict_get(input->metadata, "", tag, AV_DICT_IGNORE_SUFFIX))) {
        out.tags[tag->key] = tag->value;
    }
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream *st = input->streams[i];
        ReadStream rs;
        rs.codecId = st->codecpar->codec_id;
        rs.type = st->codecpar->codec_type;
        rs.sampleRate = st->codecpar->sample_rate;
        rs.channels = st->codecpar->ch_layout.nb_channels;
        rs.width = st->codecpar->width;
        rs.height = st->codecpar->height;
        rs.extradata.assign(st->codecpar->extradata,
                            st->codecpar->extradata + st->codecpar->extradata_size);
        size_t size = 0;
        const uint8_t *matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
        if (matrix && size >= 9 * sizeof(int32_t)) {
            rs.hasRotation = true;
            double theta = -av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
            theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
            rs.rotation = theta;
        }
        out.streams.push_back(rs);
    }
    TDAVPacketPtr packet(av_packet_alloc());
    while (av_read_frame(input, packet.get()) >= 0) {
        if (packet->stream_index >= 0 &&
            static_cast<size_t>(packet->stream_index) < out.streams.size()) {
            ReadStream &rs = out.streams[packet->stream_index];
            const AVRational tb = input->streams[packet->stream_index]->time_base;
            rs.ptsSeconds.push_back(static_cast<double>(packet->pts) * av_q2d(tb));
            rs.sizes.push_back(packet->size);
            rs.keys.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
            size_t sideSize = 0;
            if (av_packet_get_side_data(packet.get(), AV_PKT_DATA_NEW_EXTRADATA, &sideSize) &&
                sideSize > 0) {
                ++rs.extradataChanges;
            }
        }
        av_packet_unref(packet.get());
    }
    return out;
}

// Two seconds of AAC and sixty H.264 pictures, encoded once for a whole suite of muxer tests.
class EncodedMediaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        audio_ = new EncodedAudio(encodeSine(2.0));
        video_ = new EncodedVideo(encodeH264(60));
    }
    static void TearDownTestSuite() {
        delete audio_;
        delete video_;
        audio_ = nullptr;
        video_ = nullptr;
    }

    static int addVideo(void *ctx, int rotation = 0) {
        const EncodedVideo &v = *video_;
        return TDMuxerTable.add_video_stream(ctx, v.width, v.height, 500000, rotation, v.sps.data(),
                                             static_cast<int>(v.sps.size()), v.pps.data(),
                                             static_cast<int>(v.pps.size()));
    }

    static inline EncodedAudio *audio_ = nullptr;
    static inline EncodedVideo *video_ = nullptr;
};

}  // namespace muxer_fixtures
