// Sound-only recordings through TDRecorder, end to end: the shared sound server's tone
// (PULSE_SERVER, PIVORA_AUDIO_SOURCE) into movie files and to the RTMP server
// (PIVORA_RTMP_URL, PIVORA_RTMP_RECORD_DIR), read back with libavformat and decoded.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/audio/AudioInputQueue.h"
#include "platform/dispatch/Dispatch.h"
#include "recorder/TDRecorder.h"
#include "tests/recorder/AudioFixtures.h"
#include "tests/recorder/MuxerFixtures.h"
#include "tests/services/RecordingFixtures.h"
#include "tests/services/ServiceEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestSupport.h"

namespace {

using muxer_fixtures::InputPtr;
using muxer_fixtures::openMovie;

using muxer_fixtures::closedPort;
using recording_fixtures::Events;
using recording_fixtures::prepare;
using recording_fixtures::PrivateSoundServer;
using recording_fixtures::PulseServerOverride;
using recording_fixtures::recordFor;
using recording_fixtures::SinkListener;
using recording_fixtures::stop;
using testing_support::TempFolder;
using testing_support::waitFor;

// Codec ids for setAudioCodecId. Each parameter row pairs one of them with the libavcodec id that
// the written track must then carry.
constexpr int kAAC = 2;
constexpr int kMP3 = 3;

// Starts from the screen-and-voice default configuration for the output, then sets video source 0
// and audio source 1. The rows check that the result holds one audio stream and no other. Errors
// reach events through its error block.
std::shared_ptr<TDRecorder> soundOnlyRecorder(const Url &output, int codecId, Events &events) {
    auto config = TDRecorderConfigure::defaultConfigureForRecordScreenVoiceWithOutputUrl(output);
    config->setVideoSource(0);
    config->setAudioSource(1);
    config->setAudioCodecId(codecId);
    return TDRecorder::initWithConfigure(config, events.errorBlock());
}

// The sound of a written file or stream recording, as a player finds it.
struct AudioTrack {
    bool opened = false;
    int audioStreams = 0;
    int otherStreams = 0;
    AVCodecID codecId = AV_CODEC_ID_NONE;
    int sampleRate = 0;
    int channels = 0;
    std::map<std::string, std::string> tags;
    // Copied from the first audio stream's parameters; decode passes it to the decoder along with
    // the packets.
    std::vector<uint8_t> extradata;
    std::vector<std::vector<uint8_t>> packets;
    double seconds = 0;  // first packet's start to last packet's end

    audio_fixtures::Decoded decode() const {
        return audio_fixtures::decode(codecId, packets, extradata);
    }
};

// Opens the file with libavformat and copies every container tag. It describes only the first
// audio stream, counting the others, and reads all of that stream's packets to measure the span
// from the first start to the last end. If the file cannot be opened, the result has opened false
// and every other field left empty.
AudioTrack readAudio(const std::string &path) {
    AudioTrack out;
    const InputPtr owner = openMovie(path);
    if (!owner) {
        return out;
    }
    AVFormatContext *input = owner.get();
    out.opened = true;
    const AVDictionaryEntry *tag = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
    // moves on to the next one.
    while ((tag = av_dict_get(input->metadata, "", tag, AV_DICT_IGNORE_SUFFIX))) {
        out.tags[tag->key] = tag->value;
    }
    int audioIndex = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters *par = input->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_AUDIO) {
            ++out.otherStreams;
            continue;
        }
        // Only the first audio stream is described; a second one raises audioStreams to 2, which
        // the tests reject.
        if (++out.audioStreams == 1) {
            audioIndex = static_cast<int>(i);
            out.codecId = par->codec_id;
            out.sampleRate = par->sample_rate;
            out.channels = par->ch_layout.nb_channels;
            out.extradata.assign(par->extradata, par->extradata + par->extradata_size);
        }
    }
    TDAVPacketPtr packet(av_packet_alloc());
    std::optional<double> first;
    double end = 0;
    // With no audio stream, audioIndex stays -1 and no packet is read, so seconds stays 0.
    while (audioIndex >= 0 && av_read_frame(input, packet.get()) >= 0) {
        if (packet->stream_index == audioIndex) {
            const AVRational tb = input->streams[audioIndex]->time_base;
            // Time stamps are turned into seconds: pts 88200 in a 1/44100 time base gives 2.0 s.
            const double pts = static_cast<double>(packet->pts) * av_q2d(tb);
            if (!first) {
                first = pts;
            }
            // A last AAC packet at 3.0 s lasting 1024/44100 s ends at about 3.023 s. seconds then
            // becomes that end minus the first packet's start.
            end = std::max(end, pts + static_cast<double>(packet->duration) * av_q2d(tb));
            out.packets.emplace_back(packet->data, packet->data + packet->size);
        }
        // Each packet is released before the next read, so reading reuses the single allocated
        // packet.
        av_packet_unref(packet.get());
    }
    out.seconds = first ? end - *first : 0;
    return out;
}

