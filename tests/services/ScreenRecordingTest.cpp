// Screen-and-microphone recordings through TDRecorder, end to end: the shared virtual display
// (DISPLAY, PIVORA_FRAMEBUFFER), painted by the test, and the sound server's tone
// (PULSE_SERVER, PIVORA_AUDIO_SOURCE), into movie files and to the RTMP server
// (PIVORA_RTMP_URL, PIVORA_RTMP_RECORD_DIR). What was written is read back with libavformat
// and decoded, as a player would.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/TemporaryDirectory.h"
#include "recorder/TDRecorder.h"
#include "recorder/TDScreen.h"
#include "tests/recorder/AudioFixtures.h"
#include "tests/recorder/MuxerFixtures.h"
#include "tests/services/RecordingFixtures.h"
#include "tests/services/ServiceEnv.h"
#include "tests/support/DecodedPicture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestSupport.h"

namespace {

using muxer_fixtures::InputPtr;
using muxer_fixtures::openMovie;

using muxer_fixtures::closedPort;
using muxer_fixtures::ReadBack;
using muxer_fixtures::readBack;
using muxer_fixtures::ReadStream;
using recording_fixtures::Events;
using recording_fixtures::Painter;
using recording_fixtures::prepare;
using recording_fixtures::recordFor;
using recording_fixtures::SinkListener;
using recording_fixtures::stop;
using testing_support::TempFolder;
using testing_support::waitFor;

// The shared display's size (scripts/virtual-display's default); the expected picture sizes
// below follow from it.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 720;

// Two quartered pictures. No colour here is another with red and blue swapped, or close to
// one of the other picture, so a channel mix-up or a stale frame shows.
constexpr uint32_t kFirstCorner = 0xe0a010;
constexpr uint32_t kFirstRest = 0x2040c0;
constexpr uint32_t kSecondCorner = 0x10d060;
constexpr uint32_t kSecondRest = 0xc02080;

// Everything a player decodes from a recording.
struct Decoded {
    bool opened = false;
    int videoFrames = 0;
    int width = 0;  // the decoder's picture size
    int height = 0;
    Picture first;
    Picture last;
    audio_fixtures::Decoded sound;
};

Decoded decodeRecording(const std::string &path) {
    Decoded out;
    const InputPtr owner = openMovie(path);
    if (!owner) {
        return out;
    }
    AVFormatContext *input = owner.get();
    const int videoIndex = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audioIndex = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    TDAVCodecContextPtr video;
    if (videoIndex >= 0) {
        const AVCodecParameters *par = input->streams[videoIndex]->codecpar;
        const AVCodec *codec = avcodec_find_decoder(par->codec_id);
        video.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
        if (!video || avcodec_parameters_to_context(video.get(), par) < 0 ||
            avcodec_open2(video.get(), codec, nullptr) < 0) {
            return out;
        }
    }
    out.opened = true;
    TDAVFramePtr frame(av_frame_alloc());
    TDAVFramePtr last(av_frame_alloc());
    auto receive = [&] {
        while (avcodec_receive_frame(video.get(), frame.get()) == 0) {
            if (++out.videoFrames == 1) {
                out.width = frame->width;
                out.height = frame->height;
                out.first = toRgb(frame.get());
            }
            av_frame_unref(last.get());
            av_frame_move_ref(last.get(), frame.get());
        }
    };
    std::vector<std::vector<uint8_t>> audioPackets;
    TDAVPacketPtr packet(av_packet_alloc());
    while (av_read_frame(input, packet.get()) >= 0) {
        if (packet->stream_index == videoIndex &&
            avcodec_send_packet(video.get(), packet.get()) >= 0) {
            receive();
        } else if (packet->stream_index == audioIndex) {
            audioPackets.emplace_back(packet->data, packet->data + packet->size);
        }
        av_packet_unref(packet.get());
    }
    if (video) {
        avcodec_send_packet(video.get(), nullptr);
        receive();
        if (out.videoFrames > 0) {
            out.last = toRgb(last.get());
        }
    }
    if (audioIndex >= 0) {
        const AVCodecParameters *par = input->streams[audioIndex]->codecpar;
        out.sound = audio_fixtures::decode(
            par->codec_id, audioPackets,
            std::vector<uint8_t>(par->extradata, par->extradata + par->extradata_size));
    }
    return out;
}

// Within what one round through 4:2:0 and back may change.
bool sameColour(uint32_t a, uint32_t b) {
    for (int shift : {16, 8, 0}) {
        if (std::abs(static_cast<int>((a >> shift) & 0xff) -
                     static_cast<int>((b >> shift) & 0xff)) > 16) {
            return false;
        }
    }
    return true;
}

// The quarters of a picture in reading order (top-left, top-right, bottom-left,
// bottom-right): "C" where the centre shows the corner colour, "r" the rest's, else the
// colour found.
std::string quarters(const Picture &picture, uint32_t corner, uint32_t rest) {
    if (picture.rgb.empty()) {
        return "no picture";
    }
    std::string out;
    for (auto [fx, fy] : {std::pair{1, 1}, {3, 1}, {1, 3}, {3, 3}}) {
        const uint32_t found = picture.at(picture.width * fx / 4, picture.height * fy / 4);
        char text[16];
        std::snprintf(text, sizeof text, "%06x", found);
        out += out.empty() ? "" : " ";
        out += sameColour(found, corner) ? "C" : sameColour(found, rest) ? "r" : text;
    }
    return out;
}

// Rotation as players turn the picture; 0 when the stream carries none.
double rotationOf(const ReadStream &stream) {
    return stream.hasRotation ? stream.rotation : 0;
}

const ReadStream *streamOfType(const ReadBack &file, AVMediaType type) {
    for (const ReadStream &stream : file.streams) {
        if (stream.type == type) {
            return &stream;
        }
    }
    return nullptr;
}

double span(const std::vector<double> &pts) {
    if (pts.empty()) {
        return 0;
    }
    const auto [low, high] = std::minmax_element(pts.begin(), pts.end());
    return *high - *low;
}

// The tone over the last second of the sound, short of its very end, where the encoder's
// last frame cuts it off: its frequency, and loud enough to hear.
void expectToneAtTheEnd(const audio_fixtures::Decoded &sound) {
    ASSERT_GT(sound.sampleRate, 0);
    const size_t second = static_cast<size_t>(sound.sampleRate);
    ASSERT_GT(sound.frames(), second + second / 10) << "less than a second";
    const size_t end = sound.frames() - second / 10;
    const size_t begin = end - second;
    EXPECT_GT(audio_fixtures::rms(sound.channels[0], begin, end), 0.01) << "silence";
    EXPECT_NEAR(audio_fixtures::toneFrequency(sound.channels[0], sound.sampleRate, begin, end), 440,
                2);
}

class ScreenRecording : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(serviceEnv("DISPLAY").empty() || serviceEnv("PIVORA_FRAMEBUFFER").empty() ||
                     serviceEnv("PULSE_SERVER").empty() ||
                     serviceEnv("PIVORA_AUDIO_SOURCE").empty());
        painter_ = std::make_unique<Painter>();
        ASSERT_TRUE(painter_->connected()) << "no X server answers on DISPLAY";
        ASSERT_EQ(painter_->width(), kScreenWidth);
        ASSERT_EQ(painter_->height(), kScreenHeight);
        tweak_ = TDScreen::useJailbreakTweak();
        listener_ = std::make_unique<SinkListener>();
        ASSERT_TRUE(listener_->hearing()) << "nothing heard from the sound server";
    }
    void TearDown() override {
        MainLoop::drain();
        TDRecorder::toggleJailbreakTweak(tweak_);
        listener_.reset();
    }

    std::unique_ptr<Painter> painter_;
    bool tweak_ = false;

