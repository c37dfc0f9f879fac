/*
 * Tests the movie writer, its input and its pixel buffer adaptor by writing QuickTime movies from
 * generated BGRA pictures into a fresh temporary folder per test, then reading them back, either
 * with FFmpeg (readMovie decodes every packet and gathers stream facts) or by walking the file's
 * top-level boxes byte by byte. Each test builds the three objects with make(), calls startWriting
 * and then startSessionAtSourceTime, appends frames (usually through appendWhenReady, which first
 * waits for isReadyForMoreMediaData), and ends with finish(), which blocks until the completion
 * handler has run, or with cancelWriting. The cases cover output sizes and scaling, colour
 * signalling, data reaching disk during writing with the movie box written last, the completion
 * thread, status changes, failures, cancellation, the bounded input queue and the writer thread's
 * lifetime.
 */
#include "platform/video/AssetWriter.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/DecodedPicture.h"
#include "tests/support/TestSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

namespace fs = std::filesystem;
using testing_support::threadsNamed;
using testing_support::waitFor;

// Encoding and muxing on a loaded machine can stall for seconds.
constexpr double kWriteBound = 20.0;

// Answers 0 instead of throwing when the file is missing or unreadable, so polling a file that is
// still being created sees no size rather than an exception.
uint64_t fileSize(const std::string &path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

// A gradient that slides with the frame number and a bright square that moves across it.
PixelBufferRef movingPicture(int width, int height, int index) {
    // Each pixel is written as 4 bytes, and each row starts bytesPerRow bytes after the previous
    // one, which may be more than width * 4.
    PixelBufferRef picture = PixelBuffer::create(width, height);
    // The square's left edge moves 4 pixels per frame and wraps at the width: frame 30 at width
    // 320 gives 120. Near the right edge the square is width / 4 wide and runs past the frame, and
    // the x loop clips it.
    const int left = index * 4 % width;
    for (int y = 0; y < height; ++y) {
        uint8_t *row = picture->baseAddress() + y * picture->bytesPerRow();
        for (int x = 0; x < width; ++x) {
            // The square covers only rows strictly between height / 4 and height / 2; for a height
            // of 240 that is rows 61 to 119.
            const bool square =
                x >= left && x < left + width / 4 && y > height / 4 && y < height / 2;
            // The casts wrap values modulo 256, so the gradient repeats across wide frames, and
            // the index terms make each frame's background differ from the last.
            row[x * 4 + 0] = square ? 255 : static_cast<uint8_t>(x + index * 3);
            row[x * 4 + 1] = square ? 255 : static_cast<uint8_t>(y * 2 + index);
            row[x * 4 + 2] = square ? 255 : static_cast<uint8_t>((x + y) / 2);
            row[x * 4 + 3] = 255;
        }
    }
    return picture;
}

// The top-level boxes of a movie file as (type, size) pairs, read straight from the bytes.
std::vector<std::pair<std::string, uint32_t>> topLevelBoxes(const std::string &path) {
    std::vector<std::pair<std::string, uint32_t>> boxes;
    std::ifstream in(path, std::fstream::binary);
    const uint64_t total = fileSize(path);
    uint64_t offset = 0;
    // A full 8-byte header must remain; a shorter trailing fragment ends the walk.
    while (offset + 8 <= total) {
        unsigned char header[8];
        in.seekg(static_cast<std::streamoff>(offset));
        if (!in.read(reinterpret_cast<char *>(header), 8)) {
            break;
        }
        // The size is big-endian in the first four bytes and the four-character type follows it.
        const uint32_t size = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) |
                              (uint32_t{header[2]} << 8) | header[3];
        boxes.emplace_back(std::string(reinterpret_cast<char *>(header + 4), 4), size);
        // Stopping here also keeps offset from standing still: a size of 0 would otherwise read
        // the same header forever.
        if (size < 8) {
            break;  // a box that runs to the end of the file, or a 64-bit size
        }
        // For example, a 20-byte ftyp moves the next read to offset 20.
        offset += size;
    }
    return boxes;
}