// The share of a block's energy that lies at the frequency (Goertzel): near 1 for a pure tone
// of it, near 0 for anything else.
double energyShareAt(const std::vector<float> &x, size_t begin, size_t n, double frequency,
                     int sampleRate) {
    // Goertzel's coefficient for the frequency: 2·cos(2π·440/44100) ≈ 1.990.
    const double coeff = 2 * std::cos(2 * std::numbers::pi * frequency / sampleRate);
    double s1 = 0;
    double s2 = 0;
    double energy = 0;
    for (size_t i = begin; i < begin + n; ++i) {
        const double s = x[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
        energy += static_cast<double>(x[i]) * x[i];
    }
    // The squared magnitude at the frequency, taken from the last two states of the recursion.
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // Scaled so that a pure sine gives 1. For amplitude A over n samples the power is about
    // (A·n/2)² and the energy is A²·n/2, so 2·power/(n·energy) = 1. A silent block gives 0 and no
    // division by zero.
    return energy > 0 ? 2 * power / (static_cast<double>(n) * energy) : 0;
}

// About 46 ms at 44100 Hz, or about 20 cycles of 440 Hz per block.
constexpr size_t kBlock = 2048;
// Left out at the start: encoders begin with silence.
constexpr size_t kLeadIn = 2 * kBlock;

// The share of blocks in the first `seconds` (all when 0) where the 440 Hz tone is audible and
// holds most of the energy.
double toneBlockShare(const audio_fixtures::Decoded &sound, double seconds = 0) {
    // An empty or undecodable recording gives 0, so the ≥ 0.9 checks fail.
    if (sound.channels.empty() || sound.sampleRate <= 0) {
        return 0;
    }
    const std::vector<float> &x = sound.channels[0];
    size_t end = x.size();
    if (seconds > 0) {
        // A limit of 1.2 s at 44100 Hz keeps the first 52920 samples.
        end = std::min(end, static_cast<size_t>(seconds * sound.sampleRate));
    }
    int blocks = 0;
    int tone = 0;
    // Blocks start after the lead-in at 4096 and run only while a whole block fits. With 3 s, or
    // 132300 samples, that makes 62 blocks.
    for (size_t begin = kLeadIn; begin + kBlock <= end; begin += kBlock, ++blocks) {
        // A quiet block counts as a block without the tone, so silence lowers the share.
        const bool audible = audio_fixtures::rms(x, begin, begin + kBlock) > 0.01;
        if (audible && energyShareAt(x, begin, kBlock, 440, sound.sampleRate) > 0.8) {
            ++tone;
        }
    }
    return blocks ? static_cast<double>(tone) / blocks : 0;
}

// Each test needs the shared sound server's address and source, and a SinkListener that hears it
// before recording starts.
class AudioRecording : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(serviceEnv("PULSE_SERVER").empty() ||
                     serviceEnv("PIVORA_AUDIO_SOURCE").empty());
        listener_ = std::make_unique<SinkListener>();
        ASSERT_TRUE(listener_->hearing()) << "nothing heard from the sound server";
    }
    void TearDown() override {
        // Runs what is still queued on the main loop before the listener goes away.
        MainLoop::drain();
        listener_.reset();
    }

private:
    std::unique_ptr<SinkListener> listener_;
};

// One output of the parameterized test: the codec asked for, the libavcodec codec the track must
// carry, and whether the author tag is checked.
struct Output {
    const char *name;
    const char *extension;  // nullptr: the RTMP server
    int codecId;
    AVCodecID expected;
    bool authorTag;
};

// Names the row in test listings, which would otherwise show its bytes.
void PrintTo(const Output &output, std::ostream *os) {
    *os << output.name;
}

class AudioRecordingOutputs : public AudioRecording,
                              public ::testing::WithParamInterface<Output> {};

