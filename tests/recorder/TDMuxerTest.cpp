/*
 * Drives the TDMuxerTable function table end to end. A context is allocated, opened on an output
 * text with a PacketFeed as its packet source, given audio and video streams, started, resumed,
 * stopped and freed. The written file is then read back with libavformat to check streams, sizes,
 * timestamps, tags, rotation, colours and header durations. A started context stays paused until
 * resume while the writer pulls packets through PacketFeed::read, so tests push packets and call
 * end before resume and stop. Other tests cover refused outputs, descriptors handed in by the
 * caller, pause timing, files cut short and writes that fail mid-recording.
 */
#include "recorder/TDMuxer.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/recorder/MuxerFixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestSupport.h"

namespace {

using muxer_fixtures::clonePacket;
using muxer_fixtures::EncodedAudio;
using muxer_fixtures::EncodedVideo;
using muxer_fixtures::PacketFeed;
using muxer_fixtures::ReadBack;
using muxer_fixtures::readBack;
using muxer_fixtures::withAdtsHeader;
using testing_support::openDescriptors;
using testing_support::TempFolder;
using testing_support::waitFor;

// This is the tag text the written file must carry in containers that keep an author tag; see
// authorVisible below.
constexpr char kAuthor[] = "Pivora - https://pivora.app";
// Every muxer call in these tests goes through this table of function pointers.
const TDMuxer &mux = TDMuxerTable;

// A muxer context that is freed however the test ends.
struct Muxer {
    // free takes the address of ctx; StopAndFree shows it sets the pointer to nullptr and accepts
    // a second call.
    void *ctx = mux.alloc();
    Muxer() = default;
    Muxer(const Muxer &) = delete;
    Muxer &operator=(const Muxer &) = delete;
    ~Muxer() { mux.free(&ctx); }
};

class TDMuxerTest : public muxer_fixtures::EncodedMediaTest {
protected:
    // The shared encoded media must be large enough for every test: exactly 60 video packets (2 s
    // at 30 a second), more than 80 AAC packets, and non-empty SPS and PPS.
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        ASSERT_GT(audio_->packets.size(), 80u);
        ASSERT_EQ(video_->packets.size(), 60u);
        ASSERT_FALSE(video_->sps.empty());
        ASSERT_FALSE(video_->pps.empty());
    }

    std::string path(const std::string &name) const { return dir_.path() + "/" + name; }

    enum class AudioFrom { Encoder, Numbers, NumbersWithoutExtradata };
    // From the encoder's codec context, or (nullptr) from the numbers, with or without the
    // encoder's extradata.
    static int addAudio(void *ctx, AudioFrom from = AudioFrom::Encoder) {
        // Passes codec index 2 at 128000. StreamSetUp shows indexes 1, 0, 4 and -1 refused when no
        // encoder context is passed.
        AVCodecContext *enc = audio_->encoder.get();
        const bool extradata = from != AudioFrom::NumbersWithoutExtradata;
        return mux.add_audio_stream(ctx, from == AudioFrom::Encoder ? enc : nullptr, 2,
                                    audio_->channels, audio_->sampleRate, 128000,
                                    extradata ? enc->extradata : nullptr,
                                    extradata ? enc->extradata_size : 0);
    }

    // Opens, adds a video stream, writes a few pictures and stops; the open result.
    int writeShortMovie(const std::string &output) {
        Muxer m;
        PacketFeed feed;
        // Packets pushed after start wait until resume, because a started context is paused.
        const int opened = mux.open(m.ctx, output.c_str(), nullptr, PacketFeed::read, &feed);
        if (opened < 0) {
            return opened;
        }
        const int vidx = addVideo(m.ctx);
        EXPECT_EQ(vidx, 0);
        EXPECT_EQ(mux.start(m.ctx), 0);
        // Eight pictures from the start of the stream, so the read-back expects exactly 8 packets.
        for (int i = 0; i < 8; ++i) {
            feed.push(clonePacket(video_->packets[i].get(), vidx));
        }
        // The feed is marked finished before resume and stop, so the writer runs out of packets
        // instead of waiting for more.
        feed.end();
        EXPECT_EQ(mux.resume(m.ctx), 0);
        EXPECT_EQ(mux.stop(m.ctx), 0);
        return opened;
    }

    TempFolder dir_{"pivora-muxer"};
};

// What the muxer is chosen from: the file extension in any letter case, "rtmp:" or "rtmps:"
// for a live stream; only the engine's three muxers count.
TEST_F(TDMuxerTest, FormatFollowsTheOutputText) {
    struct Row {
        std::string output;  // a file name in the test's folder, or a URL
        int openResult;
        std::string container;  // "isom" (mp4 brand), "qt  " (mov brand) or "flv"
    };
    // -12 marks a refused output. For network outputs only the open result is checked, because
    // open does not connect: StopAndFree sees a refused connection only at start.
    const std::vector<Row> rows = {
        {"movie.mp4", 0, "isom"},
        {"movie.MP4", 0, "isom"},
        {"movie.mov", 0, "qt  "},
        {"movie.MOV", 0, "qt  "},
        {"movie.flv", 0, "flv"},
        {"movie.mkv", -12, ""},
        {"movie.MKV", -12, ""},
        {"movie.avi", -12, ""},
        {"movie.m4a", -12, ""},
        {"movie", -12, ""},
        {"rtmp://127.0.0.1/live/key", 0, ""},
        {"RTMP://127.0.0.1/live/key", 0, ""},
        {"Rtmp://127.0.0.1/live/key", 0, ""},
        {"rtmps://127.0.0.1/live/key", 0, ""},
        {"http://127.0.0.1/live/key", -12, ""},
        {"http://127.0.0.1/live/key.flv", 0, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.output);
        // Anything with a scheme is a URL. An http URL ending in .flv is accepted while a plain
        // http URL is not.
        const bool isFile = row.output.find("://") == std::string::npos;
        // Refused outputs and URLs only get open; accepted files are written and read back.
        if (!isFile || row.openResult != 0) {
            Muxer m;
            PacketFeed feed;
            const std::string output = isFile ? path(row.output) : row.output;
            EXPECT_EQ(mux.open(m.ctx, output.c_str(), nullptr, PacketFeed::read, &feed),
                      row.openResult);
            continue;
        }
        const std::string file = path(row.output);
        ASSERT_EQ(writeShortMovie(file), 0);
        const ReadBack back = readBack(file);
        ASSERT_TRUE(back.opened);
        // FLV has no brand, so it is recognised by format name; the movie files are recognised by
        // their major_brand tag.
        if (row.container == "flv") {
            EXPECT_EQ(back.formatName, "flv");
        } else {
            EXPECT_EQ(back.tags.count("major_brand") ? back.tags.at("major_brand") : "",
                      row.container);
        }
        ASSERT_EQ(back.streams.size(), 1u);
        EXPECT_EQ(back.streams[0].sizes.size(), 8u);
    }
}