private:
    std::unique_ptr<SinkListener> listener_;
};

struct FileRow {
    const char *name;
    bool renderServer;  // the capture path: the X server's render, or the framebuffer file
    const char *extension;
    int orientation;
    int resolution;
    int width;  // of the recorded picture, on the 1280 x 720 display
    int height;
    double rotation;  // degrees players turn the picture by
};

void PrintTo(const FileRow &row, std::ostream *os) {
    *os << row.name;
}

class ScreenRecordingFile : public ScreenRecording,
                            public ::testing::WithParamInterface<FileRow> {};

// Movie files keep the screen's pixels as they are and carry the orientation for players.
TEST_P(ScreenRecordingFile, HoldsThreeSecondsOfTheScreenAndTheTone) {
    const FileRow &row = GetParam();
    TDRecorder::toggleJailbreakTweak(row.renderServer);
    TempFolder dir{"pivora-muxer"};
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir.path() + "/screen." + row.extension;
    auto config = TDRecorderConfigure::defaultConfigureForRecordScreenVoiceWithOutputUrl(
        Url::fileURLWithPath(path));
    config->setOrientation(row.orientation);
    config->setResolution(row.resolution);
    Events events;
    auto recorder = TDRecorder::initWithConfigure(config, events.errorBlock());
    ASSERT_NE(recorder, nullptr);

    painter_->quarter(kFirstCorner, kFirstRest);
    ASSERT_TRUE(prepare(*recorder, events)) << ::testing::PrintToString(events.seen);
    ASSERT_TRUE(recorder->start());
    recordFor(1.5);
    painter_->quarter(kSecondCorner, kSecondRest);
    recordFor(1.5);
    ASSERT_TRUE(stop(*recorder, events));
    recorder.reset();
    EXPECT_EQ(events.seen, (std::vector<std::string>{"prepared", "complete"}));
    // The encoder's own movie files went with the recording, from the run's sandbox.
    const std::string temporary = temporaryDirectory();
    EXPECT_EQ(temporary.rfind(std::getenv("XDG_RUNTIME_DIR"), 0), 0u) << temporary;
    EXPECT_TRUE(std::filesystem::is_empty(temporary)) << temporary;

    const ReadBack file = readBack(path);
    ASSERT_TRUE(file.opened) << "nothing readable at " << path;
    ASSERT_EQ(file.streams.size(), 2u);
    const ReadStream *video = streamOfType(file, AVMEDIA_TYPE_VIDEO);
    const ReadStream *audio = streamOfType(file, AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->codecId, AV_CODEC_ID_H264);
    EXPECT_NEAR(rotationOf(*video), row.rotation, 0.5);
    EXPECT_NEAR(span(video->ptsSeconds), 3.0, 0.5);
    EXPECT_EQ(audio->codecId, AV_CODEC_ID_AAC);
    EXPECT_EQ(audio->sampleRate, 44100);
    EXPECT_EQ(audio->channels, 2);
    EXPECT_NEAR(span(audio->ptsSeconds), 3.0, 0.6);
    if (std::string(row.extension) == "mov") {
        // libavformat reads QuickTime's author box back as "artist".
        const std::string author = file.tags.count("author")   ? file.tags.at("author")
                                   : file.tags.count("artist") ? file.tags.at("artist")
                                                               : "";
        EXPECT_EQ(author.rfind("Pivora", 0), 0u) << "author: \"" << author << '"';
    }

    const Decoded decoded = decodeRecording(path);
    ASSERT_TRUE(decoded.opened);
    EXPECT_EQ(decoded.width, row.width);
    EXPECT_EQ(decoded.height, row.height);
    EXPECT_GE(decoded.videoFrames, 60) << "about 30 frames a second for 3 s";
    EXPECT_LE(decoded.videoFrames, 100);
    EXPECT_EQ(quarters(decoded.first, kFirstCorner, kFirstRest), "C r r r");
    EXPECT_EQ(quarters(decoded.last, kSecondCorner, kSecondRest), "C r r r")
        << "the recording did not follow the screen";
    expectToneAtTheEnd(decoded.sound);
}

