// The muxer against live outputs: the RTMP server that scripts/rtmp-server runs (its address
// in PIVORA_RTMP_URL, its recordings in PIVORA_RTMP_RECORD_DIR), a port where nothing
// listens, and a listener that accepts and never reads.

#include "recorder/TDMuxer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "tests/recorder/MuxerFixtures.h"
#include "tests/services/ServiceEnv.h"
#include "tests/support/TestSupport.h"

namespace {

using muxer_fixtures::clonePacket;
using muxer_fixtures::closedPort;
using muxer_fixtures::EncodedAudio;
using muxer_fixtures::EncodedVideo;
using muxer_fixtures::PacketFeed;
using muxer_fixtures::ReadBack;
using muxer_fixtures::readBack;
using muxer_fixtures::withAdtsHeader;
using testing_support::waitFor;

const TDMuxer &mux = TDMuxerTable;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_;
};

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

uint16_t boundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    return ntohs(address.sin_port);
}

// Takes a connection and never reads from it. Its receive buffer is small, so a sender's
// writes block after a little data.
class SilentServer {
public:
    SilentServer() {
        listener_.reset(socket(AF_INET, SOCK_STREAM, 0));
        const int small = 4096;
        setsockopt(listener_.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address = loopback(0);
        if (bind(listener_.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            listen(listener_.get(), 1) == 0) {
            port_ = boundPort(listener_.get());
        }
    }
    uint16_t port() const { return port_; }
    // The connection is already queued when the client's connect returned.
    bool acceptOne() {
        accepted_.reset(accept(listener_.get(), nullptr, nullptr));
        return accepted_.get() >= 0;
    }

private:
    Fd listener_;
    Fd accepted_;
    uint16_t port_ = 0;
};

// Endless 64 KB pictures, made as they are asked for.
struct EndlessPictures {
    TDAVPacketPtr current;
    std::atomic<int64_t> served{0};

    static AVPacket *read(void * /*muxerCtx*/, void *opaque) {
        auto *self = static_cast<EndlessPictures *>(opaque);
        self->current.reset(av_packet_alloc());
        AVPacket *packet = self->current.get();
        if (!packet || av_new_packet(packet, 64 * 1024) < 0) {
            return nullptr;
        }
        std::fill(packet->data, packet->data + packet->size, uint8_t{0x11});
        const uint8_t slice[] = {0, 0, 0, 1, 0x65};
        std::copy(std::begin(slice), std::end(slice), packet->data);
        const int64_t n = self->served++;
        packet->pts = packet->dts = n * 33333;
        packet->flags = n == 0 ? AV_PKT_FLAG_KEY : 0;
        packet->stream_index = 0;
        return packet;
    }
};

// Collects the lines FFmpeg prints at its present log level while it lives (FFmpeg has one
// log callback per process).
class FFmpegLogCapture {
public:
    FFmpegLogCapture() {
        active_ = this;
        av_log_set_callback(&FFmpegLogCapture::callback);
    }
    ~FFmpegLogCapture() {
        av_log_set_callback(av_log_default_callback);
        active_ = nullptr;
    }
    FFmpegLogCapture(const FFmpegLogCapture &) = delete;
    FFmpegLogCapture &operator=(const FFmpegLogCapture &) = delete;

    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    static void callback(void *avcl, int level, const char *format, va_list args) {
        va_list copy;
        va_copy(copy, args);
        av_log_default_callback(avcl, level, format, copy);
        va_end(copy);
        char line[1024];
        int prefix = 1;
        av_log_format_line2(avcl, level, format, args, line, sizeof line, &prefix);
        if (FFmpegLogCapture *self = active_; self && level <= av_log_get_level()) {
            std::lock_guard lock(self->mutex_);
            self->lines_.push_back(line);
        }
    }

    static inline std::atomic<FFmpegLogCapture *> active_{nullptr};
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class TDMuxerRtmpTest : public muxer_fixtures::EncodedMediaTest {};

TEST_F(TDMuxerRtmpTest, PublishesAStreamThatTheServerRecords) {
    const std::string url = serviceEnv("PIVORA_RTMP_URL");
    const std::string recordDir = serviceEnv("PIVORA_RTMP_RECORD_DIR");
    ASSERT_FALSE(url.empty() || recordDir.empty());
    const std::string key = testing_support::uniqueName("muxer-publish");
    const std::string output = url + "/" + key;

    FFmpegLogCapture log;
    PacketFeed feed;
    void *ctx = mux.alloc();
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(mux.open(ctx, output.c_str(), nullptr, PacketFeed::read, &feed), 0);
    AVCodecContext *encoder = audio_->encoder.get();
    const int aidx = mux.add_audio_stream(ctx, encoder, 2, audio_->channels, audio_->sampleRate,
                                          128000, nullptr, 0);
    const int vidx = addVideo(ctx);
    EXPECT_EQ(aidx, 0);
    EXPECT_EQ(vidx, 1);
    ASSERT_EQ(mux.start(ctx), 0) << output;

    std::vector<TDAVPacketPtr> packets;
    for (size_t i = 0; i < audio_->packets.size(); ++i) {
        const AVPacket *raw = audio_->packets[i].get();
        packets.push_back(i % 2 ? withAdtsHeader(raw, audio_->sampleRate, audio_->channels)
                                : clonePacket(raw, 0));
        packets.back()->stream_index = aidx;
    }
    for (const auto &packet : video_->packets) {
        packets.push_back(clonePacket(packet.get(), vidx));
    }
    std::stable_sort(packets.begin(), packets.end(),
                     [](const auto &a, const auto &b) { return a->pts < b->pts; });
    for (auto &packet : packets) {
        feed.push(std::move(packet));
    }
    feed.end();
    EXPECT_EQ(mux.resume(ctx), 0);
    EXPECT_EQ(mux.stop(ctx), 0);
    EXPECT_NEAR(mux.duration(ctx), video_->packets.back()->pts / 1e6, 1e-3);
    mux.free(&ctx);
    EXPECT_EQ(ctx, nullptr);
    // The stream key is a secret: the output is described without it.
    const std::vector<std::string> lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &line) {
        return line.find("Output #0") != std::string::npos;
    }));
    for (const std::string &line : lines) {
        EXPECT_EQ(line.find(key), std::string::npos) << line;
    }