TEST_F(TDMuxerTest, OutputTextsLongerThan1023BytesAreRefused) {
    // Cut short, the text would name another file.
    const std::string fits = "/" + std::string(1018, 'a') + ".mp4";
    const std::string tooLong = "/" + std::string(1019, 'a') + ".mp4";
    ASSERT_EQ(fits.size(), 1023u);
    PacketFeed feed;
    {
        Muxer m;
        // Open succeeds even for a name at the filesystem root, because open alone does not touch
        // the path.
        EXPECT_EQ(mux.open(m.ctx, fits.c_str(), nullptr, PacketFeed::read, &feed), 0);
    }
    {
        Muxer m;
        EXPECT_LT(mux.open(m.ctx, tooLong.c_str(), nullptr, PacketFeed::read, &feed), 0);
        // A refused open leaves the context unopened: adding a stream returns EINVAL and start
        // returns -1.
        EXPECT_EQ(addVideo(m.ctx), AVERROR(EINVAL));
        EXPECT_EQ(mux.start(m.ctx), -1);
    }
}

TEST_F(TDMuxerTest, StreamSetUp) {
    PacketFeed feed;
    {
        SCOPED_TRACE("before open");
        Muxer m;
        // Before open, neither kind of stream can be added.
        EXPECT_LT(addAudio(m.ctx), 0);
        EXPECT_LT(addVideo(m.ctx), 0);
    }
    {
        SCOPED_TRACE("codec indexes without an encoder");
        Muxer m;
        ASSERT_EQ(mux.open(m.ctx, path("a.mp4").c_str(), nullptr, PacketFeed::read, &feed), 0);
        // Without an encoder, each of these codec indexes is refused with -1, while addAudio's
        // index 2 is accepted in the other tests.
        for (int index : {1, 0, 4, -1}) {
            EXPECT_EQ(mux.add_audio_stream(m.ctx, nullptr, index, 2, 44100, 128000, nullptr, 0), -1)
                << "codec index " << index;
        }
        EXPECT_EQ(mux.start(m.ctx), -1) << "no stream was added";
    }
    {
        SCOPED_TRACE("audio then video");
        Muxer m;
        ASSERT_EQ(mux.open(m.ctx, path("b.mp4").c_str(), nullptr, PacketFeed::read, &feed), 0);
        // Stream indexes follow the order of adding, audio 0 then video 1; the 90 is the rotation.
        EXPECT_EQ(addAudio(m.ctx), 0);
        EXPECT_EQ(addVideo(m.ctx, 90), 1);
    }
    {
        SCOPED_TRACE("parameter sets of a negative size");
        Muxer m;
        ASSERT_EQ(mux.open(m.ctx, path("c.mp4").c_str(), nullptr, PacketFeed::read, &feed), 0);
        const uint8_t byte = 0;
        // A negative SPS size is refused even though the pointer is valid.
        EXPECT_LT(mux.add_video_stream(m.ctx, 320, 240, 1, 0, &byte, -5, &byte, 1), 0);
    }
}

// stop and free, whatever came before them, return at once and leave nothing running.
// A disk that takes nothing (/dev/full behind a movie file's name): stop says the file could
// not be finished instead of answering as if it were whole.
TEST_F(TDMuxerTest, StopReportsAnOutputThatCouldNotBeWritten) {
    const std::string file = path("full.mov");
    // The movie's name points at /dev/full, where every write fails for lack of space.
    ASSERT_EQ(symlink("/dev/full", file.c_str()), 0);
    Muxer m;
    PacketFeed feed;
    ASSERT_EQ(mux.open(m.ctx, file.c_str(), nullptr, PacketFeed::read, &feed), 0);
    const int vidx = addVideo(m.ctx);
    ASSERT_EQ(vidx, 0);
    // If even the header cannot be written, start fails and the test ends there; a failed start
    // also does not count as success.
    if (mux.start(m.ctx) < 0) {
        return;  // refused already at the header: also not taken for success
    }
    for (int i = 0; i < 8; ++i) {
        feed.push(clonePacket(video_->packets[i].get(), vidx));
    }
    feed.end();
    EXPECT_EQ(mux.resume(m.ctx), 0);
    // Every packet is taken, yet stop must return a negative value because the file could not be
    // finished.
    EXPECT_LT(mux.stop(m.ctx), 0);
}