// The defaults describe a file that could not be opened. ptsEqualsDts and ptsRises start true and
// only ever turn false, so each one holds for every packet read.
struct MovieFacts {
    bool opened = false;
    std::string format;
    int streams = 0;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int profile = 0;
    int level = 0;
    int width = 0;
    int height = 0;
    int packets = 0;
    bool ptsEqualsDts = true;
    bool ptsRises = true;
    int keyFrames = 0;
    // Traced for key frames at packets 1 and 9 of 10: the counter climbs 1 to 8, resets at packet
    // 9 and climbs to 2, giving 8.
    int maxKeyGap = 0;  // packets from one key frame to the next, the last run included
    int decodedFrames = 0;
    bool decodeErrors = false;
    std::vector<uint8_t> firstDecodedLuma;  // first frame's luma, row after row
};

// Everything the tests check about a written movie, read back with FFmpeg.
MovieFacts readMovie(const std::string &path) {
    // If the file cannot be opened, the facts come back with opened false and every count at zero.
    MovieFacts facts;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        return facts;
    }
    // A failed stream probe only clears opened; reading and decoding still go on.
    facts.opened = avformat_find_stream_info(format, nullptr) >= 0;
    facts.format = format->iformat->name;
    facts.streams = static_cast<int>(format->nb_streams);
    // Only the first stream is inspected, so the file must have at least one.
    const AVCodecParameters *par = format->streams[0]->codecpar;
    facts.codec = par->codec_id;
    facts.profile = par->profile;
    facts.level = par->level;
    facts.width = par->width;
    facts.height = par->height;

    const AVCodec *decoder = avcodec_find_decoder(par->codec_id);
    AVCodecContext *context = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(context, par);
    context->thread_count = 1;
    // A decoder that fails to open is recorded as a decode error, but packets are still read and
    // counted.
    if (avcodec_open2(context, decoder, nullptr) < 0) {
        facts.decodeErrors = true;
    }
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    // Starting at the smallest value makes the first packet always count as rising.
    int64_t lastPts = INT64_MIN;
    int sinceKey = 0;
    // Drains every frame the decoder has ready. Only the first frame's luma is kept, copying width
    // bytes per row and dropping the linesize padding, so the vector holds exactly width * height
    // bytes.
    auto receive = [&] {
        while (avcodec_receive_frame(context, frame) >= 0) {
            if (facts.decodedFrames++ == 0) {
                for (int y = 0; y < frame->height; ++y) {
                    const uint8_t *row = frame->data[0] + y * frame->linesize[0];
                    facts.firstDecodedLuma.insert(facts.firstDecodedLuma.end(), row,
                                                  row + frame->width);
                }
            }
            // Unreferencing lets the same frame be reused on the next receive.
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        ++facts.packets;
        // Without reordering, each packet is presented in the order it is decoded, so pts equals
        // dts throughout.
        facts.ptsEqualsDts = facts.ptsEqualsDts && packet->pts == packet->dts;
        facts.ptsRises = facts.ptsRises && packet->pts > lastPts;
        lastPts = packet->pts;
        if (packet->flags & AV_PKT_FLAG_KEY) {
            ++facts.keyFrames;
            sinceKey = 0;
        }
        // The increment follows the reset, so a key packet itself counts as 1 in its run.
        facts.maxKeyGap = std::max(facts.maxKeyGap, ++sinceKey);
        if (avcodec_send_packet(context, packet) < 0) {
            facts.decodeErrors = true;
        }
        av_packet_unref(packet);
        receive();
    }
    // A null packet flushes the decoder so that frames it still holds are counted too;
    // decodedFrames then matches the number of packets.
    avcodec_send_packet(context, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return facts;
}

// Every test gets its own mkdtemp folder, and TearDown removes it with everything written into it.
class AssetWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "asset-writer-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, which is why the string's own mutable buffer is
        // passed in.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Holds the only test-side references to all three objects; assigning {} releases them
    // together.
    struct Writer {
        std::shared_ptr<AssetWriter> writer;
        std::shared_ptr<AssetWriterInput> input;
        std::shared_ptr<AssetWriterInputPixelBufferAdaptor> adaptor;
    };

    // Set up as the engine's movie writers are.
    Writer make(const std::string &path, int width, int height) {
        Writer w;
        w.writer = AssetWriter::assetWriterWithURL(Url::fileURLWithPath(path),
                                                   AssetFileType::QuickTimeMovie);
        VideoOutputSettings settings;
        settings.width = width;
        settings.height = height;
        settings.compressionProperties.averageBitRate = 2000000;
        settings.compressionProperties.allowFrameReordering = false;
        settings.compressionProperties.maxKeyFrameInterval = 8;
        w.input = AssetWriterInput::assetWriterInputWithOutputSettings(settings);
        w.input->setExpectsMediaDataInRealTime(true);
        w.writer->addInput(w.input);
        w.adaptor = AssetWriterInputPixelBufferAdaptor::
            assetWriterInputPixelBufferAdaptorWithAssetWriterInput(
                w.input, SourcePixelBufferAttributes{.width = width, .height = height});
        return w;
    }

    // Appends a frame, waiting for the input to take it.
    static bool appendWhenReady(Writer &w, const PixelBufferRef &picture, int64_t ptsUs) {
        if (!waitFor([&] { return w.input->isReadyForMoreMediaData(); }, kWriteBound)) {
            return false;
        }
        return w.adaptor->appendPixelBuffer(picture, CMTimeMake(ptsUs, 1000000));
    }

    // Finishes and waits for the completion; returns the thread it ran on.
    static std::thread::id finish(Writer &w) {
        // The handler captures this local promise by reference, and the wait below keeps the
        // promise alive until the handler has set it.
        std::promise<std::thread::id> ranOn;
        auto done = ranOn.get_future();
        w.writer->finishWritingWithCompletionHandler(
            [&ranOn] { ranOn.set_value(std::this_thread::get_id()); });
        EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return done.get();
    }

    // Joins a file name onto this test's temporary folder.
    std::string path(const std::string &name) const { return (fs::path(dir_) / name).string(); }

    std::string dir_;
};