// Records 3 s of sound only into each row's output. It reads the result back and checks the
// streams, the format, the length, the author tag and, after decoding, that the 440 Hz tone is
// there.
TEST_P(AudioRecordingOutputs, HoldsThreeSecondsOfTheTone) {
    const Output &o = GetParam();
    TempFolder dir{"pivora-muxer"};
    ASSERT_FALSE(dir.path().empty());
    std::optional<Url> url;
    std::string readPath;
    if (o.extension) {
        readPath = dir.path() + "/tone." + o.extension;
        url = Url::fileURLWithPath(readPath);
    } else {
        const std::string server = serviceEnv("PIVORA_RTMP_URL");
        const std::string recordDir = serviceEnv("PIVORA_RTMP_RECORD_DIR");
        ASSERT_FALSE(server.empty() || recordDir.empty());
        // A name new to this run, so the server's recording file for this stream cannot be one
        // left by an earlier run.
        const std::string key = testing_support::uniqueName("audio");
        url = Url::URLWithString(server + "/" + key);
        readPath = recordDir + "/" + key + ".flv";
    }
    ASSERT_TRUE(url);

    Events events;
    auto recorder = soundOnlyRecorder(*url, o.codecId, events);
    ASSERT_NE(recorder, nullptr);
    ASSERT_TRUE(prepare(*recorder, events)) << ::testing::PrintToString(events.seen);
    ASSERT_TRUE(recorder->start());
    recordFor(3.0);
    ASSERT_TRUE(stop(*recorder, events));
    recorder.reset();
    // Exactly a prepare and a completion; any error would appear between them.
    EXPECT_EQ(events.seen, (std::vector<std::string>{"prepared", "complete"}));

    AudioTrack track;
    if (o.extension) {
        track = readAudio(readPath);
    } else {
        // The server closes its recording once the publisher has gone.
        waitFor(
            [&] {
                // Read again until the file holds at least 2 s, or give up after 15 s.
                track = readAudio(readPath);
                return track.seconds >= 2.0;
            },
            15.0);
    }
    ASSERT_TRUE(track.opened) << "nothing readable at " << readPath;
    EXPECT_EQ(track.audioStreams, 1);
    EXPECT_EQ(track.otherStreams, 0);
    EXPECT_EQ(track.codecId, o.expected) << avcodec_get_name(track.codecId);
    EXPECT_EQ(track.sampleRate, 44100);
    EXPECT_EQ(track.channels, 2);
    // The bounds around the 3 s recorded leave room for the delay in starting and stopping.
    EXPECT_GE(track.seconds, 2.0);
    EXPECT_LE(track.seconds, 4.5);
    if (o.authorTag) {
        // libavformat reads QuickTime's author box back under "artist".
        const std::string author = track.tags["artist"];
        // rfind with position 0 tests for the prefix "Pivora - ".
        EXPECT_EQ(author.rfind("Pivora - ", 0), 0u) << "author: \"" << author << '"';
    }

    const audio_fixtures::Decoded sound = track.decode();
    ASSERT_GT(sound.frames(), 0u);
    const double decodedSeconds = static_cast<double>(sound.frames()) / sound.sampleRate;
    // The decoded length must match the time stamps: 132300 frames at 44100 Hz is 3.0 s.
    EXPECT_NEAR(decodedSeconds, track.seconds, 0.3) << "time stamps and sound disagree";
    EXPECT_GE(toneBlockShare(sound), 0.9);
    // Decoders pad the last frame with near silence, which crosses zero at random.
    EXPECT_NEAR(audio_fixtures::toneFrequency(sound.channels[0], sound.sampleRate, kLeadIn,
                                              sound.frames() - kLeadIn),
                440, 2);
    if (!o.extension) {
        // The server's recording lies outside the TempFolder, so it is removed here.
        std::remove(readPath.c_str());
    }
}

// The name generator turns each row's name into the test's suffix, such as "/AacMov".
INSTANTIATE_TEST_SUITE_P(
    , AudioRecordingOutputs,
    ::testing::Values(Output{"AacMov", "mov", kAAC, AV_CODEC_ID_AAC, true},
                      Output{"AacMp4", "mp4", kAAC, AV_CODEC_ID_AAC, false},
                      Output{"Mp3Mov", "mov", kMP3, AV_CODEC_ID_MP3, true},
                      Output{"AacRtmp", nullptr, kAAC, AV_CODEC_ID_AAC, false}),
    [](const ::testing::TestParamInfo<Output> &row) { return std::string(row.param.name); });