TEST_F(TDMuxerTest, StopAndFreeAreSafeWithoutAWriter) {
    struct Row {
        const char *name;
        std::string output;  // empty: never opened
        bool addStream;
        int startResult;  // 1: start not called
    };
    const std::vector<Row> rows = {
        {"allocated only", "", false, 1},
        {"open refused", path("x.mkv"), false, 1},
        {"opened, never started", path("x.mp4"), true, 1},
        {"started without streams", path("x.mp4"), false, -1},
        {"folder missing", path("missing/x.mp4"), true, AVERROR(ENOENT)},
        {"network output refused",
         "rtmp://127.0.0.1:" + std::to_string(muxer_fixtures::closedPort()) + "/live/key", true,
         AVERROR(ECONNREFUSED)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PacketFeed feed;
        void *ctx = mux.alloc();
        ASSERT_NE(ctx, nullptr);
        if (!row.output.empty()) {
            // The open result is not checked, since two rows expect it to be refused and every row
            // must still stop with 0 and free.
            mux.open(ctx, row.output.c_str(), nullptr, PacketFeed::read, &feed);
        }
        if (row.addStream) {
            EXPECT_EQ(addVideo(ctx), 0);
        }
        // Rows that call start check its result: -1 without streams, and the errno as an AVERROR
        // when the folder or the listener is missing.
        if (row.startResult != 1) {
            EXPECT_EQ(mux.start(ctx), row.startResult);
        }
        // In every state, stop returns 0, the duration is zero and the feed was never asked for a
        // packet.
        EXPECT_EQ(mux.stop(ctx), 0);
        EXPECT_EQ(mux.duration(ctx), 0.0);
        EXPECT_EQ(feed.reads(), 0);
        // free sets the caller's pointer to nullptr, so the second free sees nullptr and does
        // nothing.
        mux.free(&ctx);
        EXPECT_EQ(ctx, nullptr);
        mux.free(&ctx);
    }
    // The failed start did not create the missing folder.
    EXPECT_FALSE(std::filesystem::exists(path("missing")));
}

// Real AAC (some of it ADTS-framed) and H.264 access units in, a movie that players read out.
TEST_F(TDMuxerTest, WritesWhatItIsFed) {
    using From = AudioFrom;
    struct Row {
        std::string file;
        std::optional<AudioFrom> audio;
        bool video;
        int rotation;
        bool authorVisible;  // the MP4 muxer keeps only iTunes tags, which have no author
    };
    const std::vector<Row> rows = {
        {"both.mov", From::Encoder, true, 90, true},
        {"both.mp4", From::Numbers, true, 0, false},
        {"audio.mp4", From::Encoder, false, 0, false},
        {"video.mov", std::nullopt, true, 270, true},
        {"both.flv", From::Numbers, true, 0, true},
        {"adts.mp4", From::NumbersWithoutExtradata, false, 0, false},
        {"adts.flv", From::NumbersWithoutExtradata, true, 0, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.file);
        const std::string file = path(row.file);
        PacketFeed feed;
        int aidx = -1;
        int vidx = -1;
        {
            Muxer m;
            ASSERT_EQ(mux.open(m.ctx, file.c_str(), nullptr, PacketFeed::read, &feed), 0);
            if (row.audio) {
                aidx = addAudio(m.ctx, *row.audio);
                ASSERT_GE(aidx, 0);
            }
            if (row.video) {
                vidx = addVideo(m.ctx, row.rotation);
                ASSERT_GE(vidx, 0);
            }
            ASSERT_EQ(mux.start(m.ctx), 0);

            // In time order, as the encoders deliver; every third AAC packet ADTS-framed, or
            // all of them when the stream has no decoder configuration of its own.
            const bool allAdts = row.audio == From::NumbersWithoutExtradata;
            std::vector<TDAVPacketPtr> packets;
            for (size_t i = 0; aidx >= 0 && i < audio_->packets.size(); ++i) {
                const AVPacket *raw = audio_->packets[i].get();
                // The i % 3 == 1 test wraps packets 1, 4, 7 and so on in ADTS headers, which are
                // built for 44.1 kHz stereo to match the encoder.
                packets.push_back(allAdts || i % 3 == 1 ? withAdtsHeader(raw, 44100, 2)
                                                        : clonePacket(raw, 0));
                // The stream index from clonePacket's 0, or from the ADTS copy, is replaced here
                // with the audio stream's real index.
                packets.back()->stream_index = aidx;
            }
            for (size_t i = 0; vidx >= 0 && i < video_->packets.size(); ++i) {
                packets.push_back(clonePacket(video_->packets[i].get(), vidx));
            }
            // The stable sort keeps audio ahead of video at equal pts, because the audio was
            // pushed first.
            std::stable_sort(packets.begin(), packets.end(),
                             [](const auto &a, const auto &b) { return a->pts < b->pts; });
            for (auto &packet : packets) {
                feed.push(std::move(packet));
            }
            feed.end();
            ASSERT_EQ(mux.resume(m.ctx), 0);
            ASSERT_EQ(mux.stop(m.ctx), 0);

            // The duration in seconds must match the last pts of the video, or of the audio when
            // there is no video; the pts are in microseconds.
            const auto &reference = vidx >= 0 ? video_->packets : audio_->packets;
            EXPECT_NEAR(mux.duration(m.ctx), reference.back()->pts / 1e6, 1e-3);
        }

        const ReadBack back = readBack(file);
        ASSERT_TRUE(back.opened);
        // The read-back has one stream per stream added, in the order added, so aidx and vidx
        // index it directly.
        ASSERT_EQ(back.streams.size(), static_cast<size_t>((aidx >= 0) + (vidx >= 0)));
        // 60 pictures at 30 a second make about 2 s.
        EXPECT_NEAR(back.durationSeconds, 2.0, 0.15);
        if (row.authorVisible) {
            const bool found = std::any_of(back.tags.begin(), back.tags.end(),
                                           [](const auto &tag) { return tag.second == kAuthor; });
            EXPECT_TRUE(found) << "no tag reads \"" << kAuthor << "\"";
        }
        if (aidx >= 0) {
            const auto &s = back.streams[aidx];
            EXPECT_EQ(s.codecId, AV_CODEC_ID_AAC);
            EXPECT_EQ(s.sampleRate, 44100);
            EXPECT_EQ(s.channels, 2);
            const AVCodecContext *enc = audio_->encoder.get();
            const std::vector<uint8_t> configuration(enc->extradata,
                                                     enc->extradata + enc->extradata_size);
            if (row.audio == From::NumbersWithoutExtradata) {
                // Read from the first ADTS header: AAC LC, 44.1 kHz, stereo.
                EXPECT_EQ(s.extradata, std::vector<uint8_t>({0x12, 0x10}));
            } else {
                // The ADTS headers say less than the encoder's configuration and do not
                // replace it, neither at the start nor in mid-stream.
                EXPECT_EQ(s.extradata, configuration);
                EXPECT_EQ(s.extradataChanges, 0);
            }
            // Every AAC packet survives, one for one, in the order it was fed.
            ASSERT_EQ(s.sizes.size(), audio_->packets.size());
            for (size_t i = 0; i < s.sizes.size(); ++i) {
                // ADTS headers are gone, raw packets untouched.
                EXPECT_EQ(s.sizes[i], audio_->packets[i]->size) << "audio packet " << i;
                EXPECT_NEAR(s.ptsSeconds[i], audio_->packets[i]->pts / 1e6, 1e-3)
                    << "audio packet " << i;
            }
        }
        if (vidx >= 0) {
            const auto &s = back.streams[vidx];
            EXPECT_EQ(s.codecId, AV_CODEC_ID_H264);
            EXPECT_EQ(s.width, video_->width);
            EXPECT_EQ(s.height, video_->height);
            ASSERT_EQ(s.sizes.size(), video_->packets.size());
            for (size_t i = 0; i < s.sizes.size(); ++i) {
                EXPECT_NEAR(s.ptsSeconds[i], video_->packets[i]->pts / 1e6, 1e-3)
                    << "video packet " << i;
                // Each packet's key-frame flag carries over to the written file.
                EXPECT_EQ(s.keys[i], (video_->packets[i]->flags & AV_PKT_FLAG_KEY) != 0)
                    << "video packet " << i;
            }
            // A rotation of 90 or 270 must be stored as display metadata; with rotation 0, the
            // read-back rotation must be 0.
            if (row.rotation != 0) {
                EXPECT_TRUE(s.hasRotation);
                EXPECT_NEAR(s.rotation, row.rotation, 0.01);
            } else {
                EXPECT_NEAR(s.rotation, 0, 0.01);
            }
        }
    }
}

// The movie files' colour box says what the stream's SPS says; an FLV has no such box and the
// SPS in its decoder configuration says it alone. An SPS that says nothing makes no box.
TEST_F(TDMuxerTest, TheOutputSaysWhichColoursThePicturesHold) {
    // Two encodes of the same size and rate that differ only in the last flag; the rows expect
    // colours from described and unspecified values from silent.
    const muxer_fixtures::EncodedVideo described =
        muxer_fixtures::encodeH264(8, 30, 320, 240, true);
    const muxer_fixtures::EncodedVideo silent = muxer_fixtures::encodeH264(8, 30, 320, 240, false);
    struct Row {
        const char *file;
        const muxer_fixtures::EncodedVideo *video;
        bool container;  // read from the container alone, before any decoding
        AVColorSpace space;
        AVColorPrimaries primaries;
        AVColorTransferCharacteristic transfer;
    };
    const Row rows[] = {
        {"described.mov", &described, true, AVCOL_SPC_SMPTE170M, AVCOL_PRI_BT709,
         AVCOL_TRC_IEC61966_2_1},
        {"described.mp4", &described, true, AVCOL_SPC_SMPTE170M, AVCOL_PRI_BT709,
         AVCOL_TRC_IEC61966_2_1},
        {"described.flv", &described, false, AVCOL_SPC_SMPTE170M, AVCOL_PRI_BT709,
         AVCOL_TRC_IEC61966_2_1},
        {"silent.mov", &silent, true, AVCOL_SPC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED,
         AVCOL_TRC_UNSPECIFIED},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.file);
        const std::string file = path(row.file);
        {
            Muxer m;
            PacketFeed feed;
            ASSERT_EQ(mux.open(m.ctx, file.c_str(), nullptr, PacketFeed::read, &feed), 0);
            const muxer_fixtures::EncodedVideo &v = *row.video;
            // The parameter sets come straight from this encode, not from the suite's shared
            // video.
            const int vidx = mux.add_video_stream(m.ctx, v.width, v.height, 500000, 0, v.sps.data(),
                                                  static_cast<int>(v.sps.size()), v.pps.data(),
                                                  static_cast<int>(v.pps.size()));
            ASSERT_GE(vidx, 0);
            ASSERT_EQ(mux.start(m.ctx), 0);
            for (const TDAVPacketPtr &packet : v.packets) {
                feed.push(clonePacket(packet.get(), vidx));
            }
            feed.end();
            ASSERT_EQ(mux.resume(m.ctx), 0);
            ASSERT_EQ(mux.stop(m.ctx), 0);
        }
        AVFormatContext *input = nullptr;
        ASSERT_GE(avformat_open_input(&input, file.c_str(), nullptr, nullptr), 0);
        const muxer_fixtures::InputPtr owner(input);
        // For FLV the colours live only in the SPS, so stream info must be probed. Movie files
        // answer from their colour box as soon as they are opened.
        if (!row.container) {
            ASSERT_GE(avformat_find_stream_info(input, nullptr), 0);
        }
        ASSERT_EQ(input->nb_streams, 1u);
        const AVCodecParameters *par = input->streams[0]->codecpar;
        EXPECT_EQ(par->color_space, row.space);
        EXPECT_EQ(par->color_primaries, row.primaries);
        EXPECT_EQ(par->color_trc, row.transfer);
    }
}