// Sizes in, sizes out: the picture is scaled to the output size when they differ.
struct SizeCase {
    int sourceWidth, sourceHeight;
    int outputWidth, outputHeight;
};

class AssetWriterSizeTest : public AssetWriterTest,
                            public ::testing::WithParamInterface<SizeCase> {};

// The session starts at 5 s, and frames follow from 5 s in 33333 µs steps, so the timestamps do
// not start at zero.
TEST_P(AssetWriterSizeTest, WritesAMainProfileMovieWithoutReorderingAndKeyFramesEvery8) {
    const SizeCase c = GetParam();
    Writer w = make(path("out.mov"), c.outputWidth, c.outputHeight);
    ASSERT_TRUE(w.writer->startWriting());
    w.writer->startSessionAtSourceTime(CMTimeMake(5000000, 1000000));
    constexpr int kFrames = 30;
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(appendWhenReady(w, movingPicture(c.sourceWidth, c.sourceHeight, i),
                                    5000000 + i * 33333))
            << "frame " << i;
    }
    finish(w);
    ASSERT_EQ(w.writer->status(), AssetWriterStatus::Completed);
    EXPECT_EQ(w.writer->error(), nullptr);

    const MovieFacts facts = readMovie(path("out.mov"));
    ASSERT_TRUE(facts.opened);
    EXPECT_NE(facts.format.find("mov"), std::string::npos);
    EXPECT_EQ(facts.streams, 1);
    EXPECT_EQ(facts.codec, AV_CODEC_ID_H264);
    EXPECT_EQ(facts.profile, FF_PROFILE_H264_MAIN);
    EXPECT_EQ(facts.level, 41);
    EXPECT_EQ(facts.width, c.outputWidth);
    EXPECT_EQ(facts.height, c.outputHeight);
    EXPECT_EQ(facts.packets, kFrames);
    EXPECT_TRUE(facts.ptsEqualsDts) << "frames were reordered";
    EXPECT_TRUE(facts.ptsRises);
    // 30 / 8 rounds down to 3, so at least three key frames are required, and a gap of at most 8
    // matches maxKeyFrameInterval.
    EXPECT_GE(facts.keyFrames, kFrames / 8);
    EXPECT_LE(facts.maxKeyGap, 8);
    EXPECT_FALSE(facts.decodeErrors);
    EXPECT_EQ(facts.decodedFrames, kFrames);
}