    // The server finishes the recording when the publisher has gone.
    const std::string file = recordDir + "/" + key + ".flv";
    ReadBack back;
    const bool complete = waitFor(
        [&] {
            back = readBack(file);
            return back.streams.size() == 2 &&
                   back.streams[0].sizes.size() + back.streams[1].sizes.size() ==
                       audio_->packets.size() + video_->packets.size();
        },
        15.0);
    ASSERT_TRUE(back.opened) << "no readable recording at " << file;
    EXPECT_TRUE(complete);
    ASSERT_EQ(back.streams.size(), 2u);
    for (const auto &stream : back.streams) {
        if (stream.codecId == AV_CODEC_ID_AAC) {
            EXPECT_EQ(stream.sizes.size(), audio_->packets.size());
            EXPECT_EQ(stream.sampleRate, audio_->sampleRate);
        } else {
            EXPECT_EQ(stream.codecId, AV_CODEC_ID_H264);
            EXPECT_EQ(stream.sizes.size(), video_->packets.size());
            EXPECT_EQ(stream.width, video_->width);
        }
    }
    std::remove(file.c_str());
}

TEST_F(TDMuxerRtmpTest, RefusedConnectionFailsStart) {
    const uint16_t port = closedPort();
    ASSERT_NE(port, 0);
    const std::string output = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/key";
    PacketFeed feed;
    void *ctx = mux.alloc();
    ASSERT_EQ(mux.open(ctx, output.c_str(), nullptr, PacketFeed::read, &feed), 0);
    ASSERT_EQ(addVideo(ctx), 0);
    EXPECT_LT(mux.start(ctx), 0);
    EXPECT_EQ(mux.stop(ctx), 0);
    EXPECT_EQ(feed.reads(), 0);
    mux.free(&ctx);
    EXPECT_EQ(ctx, nullptr);
}

// A peer that takes the connection and never answers the handshake: start gives up after ten
// seconds instead of holding the recorder for ever.
TEST_F(TDMuxerRtmpTest, StartGivesUpOnAServerThatNeverAnswers) {
    SilentServer server;
    ASSERT_NE(server.port(), 0);
    const std::string output = "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live/key";
    PacketFeed feed;
    void *ctx = mux.alloc();
    ASSERT_EQ(mux.open(ctx, output.c_str(), nullptr, PacketFeed::read, &feed), 0);
    ASSERT_EQ(addVideo(ctx), 0);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_LT(mux.start(ctx), 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("start gave up after %.2f s\n", seconds);
    EXPECT_LT(seconds, 30.0);
    EXPECT_EQ(mux.stop(ctx), 0);
    mux.free(&ctx);
    EXPECT_EQ(ctx, nullptr);
}

// A peer that takes the connection and then reads nothing: stop gives the writer ten seconds,
// then cuts the output's I/O off and returns once the writer has ended.
TEST_F(TDMuxerRtmpTest, StopCutsOffAServerThatNeverReads) {
    SilentServer server;
    ASSERT_NE(server.port(), 0);
    // A network output that is not RTMP (whose handshake needs a server that reads): FLV
    // straight over TCP.
    const std::string output = "tcp://127.0.0.1:" + std::to_string(server.port()) + "/stall.flv";
    EndlessPictures pictures;
    void *ctx = mux.alloc();
    ASSERT_EQ(mux.open(ctx, output.c_str(), nullptr, EndlessPictures::read, &pictures), 0);
    ASSERT_EQ(addVideo(ctx), 0);
    ASSERT_EQ(mux.start(ctx), 0);
    ASSERT_TRUE(server.acceptOne());
    ASSERT_EQ(mux.resume(ctx), 0);
    // The source never ends, so only the cut-off can end the writer.
    ASSERT_TRUE(waitFor([&] { return pictures.served > 0; }));

    const auto begin = std::chrono::steady_clock::now();
    EXPECT_LT(mux.stop(ctx), 0) << "a cut-off output is not a finished one";
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const int64_t servedAtStop = pictures.served;
    std::printf("stop returned after %.2f s, %lld pictures taken\n", seconds,
                static_cast<long long>(servedAtStop));
    EXPECT_GE(seconds, 10.0);
    EXPECT_LT(seconds, 30.0);
    mux.free(&ctx);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(pictures.served, servedAtStop) << "the writer went on after stop";
}

}  // namespace