TEST_F(TDMuxerTest, OnlyAdtsFramedAacGoesThroughTheFilter) {
    const AVPacket *raw = audio_->packets[5].get();
    // These two bytes begin like an ADTS sync word but are too short to be a header, so the filter
    // must leave them at size 2.
    TDAVPacketPtr lookalike(av_packet_alloc());
    ASSERT_EQ(av_new_packet(lookalike.get(), 2), 0);
    lookalike->data[0] = 0xFF;
    lookalike->data[1] = 0xF1;
    struct Row {
        TDAVPacketPtr packet;
        int writtenSize;
    };
    std::vector<Row> rows;
    // Raw and ADTS-framed packets alternate. A raw packet after an ADTS one must still pass
    // unchanged, and each ADTS packet loses exactly its header.
    rows.push_back({clonePacket(raw, 0), raw->size});
    rows.push_back({withAdtsHeader(raw, 44100, 2), raw->size});
    rows.push_back({clonePacket(lookalike.get(), 0), 2});
    rows.push_back({withAdtsHeader(raw, 44100, 2), raw->size});
    rows.push_back({clonePacket(raw, 0), raw->size});

    const std::string file = path("filter.mp4");
    PacketFeed feed;
    {
        Muxer m;
        ASSERT_EQ(mux.open(m.ctx, file.c_str(), nullptr, PacketFeed::read, &feed), 0);
        ASSERT_EQ(addAudio(m.ctx), 0);
        ASSERT_EQ(mux.start(m.ctx), 0);
        for (size_t i = 0; i < rows.size(); ++i) {
            TDAVPacketPtr packet = clonePacket(rows[i].packet.get(), 0);
            // Packets are 23220 µs apart, about one AAC frame of 1024 samples at 44.1 kHz, so the
            // timestamps keep rising.
            packet->pts = packet->dts = static_cast<int64_t>(i) * 23220;
            feed.push(std::move(packet));
        }
        feed.end();
        // Results are not checked here; only the written sizes matter.
        mux.resume(m.ctx);
        mux.stop(m.ctx);
    }
    const ReadBack back = readBack(file);
    ASSERT_TRUE(back.opened);
    ASSERT_EQ(back.streams.size(), 1u);
    // Every packet is written, the two-byte lookalike included.
    ASSERT_EQ(back.streams[0].sizes.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(back.streams[0].sizes[i], rows[i].writtenSize) << "packet " << i;
    }
}