// Three cases: same size; halved in both directions, 640x360 to 320x180; and an uneven 333x201
// stretched to 320x240.
INSTANTIATE_TEST_SUITE_P(Sizes, AssetWriterSizeTest,
                         ::testing::Values(SizeCase{320, 240, 320, 240},
                                           SizeCase{640, 360, 320, 180},
                                           SizeCase{333, 201, 320, 240}));

TEST_F(AssetWriterTest, ScalingKeepsWhereThePictureIsBright) {
    Writer w = make(path("scaled.mov"), 160, 96);
    ASSERT_TRUE(w.writer->startWriting());
    w.writer->startSessionAtSourceTime(CMTimeMake(0, 1000000));
    // White on the left half, black on the right, at twice the output size.
    PixelBufferRef picture = PixelBuffer::create(320, 192);
    // Only columns 0 to 159 are filled, with 255 in every byte. The right half is left as
    // PixelBuffer::create gives it, and the test expects it to come back dark.
    for (int y = 0; y < 192; ++y) {
        for (int x = 0; x < 160; ++x) {
            std::fill_n(picture->baseAddress() + y * picture->bytesPerRow() + x * 4, 4, 255);
        }
    }
    ASSERT_TRUE(appendWhenReady(w, picture, 0));
    finish(w);
    const MovieFacts facts = readMovie(path("scaled.mov"));
    ASSERT_EQ(facts.firstDecodedLuma.size(), 160u * 96u);
    // Samples row 48, the middle of 96, at column 40 and column 120, the centres of the left and
    // right halves of the 160-wide output.
    const uint8_t left = facts.firstDecodedLuma[48 * 160 + 40];
    const uint8_t right = facts.firstDecodedLuma[48 * 160 + 120];
    EXPECT_GT(left, 200);
    EXPECT_LT(right, 40);
}