INSTANTIATE_TEST_SUITE_P(
    , ScreenRecordingFile,
    ::testing::Values(FileRow{"FramebufferAsItStands", false, "mov", 0, 720, 1280, 720, 0},
                      FileRow{"RenderServerUpsideDown", true, "mov", 3, 720, 1280, 720, 180},
                      FileRow{"FramebufferUprightAt480", false, "mp4", 1, 480, 852, 480, 270},
                      FileRow{"RenderServerUprightTurnedAt1080", true, "mov", 4, 1080, 1280, 720,
                              90}),
    [](const ::testing::TestParamInfo<FileRow> &row) { return std::string(row.param.name); });

TEST_F(ScreenRecording, APauseIsLeftOutOfTheRecording) {
    TempFolder dir{"pivora-muxer"};
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir.path() + "/paused.mov";
    auto config = TDRecorderConfigure::defaultConfigureForRecordScreenVoiceWithOutputUrl(
        Url::fileURLWithPath(path));
    Events events;
    auto recorder = TDRecorder::initWithConfigure(config, events.errorBlock());
    ASSERT_NE(recorder, nullptr);
    painter_->quarter(kFirstCorner, kFirstRest);
    ASSERT_TRUE(prepare(*recorder, events)) << ::testing::PrintToString(events.seen);
    ASSERT_TRUE(recorder->start());
    recordFor(1.0);
    ASSERT_TRUE(recorder->pause());
    recordFor(2.0);
    ASSERT_TRUE(recorder->start());
    recordFor(1.0);
    EXPECT_NEAR(recorder->currentDuration(), 2.0, 0.4);
    ASSERT_TRUE(stop(*recorder, events));
    recorder.reset();
    EXPECT_EQ(events.seen, (std::vector<std::string>{"prepared", "complete"}));
    // The encoder's own movie files went with the recording, from the run's sandbox.
    const std::string temporary = temporaryDirectory();
    EXPECT_EQ(temporary.rfind(std::getenv("XDG_RUNTIME_DIR"), 0), 0u) << temporary;
    EXPECT_TRUE(std::filesystem::is_empty(temporary)) << temporary;

    const ReadBack file = readBack(path);
    ASSERT_TRUE(file.opened) << "nothing readable at " << path;
    EXPECT_NEAR(file.durationSeconds, 2.0, 0.5);
    const ReadStream *video = streamOfType(file, AVMEDIA_TYPE_VIDEO);
    const ReadStream *audio = streamOfType(file, AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(video && audio);
    EXPECT_NEAR(span(video->ptsSeconds), 2.0, 0.4);
    EXPECT_NEAR(span(audio->ptsSeconds), 2.0, 0.5);
    // The pictures run on without a hole where the pause was.
    std::vector<double> pts = video->ptsSeconds;
    std::sort(pts.begin(), pts.end());
    double widest = 0;
    for (size_t i = 1; i < pts.size(); ++i) {
        widest = std::max(widest, pts[i] - pts[i - 1]);
    }
    EXPECT_LT(widest, 0.5);
    EXPECT_GE(video->ptsSeconds.size(), 40u);
    EXPECT_LE(video->ptsSeconds.size(), 70u) << "pictures from the pause were kept";
}

// A live stream cannot carry a rotate tag, so the pictures themselves are turned.
TEST_F(ScreenRecording, BroadcastsTurnedPicturesToTheRtmpServer) {
    const std::string server = serviceEnv("PIVORA_RTMP_URL");
    const std::string recordDir = serviceEnv("PIVORA_RTMP_RECORD_DIR");
    ASSERT_FALSE(server.empty() || recordDir.empty());
    const std::string key = testing_support::uniqueName("screen");
    const auto url = Url::URLWithString(server + "/" + key);
    ASSERT_TRUE(url);
    const std::string path = recordDir + "/" + key + ".flv";

    TDRecorder::toggleJailbreakTweak(false);
    auto config = TDRecorderConfigure::defaultConfigureForRecordScreenVoiceWithOutputUrl(url);
    config->setOrientation(1);  // upright on a display wider than tall
    Events events;
    auto recorder = TDRecorder::initWithConfigure(config, events.errorBlock());
    ASSERT_NE(recorder, nullptr);
    painter_->quarter(kFirstCorner, kFirstRest);
    ASSERT_TRUE(prepare(*recorder, events)) << ::testing::PrintToString(events.seen);
    ASSERT_TRUE(recorder->start());
    recordFor(3.0);
    ASSERT_TRUE(stop(*recorder, events));
    recorder.reset();
    EXPECT_EQ(events.seen, (std::vector<std::string>{"prepared", "complete"}));

    // The server finishes its recording once the publisher has gone.
    ReadBack file;
    const ReadStream *video = nullptr;
    const ReadStream *audio = nullptr;
    waitFor(
        [&] {
            file = readBack(path);
            video = streamOfType(file, AVMEDIA_TYPE_VIDEO);
            audio = streamOfType(file, AVMEDIA_TYPE_AUDIO);
            return video && audio && span(video->ptsSeconds) >= 2.5 &&
                   span(audio->ptsSeconds) >= 2.5;
        },
        15.0);
    ASSERT_TRUE(file.opened) << "nothing readable at " << path;
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(file.formatName, "flv");
    EXPECT_EQ(video->codecId, AV_CODEC_ID_H264);
    EXPECT_EQ(rotationOf(*video), 0);
    EXPECT_NEAR(span(video->ptsSeconds), 3.0, 0.5);
    EXPECT_EQ(audio->codecId, AV_CODEC_ID_AAC);
    EXPECT_NEAR(span(audio->ptsSeconds), 3.0, 0.6);

    const Decoded decoded = decodeRecording(path);
    ASSERT_TRUE(decoded.opened);
    // The 720 x 1280 turned picture at the stream's default short side of 360.
    EXPECT_EQ(decoded.width, 360);
    EXPECT_EQ(decoded.height, 640);
    EXPECT_GE(decoded.videoFrames, 60);
    EXPECT_LE(decoded.videoFrames, 100);
    // A quarter turn counter-clockwise: the display's top-left quarter comes down the left.
    EXPECT_EQ(quarters(decoded.first, kFirstCorner, kFirstRest), "r r C r");
    expectToneAtTheEnd(decoded.sound);
    std::remove(path.c_str());
}

TEST_F(ScreenRecording, AnUnreachableServerFailsPrepareAndStopStillCompletes) {
    const uint16_t port = closedPort();
    ASSERT_NE(port, 0);
    const auto url = Url::URLWithString("rtmp://127.0.0.1:" + std::to_string(port) + "/live/key");
    ASSERT_TRUE(url);
    Events events;
    auto recorder = TDRecorder::initWithConfigure(
        TDRecorderConfigure::defaultConfigureForRecordScreenVoiceWithOutputUrl(url),
        events.errorBlock());
    ASSERT_NE(recorder, nullptr);
    EXPECT_FALSE(prepare(*recorder, events));
    EXPECT_TRUE(stop(*recorder, events));
    recorder.reset();
    MainLoop::drain();
    EXPECT_EQ(events.seen, (std::vector<std::string>{"error TDRecorder -102", "complete"}));
}

}  // namespace