// Two pictures less than one tick of the stream's time base apart get the same decoding time
// stamp; both are written.
TEST_F(TDMuxerTest, RepeatedDecodingTimeStampsAreWritten) {
    // Two equal pts, then one 10 µs later. In a millisecond time base such as FLV's, 100000,
    // 100000 and 100010 all fall on 100 ms.
    const int64_t pts[] = {0, 100000, 100000, 100010, 200000};
    for (const char *name : {"repeat.mp4", "repeat.mov", "repeat.flv"}) {
        SCOPED_TRACE(name);
        const std::string file = path(name);
        PacketFeed feed;
        {
            Muxer m;
            ASSERT_EQ(mux.open(m.ctx, file.c_str(), nullptr, PacketFeed::read, &feed), 0);
            ASSERT_EQ(addVideo(m.ctx), 0);
            ASSERT_EQ(mux.start(m.ctx), 0);
            for (size_t i = 0; i < std::size(pts); ++i) {
                TDAVPacketPtr packet = clonePacket(video_->packets[i].get(), 0);
                packet->pts = packet->dts = pts[i];
                feed.push(std::move(packet));
            }
            feed.end();
            mux.resume(m.ctx);
            mux.stop(m.ctx);
        }
        const ReadBack back = readBack(file);
        ASSERT_TRUE(back.opened);
        ASSERT_EQ(back.streams.size(), 1u);
        // All five pictures are written, and none is dropped as a duplicate.
        EXPECT_EQ(back.streams[0].sizes.size(), std::size(pts));
    }
}

TEST_F(TDMuxerTest, PausedWriterTakesNothingUntilResumed) {
    const std::string file = path("paused.mov");
    PacketFeed feed;
    int next = 0;
    // next keeps counting across calls, so each push continues with the following packets of the
    // stream.
    auto push = [&](int count) {
        for (int i = 0; i < count; ++i, ++next) {
            feed.push(clonePacket(video_->packets[next].get(), 0));
        }
    };
    {
        Muxer m;
        ASSERT_EQ(mux.open(m.ctx, file.c_str(), nullptr, PacketFeed::read, &feed), 0);
        ASSERT_EQ(addVideo(m.ctx), 0);
        ASSERT_EQ(mux.start(m.ctx), 0);
        push(3);
        // Started means paused: the packets wait.
        EXPECT_FALSE(waitFor([&] { return feed.reads() > 0; }, 0.3));

        ASSERT_EQ(mux.resume(m.ctx), 0);
        // served counts the packets the feed has handed out; waiting shows the writer blocked in
        // the read callback for more.
        ASSERT_TRUE(waitFor([&] { return feed.served() == 3 && feed.waiting(); }));

        // The writer already waits in the read callback: it takes one more, then holds.
        ASSERT_EQ(mux.pause(m.ctx), 0);
        // served moves from 3 to 4 and then must hold for 0.3 s while the other three packets
        // wait.
        push(4);
        ASSERT_TRUE(waitFor([&] { return feed.served() == 4; }));
        EXPECT_FALSE(waitFor([&] { return feed.served() > 4; }, 0.3));

        ASSERT_EQ(mux.resume(m.ctx), 0);
        // Resume releases the three packets held back: 4 + 3 = 7.
        ASSERT_TRUE(waitFor([&] { return feed.served() == 7 && feed.waiting(); }));
        push(1);
        feed.end();
        // The eighth packet is written before stop returns, so the file holds all 8.
        ASSERT_EQ(mux.stop(m.ctx), 0);
    }
    const ReadBack back = readBack(file);
    ASSERT_TRUE(back.opened);
    ASSERT_EQ(back.streams.size(), 1u);
    EXPECT_EQ(back.streams[0].sizes.size(), 8u);
}