// The desktop's flat colours, the application's red and green among them, come back as they
// went in from a decoder that follows what the movie says of its colours; and it says so both
// in its colour box and in the H.264 stream, which a live stream carries alone.
TEST_F(AssetWriterTest, TheMovieSaysWhichColoursItHoldsAndTheyComeBackAsPainted) {
    // Each entry is packed as 0xRRGGBB, which is why red comes from bits 16 to 23 and goes into
    // byte 2 of the BGRA pixel. Each colour fills one 64-pixel column.
    const uint32_t colours[] = {0xe52729, 0x30c050, 0x808080, 0xffffff, 0x000000, 0x2040c0};
    constexpr int kColumn = 64;
    constexpr int kWidth = kColumn * 6;
    constexpr int kHeight = 96;
    PixelBufferRef picture = PixelBuffer::create(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t rgb = colours[x / kColumn];
            uint8_t *pixel = picture->baseAddress() + y * picture->bytesPerRow() + x * 4;
            pixel[0] = rgb & 0xff;  // BGRA
            pixel[1] = rgb >> 8 & 0xff;
            pixel[2] = rgb >> 16 & 0xff;
            pixel[3] = 255;
        }
    }
    const std::string file = path("colours.mov");
    Writer w = make(file, kWidth, kHeight);
    ASSERT_TRUE(w.writer->startWriting());
    w.writer->startSessionAtSourceTime(CMTimeMake(0, 1000000));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(appendWhenReady(w, picture, i * 33333));
    }
    finish(w);
    ASSERT_EQ(w.writer->status(), AssetWriterStatus::Completed);

    AVFormatContext *format = nullptr;
    ASSERT_GE(avformat_open_input(&format, file.c_str(), nullptr, nullptr), 0);
    // The owning pointer closes the input even when an ASSERT below returns early.
    const std::unique_ptr<AVFormatContext, void (*)(AVFormatContext *)> owner(
        format, [](AVFormatContext *f) { avformat_close_input(&f); });
    // Read before any decoding: what the movie's colour box says (QuickTime's has no range).
    const AVCodecParameters *par = format->streams[0]->codecpar;
    // These values come from the container's parameters before any frame is decoded.
    EXPECT_EQ(par->color_space, AVCOL_SPC_SMPTE170M);
    EXPECT_EQ(par->color_primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(par->color_trc, AVCOL_TRC_IEC61966_2_1);

    // A decoder told nothing by the container: what the stream itself says.
    const AVCodec *codec = avcodec_find_decoder(par->codec_id);
    const std::unique_ptr<AVCodecContext, void (*)(AVCodecContext *)> decoder(
        avcodec_alloc_context3(codec), [](AVCodecContext *c) { avcodec_free_context(&c); });
    ASSERT_TRUE(decoder);
    ASSERT_GE(avcodec_parameters_to_context(decoder.get(), par), 0);
    // These clear the colour fields that parameters_to_context copied from the container, so the
    // frame can only report what the H.264 stream itself carries.
    decoder->colorspace = AVCOL_SPC_UNSPECIFIED;
    decoder->color_primaries = AVCOL_PRI_UNSPECIFIED;
    decoder->color_trc = AVCOL_TRC_UNSPECIFIED;
    decoder->color_range = AVCOL_RANGE_UNSPECIFIED;
    ASSERT_GE(avcodec_open2(decoder.get(), codec, nullptr), 0);
    const std::unique_ptr<AVFrame, void (*)(AVFrame *)> frame(
        av_frame_alloc(), [](AVFrame *f) { av_frame_free(&f); });
    const std::unique_ptr<AVPacket, void (*)(AVPacket *)> packet(
        av_packet_alloc(), [](AVPacket *p) { av_packet_free(&p); });
    bool decoded = false;
    // Stops at the first frame received; if none came out while reading, the flush below gets any
    // frame the decoder still holds.
    while (!decoded && av_read_frame(format, packet.get()) >= 0) {
        avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        decoded = avcodec_receive_frame(decoder.get(), frame.get()) == 0;
    }
    if (!decoded) {
        avcodec_send_packet(decoder.get(), nullptr);
        decoded = avcodec_receive_frame(decoder.get(), frame.get()) == 0;
    }
    ASSERT_TRUE(decoded);
    EXPECT_EQ(frame->colorspace, AVCOL_SPC_SMPTE170M);
    EXPECT_EQ(frame->color_primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(frame->color_trc, AVCOL_TRC_IEC61966_2_1);
    // MPEG range is limited range; here it can only come from the stream, since the container box
    // has no range.
    EXPECT_EQ(frame->color_range, AVCOL_RANGE_MPEG);

    // Each column is sampled at its centre at mid-height, and every channel may differ by up to 8
    // from what was painted.
    const Picture rgb = toRgb(frame.get());
    ASSERT_EQ(rgb.width, kWidth);
    for (int i = 0; i < 6; ++i) {
        const uint32_t found = rgb.at(i * kColumn + kColumn / 2, kHeight / 2);
        for (int shift : {16, 8, 0}) {
            EXPECT_NEAR(static_cast<int>(found >> shift & 0xff),
                        static_cast<int>(colours[i] >> shift & 0xff), 8)
                << std::hex << "painted " << colours[i] << ", decoded " << found;
        }
    }
}

TEST_F(AssetWriterTest, MediaDataReachesTheFileWhileWritingAndTheMovieBoxComesLast) {
    const std::string file = path("grow.mov");
    Writer w = make(file, 320, 240);
    ASSERT_TRUE(w.writer->startWriting());
    w.writer->startSessionAtSourceTime(CMTimeMake(0, 1000000));

    // The head is on disk at once: ftyp, a placeholder and an open mdat whose size is unknown.
    const auto head = topLevelBoxes(file);
    // The mdat's size of 0 means it runs to the end of the file, so topLevelBoxes stops there and
    // mdat is the last entry.
    ASSERT_EQ(head.size(), 3u);
    EXPECT_EQ(head[0].first, "ftyp");
    EXPECT_EQ(head[1].first, "wide");
    EXPECT_EQ(head[2].first, "mdat");
    EXPECT_EQ(head[2].second, 0u);
    const uint64_t headSize = fileSize(file);

    uint64_t last = headSize;
    int grew = 0;
    for (int i = 0; i < 24; ++i) {
        ASSERT_TRUE(appendWhenReady(w, movingPicture(320, 240, i), i * 33333));
        // Each frame shows up within a few frames' encoder delay, not only at the end.
        if (i >= 8) {
            ASSERT_TRUE(waitFor([&] { return fileSize(file) > last; }, kWriteBound))
                << "no growth after frame " << i;
            last = fileSize(file);
            ++grew;
        }
    }
    EXPECT_EQ(grew, 16);
    EXPECT_EQ(topLevelBoxes(file).back().first, "mdat") << "no movie box before the finish";

    finish(w);
    const auto boxes = topLevelBoxes(file);
    // After the finish the mdat has a real size larger than its header, and moov follows it as the
    // fourth box.
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[2].first, "mdat");
    EXPECT_GT(boxes[2].second, 8u);
    EXPECT_EQ(boxes[3].first, "moov");
}