// Nothing listens on the port, so prepare fails. stop must still finish and report completion,
// after exactly one error.
TEST_F(AudioRecording, AnUnreachableServerFailsPrepareAndStopStillCompletes) {
    const uint16_t port = closedPort();
    ASSERT_NE(port, 0);
    const auto url = Url::URLWithString("rtmp://127.0.0.1:" + std::to_string(port) + "/live/key");
    ASSERT_TRUE(url);
    Events events;
    auto recorder = soundOnlyRecorder(*url, kAAC, events);
    ASSERT_NE(recorder, nullptr);
    EXPECT_FALSE(prepare(*recorder, events));
    EXPECT_TRUE(stop(*recorder, events));
    recorder.reset();
    MainLoop::drain();
    EXPECT_EQ(events.seen, (std::vector<std::string>{"error TDRecorder -102", "complete"}));
}

// The override of the sound server covers only the creation of the listener and the recorder and
// the call to prepare. Stopping the private server mid-recording must produce one recording error,
// then a completion and a readable file that holds only what was captured before the loss.
TEST_F(AudioRecording, ASoundServerThatGoesAwayLeavesAValidFile) {
    PrivateSoundServer server;
    ASSERT_FALSE(server.address().empty()) << "scripts/sound-server could not start a server";
    TempFolder dir{"pivora-muxer"};
    const std::string path = dir.path() + "/lost.mov";
    Events events;
    std::shared_ptr<TDRecorder> recorder;
    std::unique_ptr<SinkListener> listener;
    {
        PulseServerOverride use(server.address());
        listener = std::make_unique<SinkListener>();
        ASSERT_TRUE(listener->hearing()) << "nothing heard from the second sound server";
        recorder = soundOnlyRecorder(Url::fileURLWithPath(path), kAAC, events);
        ASSERT_NE(recorder, nullptr);
        ASSERT_TRUE(prepare(*recorder, events)) << ::testing::PrintToString(events.seen);
    }
    ASSERT_TRUE(recorder->start());
    recordFor(1.5);
    listener.reset();  // only the recorder sees the server go
    // The server must stop with exit status 0 while the recorder is still running.
    ASSERT_EQ(server.stop(), 0);
    recordFor(1.0);
    ASSERT_TRUE(stop(*recorder, events)) << "stop never completed";
    recorder.reset();
    // The loss is an error of the recording, told once.
    EXPECT_EQ(events.seen,
              (std::vector<std::string>{"prepared", "error TDRecorderWorker -103", "complete"}));

    const AudioTrack track = readAudio(path);
    ASSERT_TRUE(track.opened);
    EXPECT_EQ(track.audioStreams, 1);
    EXPECT_EQ(track.codecId, AV_CODEC_ID_AAC);
    // What was captured until the server went; nothing stands in for the time after.
    EXPECT_GE(track.seconds, 1.2);
    EXPECT_LE(track.seconds, 2.2);
    const audio_fixtures::Decoded sound = track.decode();
    // Only the first 1.2 s are checked, which were captured before the server went.
    EXPECT_GE(toneBlockShare(sound, 1.2), 0.9);
}

// One second recorded, one second paused, one second recorded again. Both the reported duration
// and the file's length must come to about 2 s.
TEST_F(AudioRecording, PauseLeavesTheGapOut) {
    TempFolder dir{"pivora-muxer"};
    const std::string path = dir.path() + "/paused.mov";
    Events events;
    auto recorder = soundOnlyRecorder(Url::fileURLWithPath(path), kAAC, events);
    ASSERT_NE(recorder, nullptr);
    ASSERT_TRUE(prepare(*recorder, events)) << ::testing::PrintToString(events.seen);
    ASSERT_TRUE(recorder->start());
    recordFor(1.0);
    ASSERT_TRUE(recorder->pause());
    EXPECT_FALSE(recorder->isRecording());
    recordFor(1.0);
    ASSERT_TRUE(recorder->start());
    EXPECT_TRUE(recorder->isRecording());
    recordFor(1.0);
    // Read before stop, while the recorder still exists; the file's length must then agree with it
    // within 0.3 s.
    const double reported = recorder->currentDuration();
    ASSERT_TRUE(stop(*recorder, events));
    recorder.reset();
    EXPECT_EQ(events.seen, (std::vector<std::string>{"prepared", "complete"}));
    EXPECT_GE(reported, 1.8);
    EXPECT_LE(reported, 2.5);

    const AudioTrack track = readAudio(path);
    ASSERT_TRUE(track.opened);
    EXPECT_GE(track.seconds, 1.8);
    EXPECT_LE(track.seconds, 2.5);
    EXPECT_NEAR(track.seconds, reported, 0.3);
    // No silence stands in for the pause.
    EXPECT_GE(toneBlockShare(track.decode()), 0.9);
}

}  // namespace