// Reads the whole file as bytes, in binary mode so nothing is translated.
std::string fileText(const std::string &file) {
    std::ifstream in(file, std::fstream::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Audio and video of the suite's media in time order, as the encoders deliver them.
std::vector<TDAVPacketPtr> interleaved(const muxer_fixtures::EncodedAudio *audio, int aidx,
                                       const muxer_fixtures::EncodedVideo *video, int vidx) {
    std::vector<TDAVPacketPtr> packets;
    for (size_t i = 0; aidx >= 0 && i < audio->packets.size(); ++i) {
        packets.push_back(clonePacket(audio->packets[i].get(), aidx));
    }
    for (size_t i = 0; vidx >= 0 && i < video->packets.size(); ++i) {
        packets.push_back(clonePacket(video->packets[i].get(), vidx));
    }
    std::stable_sort(packets.begin(), packets.end(),
                     [](const auto &a, const auto &b) { return a->pts < b->pts; });
    return packets;
}

// The caller opened the file; its name was then replaced by a link to another file. The
// muxer writes through the descriptor and never resolves the path.
TEST_F(TDMuxerTest, WritesThroughTheGivenDescriptorNotThePath) {
    const std::string named = path("named.mp4");
    const std::string kept = path("kept.mp4");
    const std::string victim = path("victim.txt");
    { std::ofstream(victim) << "precious"; }
    const int before = openDescriptors();
    // O_EXCL makes fd refer to a newly created file. The file is then renamed to kept, and the
    // name named becomes a link to victim.
    const int fd = open(named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(rename(named.c_str(), kept.c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), named.c_str()), 0);

    PacketFeed feed;
    {
        Muxer m;
        // open still uses the name to choose the mp4 muxer; set_output_descriptor then sends the
        // writes to fd.
        ASSERT_EQ(mux.open(m.ctx, named.c_str(), nullptr, PacketFeed::read, &feed), 0);
        ASSERT_EQ(mux.set_output_descriptor(m.ctx, fd), 0);
        const int aidx = addAudio(m.ctx);
        const int vidx = addVideo(m.ctx, 90);
        ASSERT_EQ(mux.start(m.ctx), 0);
        // Audio was added first, so audio is stream 0 and stream 1 of the read-back is the video.
        for (auto &packet : interleaved(audio_, aidx, video_, vidx)) {
            feed.push(std::move(packet));
        }
        feed.end();
        ASSERT_EQ(mux.resume(m.ctx), 0);
        ASSERT_EQ(mux.stop(m.ctx), 0);
    }
    // The caller's descriptor stays the caller's; the muxer's own copy is gone.
    EXPECT_GE(fcntl(fd, F_GETFD), 0);
    close(fd);
    // The descriptor count is back to where it started, so the muxer closed whatever it had opened
    // for itself.
    EXPECT_EQ(openDescriptors(), before);

    // Following the link would have overwritten this text.
    EXPECT_EQ(fileText(victim), "precious");
    const ReadBack back = readBack(kept);
    ASSERT_TRUE(back.opened);
    ASSERT_EQ(back.streams.size(), 2u);
    EXPECT_EQ(back.streams[1].sizes.size(), video_->packets.size());
    EXPECT_NEAR(back.streams[1].rotation, 90, 0.01);
    EXPECT_NEAR(back.durationSeconds, 2.0, 0.15);
}

TEST_F(TDMuxerTest, ADescriptorIsTakenOnlyForAFileOutputAndNeverLeaks) {
    const int before = openDescriptors();
    const int fd = open(path("x.mp4").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    PacketFeed feed;
    {
        SCOPED_TRACE("before open, a bad descriptor, a network output");
        Muxer unopened;
        // Three refused cases: a context not yet opened, a negative descriptor, and an rtmp
        // output, which has no file.
        EXPECT_LT(mux.set_output_descriptor(unopened.ctx, fd), 0);
        Muxer m;
        ASSERT_EQ(mux.open(m.ctx, path("y.mp4").c_str(), nullptr, PacketFeed::read, &feed), 0);
        EXPECT_LT(mux.set_output_descriptor(m.ctx, -1), 0);
        Muxer network;
        ASSERT_EQ(
            mux.open(network.ctx, "rtmp://127.0.0.1/live/key", nullptr, PacketFeed::read, &feed),
            0);
        EXPECT_LT(mux.set_output_descriptor(network.ctx, fd), 0);
    }
    {
        SCOPED_TRACE("given twice, never started");
        Muxer m;
        ASSERT_EQ(mux.open(m.ctx, path("x.mp4").c_str(), nullptr, PacketFeed::read, &feed), 0);
        // Giving the same descriptor twice is accepted, and the count check at the end shows
        // nothing stays open after a free without start.
        EXPECT_EQ(mux.set_output_descriptor(m.ctx, fd), 0);
        EXPECT_EQ(mux.set_output_descriptor(m.ctx, fd), 0);
        EXPECT_EQ(addVideo(m.ctx), 0);
    }
    {
        SCOPED_TRACE("a descriptor open for reading only: the header cannot be written");
        const int readOnly = open(path("x.mp4").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(readOnly, 0);
        Muxer m;
        ASSERT_EQ(mux.open(m.ctx, path("x.mp4").c_str(), nullptr, PacketFeed::read, &feed), 0);
        // Taking the descriptor succeeds; its read-only mode shows only when start tries to write
        // the header.
        EXPECT_EQ(mux.set_output_descriptor(m.ctx, readOnly), 0);
        close(readOnly);
        EXPECT_EQ(addVideo(m.ctx), 0);
        EXPECT_LT(mux.start(m.ctx), 0);
        // After a failed start, stop still returns 0, as in StopAndFree.
        EXPECT_EQ(mux.stop(m.ctx), 0);
    }
    close(fd);
    EXPECT_EQ(openDescriptors(), before);
    // y.mp4 was opened but never started, so open alone must not have created it.
    EXPECT_FALSE(std::filesystem::exists(path("y.mp4"))) << "the path was opened";
}

// A crash or a full disk leaves a movie file cut short at any byte. All but its last second
// must still play; a whole file reports its duration and seeks.
// The duration fields of a movie's headers, read from a version-0 layout (the muxer's own):
// mvhd and mdhd give their timescale's length in seconds, tkhd its count in the movie's scale.
struct HeaderLengths {
    // Stays -1 when the file has no complete mvhd.
    double movie = -1;
    // Holds one length per mdhd found, in file order.
    std::vector<double> media;
};

HeaderLengths headerLengths(const std::string &bytes) {
    // Reads a big-endian word at an absolute offset; callers check first that its 4 bytes lie
    // inside the data.
    auto word = [&](size_t at) {
        const auto *p = reinterpret_cast<const uint8_t *>(bytes.data() + at);
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    };
    HeaderLengths lengths;
    // The type stands 4 bytes into the box; version and flags, two times, then the scale.
    const size_t mvhd = bytes.find("mvhd");
    // The type sits at mvhd, so the scale is at +16 and the duration at +20; a scale of 1000 with
    // a duration of 2000 gives 2.0 s. The +24 bound keeps the duration word inside the bytes.
    if (mvhd != std::string::npos && mvhd + 24 <= bytes.size()) {
        lengths.movie = double(word(mvhd + 20)) / word(mvhd + 16);
    }
    // Searching again from at + 4 finds each later mdhd; a match too close to the end stops the
    // loop.
    for (size_t at = bytes.find("mdhd"); at != std::string::npos && at + 24 <= bytes.size();
         at = bytes.find("mdhd", at + 4)) {
        lengths.media.push_back(double(word(at + 20)) / word(at + 16));
    }
    return lengths;
}

TEST_F(TDMuxerTest, MovieFilesSurviveBeingCutShort) {
    struct Row {
        std::string file;
        bool audio;
        bool video;
    };
    const std::vector<Row> rows = {
        {"both.mp4", true, true},
        {"both.mov", true, true},
        {"video.mov", false, true},
        {"audio.mp4", true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.file);
        const std::string file = path(row.file);
        PacketFeed feed;
        {
            Muxer m;
            ASSERT_EQ(mux.open(m.ctx, file.c_str(), nullptr, PacketFeed::read, &feed), 0);
            const int aidx = row.audio ? addAudio(m.ctx) : -1;
            const int vidx = row.video ? addVideo(m.ctx) : -1;
            ASSERT_EQ(mux.start(m.ctx), 0);
            for (auto &packet : interleaved(audio_, aidx, video_, vidx)) {
                feed.push(std::move(packet));
            }
            feed.end();
            ASSERT_EQ(mux.resume(m.ctx), 0);
            ASSERT_EQ(mux.stop(m.ctx), 0);
        }
        const ReadBack whole = readBack(file);
        ASSERT_TRUE(whole.opened);
        EXPECT_NEAR(whole.durationSeconds, 2.0, 0.15);
        // Players that read the length from the header (GStreamer) find it there too.
        const HeaderLengths lengths = headerLengths(fileText(file));
        EXPECT_NEAR(lengths.movie, 2.0, 0.15);
        // The file has one media header per stream added.
        ASSERT_EQ(lengths.media.size(), size_t(row.audio) + size_t(row.video));
        for (double media : lengths.media) {
            EXPECT_NEAR(media, 2.0, 0.15);
        }

        // Seeking lands on a key frame at or before the time asked for.
        AVFormatContext *input = nullptr;
        ASSERT_EQ(avformat_open_input(&input, file.c_str(), nullptr, nullptr), 0);
        ASSERT_GE(avformat_find_stream_info(input, nullptr), 0);
        // The position is in microseconds (AV_TIME_BASE) across all streams: 1.5 s, searching
        // backward for a key frame.
        EXPECT_GE(av_seek_frame(input, -1, 1500000, AVSEEK_FLAG_BACKWARD), 0);
        TDAVPacketPtr packet(av_packet_alloc());
        ASSERT_EQ(av_read_frame(input, packet.get()), 0);
        // Converts the stream's pts to seconds through that stream's time base.
        const double landed = packet->pts * av_q2d(input->streams[packet->stream_index]->time_base);
        // Landing between 0.5 s and 1.5 s shows the seek reached a nearby key frame rather than
        // falling back to the start.
        EXPECT_GE(landed, 0.5);
        EXPECT_LE(landed, 1.5);
        avformat_close_input(&input);

        const std::string cut = path("cut-" + row.file);
        const std::string bytes = fileText(file);
        { std::ofstream(cut, std::fstream::binary) << bytes.substr(0, bytes.size() * 3 / 4); }
        const ReadBack back = readBack(cut);
        ASSERT_TRUE(back.opened) << "a file cut at 3/4 does not open";
        for (const auto &stream : back.streams) {
            ASSERT_FALSE(stream.ptsSeconds.empty());
            // Each stream must still reach at least 0.9 s.
            EXPECT_GE(stream.ptsSeconds.back(), 0.9);
        }
    }
}

// A capture that stalled for ten seconds leaves a gap between two pictures: the movie lasts to
// its last picture, not a second gap past it.
TEST_F(TDMuxerTest, AGapBetweenPicturesDoesNotLengthenTheMovie) {
    constexpr int64_t kGapUs = 10'000'000;
    const std::string file = path("gap.mov");
    PacketFeed feed;
    {
        Muxer m;
        ASSERT_EQ(mux.open(m.ctx, file.c_str(), nullptr, PacketFeed::read, &feed), 0);
        const int vidx = addVideo(m.ctx);
        ASSERT_EQ(mux.start(m.ctx), 0);
        for (size_t i = 0; i < video_->packets.size(); ++i) {
            TDAVPacketPtr packet = clonePacket(video_->packets[i].get(), vidx);
            // Pictures 30 to 59 move 10 s later, both pts and dts, so the gap falls in the middle.
            if (i >= video_->packets.size() / 2) {
                packet->pts += kGapUs;
                packet->dts += kGapUs;
            }
            feed.push(std::move(packet));
        }
        feed.end();
        ASSERT_EQ(mux.resume(m.ctx), 0);
        ASSERT_EQ(mux.stop(m.ctx), 0);
    }
    // 60 pictures at 30 a second, and the gap.
    const double expected = 2.0 + kGapUs / 1e6;
    const HeaderLengths lengths = headerLengths(fileText(file));
    // The header and read-back lengths must both be near 12 s: the last picture sits near 11.97 s,
    // plus one frame.
    EXPECT_NEAR(lengths.movie, expected, 0.1);
    ASSERT_EQ(lengths.media.size(), 1u);
    EXPECT_NEAR(lengths.media[0], expected, 0.1);
    const ReadBack back = readBack(file);
    ASSERT_TRUE(back.opened);
    EXPECT_NEAR(back.durationSeconds, expected, 0.1);
}

// Writes that start failing in mid-recording (the reader of the output went away) are told
// once, at the first failure; the writer drains the rest and stop says the output is short.
TEST_F(TDMuxerTest, TheFirstFailedWriteIsReportedOnce) {
    // The fields are atomic because the callback may run while the test thread polls them.
    struct Seen {
        std::atomic<int> calls{0};
        std::atomic<int> code{0};
        std::atomic<int64_t> servedAtFirst{-1};
        PacketFeed *feed = nullptr;
    } seen;
    PacketFeed feed;
    seen.feed = &feed;
    auto callback = [](void *, int code, void *opaque) {
        auto *s = static_cast<Seen *>(opaque);
        // Only the first call records the code and how many packets the feed had handed out by
        // then; later calls only count.
        if (s->calls++ == 0) {
            s->code = code;
            s->servedAtFirst = s->feed->served();
        }
    };
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    // The reader takes the header and a little more, then goes.
    std::thread reader([fd = pipeFds[0]] {
        char buffer[4096];
        size_t total = 0;
        while (total < 8192) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            total += static_cast<size_t>(n);
        }
        close(fd);
    });
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    // SIGPIPE is ignored so writes to the closed pipe return EPIPE instead of ending the process;
    // the previous action is restored after the muxer is freed.
    sigaction(SIGPIPE, &ignore, &previous);
    {
        Muxer m;
        ASSERT_EQ(mux.open(m.ctx, path("pipe.mp4").c_str(), nullptr, PacketFeed::read, &feed), 0);
        ASSERT_EQ(mux.set_output_descriptor(m.ctx, pipeFds[1]), 0);
        // The muxer holds its own copy of the write end, so the test's copy can be closed at once.
        close(pipeFds[1]);
        ASSERT_EQ(mux.set_error_callback(m.ctx, callback, &seen), 0);
        const int aidx = addAudio(m.ctx);
        const int vidx = addVideo(m.ctx);
        ASSERT_EQ(mux.start(m.ctx), 0);
        // Six seconds: the fragments after the first find the reader gone.
        const auto packets = interleaved(audio_, aidx, video_, vidx);
        // Three passes over the 2 s of media, each shifted 2 s later than the one before: 0–2, 2–4
        // and 4–6 s.
        const int64_t total = 3 * static_cast<int64_t>(packets.size());
        ASSERT_EQ(mux.resume(m.ctx), 0);
        for (int64_t round = 0; round < 3; ++round) {
            for (const auto &packet : packets) {
                TDAVPacketPtr copy = clonePacket(packet.get(), packet->stream_index);
                copy->pts += round * 2000000;
                copy->dts += round * 2000000;
                feed.push(std::move(copy));
            }
        }
        reader.join();
        // Reported while the recording still runs, not held back until the stop.
        ASSERT_TRUE(waitFor([&] { return seen.calls > 0; }));
        // The first failure came before the feed had handed out every packet.
        EXPECT_LT(seen.servedAtFirst.load(), total);
        feed.end();
        // stop reports the short output, after the writer has taken every packet it was given.
        EXPECT_LT(mux.stop(m.ctx), 0);
        EXPECT_EQ(feed.served(), total);
    }
    sigaction(SIGPIPE, &previous, nullptr);
    // Despite many failing writes, the callback fired exactly once, with EPIPE.
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.code, AVERROR(EPIPE));
}

}  // namespace