TEST_F(AssetWriterTest, CompletionRunsOnTheWritersOwnThread) {
    Writer w = make(path("thread.mov"), 160, 96);
    ASSERT_TRUE(w.writer->startWriting());
    w.writer->startSessionAtSourceTime(CMTimeMake(0, 1000000));
    ASSERT_TRUE(appendWhenReady(w, movingPicture(160, 96, 0), 0));

    std::promise<std::string> name;
    auto done = name.get_future();
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id ranOn;
    w.writer->finishWritingWithCompletionHandler([&] {
        ranOn = std::this_thread::get_id();
        char text[16] = {0};
        // A 16-byte buffer fits the longest thread name Linux allows, including its terminator.
        pthread_getname_np(pthread_self(), text, sizeof text);
        name.set_value(text);
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The completion must run on a thread named AssetWriter, not on the thread that called finish.
    EXPECT_EQ(done.get(), "AssetWriter");
    EXPECT_NE(ranOn, caller);
}

TEST_F(AssetWriterTest, StatusesFollowTheWritersLife) {
    Writer w = make(path("status.mov"), 160, 96);
    EXPECT_EQ(w.writer->status(), AssetWriterStatus::Unknown);
    EXPECT_FALSE(w.input->isReadyForMoreMediaData()) << "ready before writing started";
    // Before startWriting the input is not ready and an append is refused.
    EXPECT_FALSE(w.adaptor->appendPixelBuffer(movingPicture(160, 96, 0), CMTimeMake(0, 1)));

    ASSERT_TRUE(w.writer->startWriting());
    EXPECT_EQ(w.writer->status(), AssetWriterStatus::Writing);
    EXPECT_FALSE(w.writer->startWriting()) << "started twice";
    w.writer->startSessionAtSourceTime(CMTimeMake(0, 1000000));
    ASSERT_TRUE(appendWhenReady(w, movingPicture(160, 96, 0), 1000));
    // Times must rise; a missing picture is refused.
    EXPECT_FALSE(appendWhenReady(w, movingPicture(160, 96, 1), 1000));
    EXPECT_FALSE(appendWhenReady(w, movingPicture(160, 96, 1), 500));
    EXPECT_FALSE(appendWhenReady(w, nullptr, 50000));
    ASSERT_TRUE(appendWhenReady(w, movingPicture(160, 96, 1), 34333));

    std::promise<AssetWriterStatus> seen;
    auto done = seen.get_future();
    // The status is read inside the handler, so Completed must already be set when the handler
    // runs.
    w.writer->finishWritingWithCompletionHandler([&] { seen.set_value(w.writer->status()); });
    // Straight after the finish call, before the handler runs, the input is no longer ready and
    // appends are refused.
    EXPECT_FALSE(w.input->isReadyForMoreMediaData()) << "ready while finishing";
    EXPECT_FALSE(w.adaptor->appendPixelBuffer(movingPicture(160, 96, 2), CMTimeMake(2, 1)));
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(done.get(), AssetWriterStatus::Completed);
    EXPECT_EQ(readMovie(path("status.mov")).decodedFrames, 2);

    // Cancelling after completion changes nothing: the status stays Completed.
    w.writer->cancelWriting();
    EXPECT_EQ(w.writer->status(), AssetWriterStatus::Completed) << "a complete file stays";
}

TEST_F(AssetWriterTest, FailuresAreReportedAsFailed) {
    // A folder that does not exist.
    Writer missing = make(path("no/such/folder/x.mov"), 160, 96);
    // A missing folder is only found at start: it returns false, sets Failed, and an error must be
    // available.
    EXPECT_FALSE(missing.writer->startWriting());
    EXPECT_EQ(missing.writer->status(), AssetWriterStatus::Failed);
    ASSERT_NE(missing.writer->error(), nullptr);
    EXPECT_FALSE(missing.input->isReadyForMoreMediaData());

    // An odd size, which 4:2:0 cannot hold.
    Writer odd = make(path("odd.mov"), 161, 97);
    // 4:2:0 halves the chroma in both directions, so 161x97 is refused at start.
    EXPECT_FALSE(odd.writer->startWriting());
    EXPECT_EQ(odd.writer->status(), AssetWriterStatus::Failed);

    // Finishing a writer that never started still calls the handler, once.
    Writer idle = make(path("idle.mov"), 160, 96);
    // Never started: the handler still runs on another thread, and the writer ends in Failed.
    EXPECT_NE(finish(idle), std::this_thread::get_id());
    EXPECT_EQ(idle.writer->status(), AssetWriterStatus::Failed);

    // Not a file URL.
    ErrorPtr error;
    // The factory returns null for a URL that is not a file URL and reports the reason through the
    // error argument.
    EXPECT_EQ(AssetWriter::assetWriterWithURL(*Url::URLWithString("rtmp://host/app"),
                                              AssetFileType::QuickTimeMovie, &error),
              nullptr);
    EXPECT_NE(error, nullptr);
}

TEST_F(AssetWriterTest, CancellingDropsQueuedFramesAndDeletesTheFile) {
    const std::string file = path("cancel.mov");
    // Frames of 640x480 are appended quickly, so some are likely still queued when the cancel
    // comes.
    Writer w = make(file, 640, 480);
    ASSERT_TRUE(w.writer->startWriting());
    w.writer->startSessionAtSourceTime(CMTimeMake(0, 1000000));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(appendWhenReady(w, movingPicture(640, 480, i), i * 33333));
    }
    w.writer->cancelWriting();
    // The cancel takes effect at once, without waiting for the queue.
    EXPECT_EQ(w.writer->status(), AssetWriterStatus::Cancelled);
    EXPECT_FALSE(w.input->isReadyForMoreMediaData());
    // The finish after a cancel still completes its handler, and by then the file is gone.
    finish(w);
    EXPECT_EQ(w.writer->status(), AssetWriterStatus::Cancelled);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(AssetWriterTest, TakesABurstOfAThirdOfASecondOfFramesAtOnce) {
    // What a screen recording hands in after the encoder was held up by a busy machine for
    // a third of a second: the frames grabbed meanwhile, all at once.
    Writer w = make(path("burst.mov"), 1920, 1080);
    ASSERT_TRUE(w.writer->startWriting());
    w.writer->startSessionAtSourceTime(CMTimeMake(0, 1000000));
    // Ten 1080p frames, about a third of a second at 30 fps, are appended without waiting for
    // readiness; every one must be taken.
    const PixelBufferRef picture = movingPicture(1920, 1080, 0);
    std::vector<int> refused;
    for (int i = 0; i < 10; ++i) {
        if (!w.adaptor->appendPixelBuffer(picture, CMTimeMake(int64_t{i} * 33333, 1000000))) {
            refused.push_back(i);
        }
    }
    EXPECT_EQ(refused, std::vector<int>{});
    // Cancelled rather than finished, since only acceptance is checked.
    w.writer->cancelWriting();
}

// The host makes a writer at every capture-file swap, so a thread left behind by each would
// pile up over a long recording. However a writer ends, its thread ends once it is let go.
TEST_F(AssetWriterTest, NoThreadOutlivesItsWriter) {
    enum class Ending { Finished, CancelledWithFramesQueued, NeverStarted };
    const PixelBufferRef picture = movingPicture(640, 360, 0);
    // The thread count is process-wide, so writers left over from earlier tests must be gone
    // first.
    ASSERT_TRUE(waitFor([] { return threadsNamed("AssetWriter") == 0; }, kWriteBound))
        << "a writer of an earlier test is still running";
    for (int round = 0; round < 2; ++round) {
        for (Ending ending :
             {Ending::Finished, Ending::CancelledWithFramesQueued, Ending::NeverStarted}) {
            const std::string name =
                std::to_string(round) + "-" + std::to_string(static_cast<int>(ending));
            SCOPED_TRACE("round and ending " + name);
            Writer w = make(path(name + ".mov"), 640, 360);
            // The thread names itself once it runs.
            EXPECT_TRUE(waitFor([] { return threadsNamed("AssetWriter") == 1; }, kWriteBound));
            if (ending != Ending::NeverStarted) {
                ASSERT_TRUE(w.writer->startWriting());
                w.writer->startSessionAtSourceTime(CMTimeMake(0, 1000000));
                for (int i = 0; i < 5; ++i) {
                    // The results are ignored; only the thread's end matters in this test.
                    w.adaptor->appendPixelBuffer(picture, CMTimeMake(int64_t{i} * 33333, 1000000));
                }
            }
            if (ending == Ending::Finished) {
                finish(w);
            } else if (ending == Ending::CancelledWithFramesQueued) {
                w.writer->cancelWriting();
            }
            // Releases writer, input and adaptor together; after that, no thread named AssetWriter
            // may remain.
            w = {};
            EXPECT_TRUE(waitFor([] { return threadsNamed("AssetWriter") == 0; }, kWriteBound))
                << "the writer's thread outlived it";
        }
    }
}

TEST_F(AssetWriterTest, RefusesFramesWhileItsShortQueueIsFullAndLosesNoneItTook) {
    const std::string file = path("full.mov");
    Writer w = make(file, 1280, 720);
    ASSERT_TRUE(w.writer->startWriting());
    w.writer->startSessionAtSourceTime(CMTimeMake(0, 1000000));
    const PixelBufferRef picture = movingPicture(1280, 720, 0);

    // Handed in far faster than a 720p frame encodes: the queue fills and frames are refused.
    int accepted = 0;
    int refused = 0;
    int64_t pts = 0;
    // The loop ends at the first refusal, or after 1000 tries if none comes.
    for (int i = 0; i < 1000 && refused == 0; ++i) {
        pts += 33333;
        const bool ready = w.input->isReadyForMoreMediaData();
        const bool taken = w.adaptor->appendPixelBuffer(picture, CMTimeMake(pts, 1000000));
        // Readiness is sampled before the append, and a frame offered while the input was not
        // ready must not be taken.
        if (!ready) {
            EXPECT_FALSE(taken) << "taken while not ready";
        }
        (taken ? accepted : refused) += 1;
    }
    EXPECT_GT(refused, 0) << "the queue never filled";
    EXPECT_LE(accepted, 20) << "the queue is not bounded";

    // Once it drains the input takes frames again.
    pts += 33333;
    // After a refusal, waiting for readiness must let a frame in again.
    ASSERT_TRUE(appendWhenReady(w, picture, pts));
    ++accepted;
    finish(w);
    // Every frame that was taken must be in the file: refusals lose frames, but acceptance never
    // does.
    EXPECT_EQ(readMovie(file).decodedFrames, accepted);
}

TEST_F(AssetWriterTest, ReleasingTheWriterRightAfterTheFinishStillCompletesTheFile) {
    const std::string file = path("released.mov");
    // The promise lives outside the block, so it outlives the writer that the handler belongs to.
    std::promise<void> completed;
    auto done = completed.get_future();
    {
        Writer w = make(file, 160, 96);
        ASSERT_TRUE(w.writer->startWriting());
        w.writer->startSessionAtSourceTime(CMTimeMake(0, 1000000));
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(appendWhenReady(w, movingPicture(160, 96, i), i * 33333));
        }
        // The writer is released when the block closes, straight after the finish call, and the
        // file must still complete.
        w.writer->finishWritingWithCompletionHandler([&] { completed.set_value(); });
    }
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The file is polled until all five frames decode.
    EXPECT_TRUE(waitFor([&] { return readMovie(file).decodedFrames == 5; }, kWriteBound));
}

}  // namespace
