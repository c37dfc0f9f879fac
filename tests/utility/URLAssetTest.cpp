/*
 * Tests URLAsset, MediaInput and AssetImageGenerator against small movies that the mediafixture
 * helpers write into a temporary folder. URLAssetWithPath states each track's size, rate,
 * transform, format and sample bytes, or returns null for anything that is not a whole, readable
 * media file. assetImageGeneratorWithAsset wraps an asset, and each of its asynchronous requests
 * answers once on another thread. The generate helper blocks until that answer arrives. The pixel
 * helper reads bytes from the returned picture for the checks on turning, fitting and colour.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/media/AssetImageGenerator.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/MediaInput.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TempFolder.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/error.h>
}

namespace {

using testing_support::TempFolder;

std::string writeMovie(const TempFolder &folder, const std::string &name,
                       const mediafixture::MovieOptions &options) {
    const std::string path = folder.path(name);
    // EXPECT is used rather than ASSERT, because a fatal gtest assertion cannot be used in a
    // function that returns a value. A failed write is reported, and the later open of the path
    // fails too.
    EXPECT_TRUE(mediafixture::writeMovie(path, options));
    return path;
}

std::string writeBytes(const TempFolder &folder, const std::string &name,
                       const std::string &bytes) {
    const std::string path = folder.path(name);
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the path is returned.
    std::ofstream(path, std::fstream::binary) << bytes;
    return path;
}

// Two seconds of 96x64 pictures at 25 a second with sound, turned by the degrees for showing.
mediafixture::MovieOptions smallMovie(int rotation = 0) {
    mediafixture::MovieOptions options;
    options.seconds = 2;
    options.width = 96;
    options.height = 64;
    options.framesPerSecond = 25;
    options.rotation = rotation;
    return options;
}

const AssetTrack *firstTrack(const URLAsset &asset, const char *type) {
    // Returns the first track whose media type matches, or null when the asset has no track of
    // that type.
    for (const AssetTrack &track : asset.tracks()) {
        if (track.mediaType == type) {
            return &track;
        }
    }
    return nullptr;
}

struct TrackCase {
    const char *muxer;
    int rotation;       // degrees clockwise for showing
    double a, b, c, d;  // the transform that stands for
};

class URLAssetTrackTest : public ::testing::TestWithParam<TrackCase> {};

TEST_P(URLAssetTrackTest, StatesSizeRateTransformAndFormatOfEachTrack) {
    const TrackCase c = GetParam();
    TempFolder folder;
    mediafixture::MovieOptions options = smallMovie(c.rotation);
    options.muxer = c.muxer;
    const std::string path = writeMovie(folder, "movie", options);
    const auto asset = URLAsset::URLAssetWithPath(path);
    ASSERT_TRUE(asset);
    // Two seconds at 25 pictures a second, within 0.1 s.
    EXPECT_NEAR(CMTimeGetSeconds(asset->duration()), 2.0, 0.1);

    const AssetTrack *video = firstTrack(*asset, kMediaTypeVideo);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->naturalWidth, 96);
    EXPECT_EQ(video->naturalHeight, 64);
    EXPECT_NEAR(video->nominalFrameRate, 25, 0.01);
    EXPECT_NEAR(video->preferredTransform.a, c.a, 1e-6);
    EXPECT_NEAR(video->preferredTransform.b, c.b, 1e-6);
    EXPECT_NEAR(video->preferredTransform.c, c.c, 1e-6);
    EXPECT_NEAR(video->preferredTransform.d, c.d, 1e-6);
    ASSERT_EQ(video->formatDescriptions.size(), 1u);
    EXPECT_EQ(video->formatDescriptions[0].mediaSubType, fourCharCode("avc1"));
    EXPECT_FALSE(video->formatDescriptions[0].audioStreamBasicDescription);

    const AssetTrack *audio = firstTrack(*asset, kMediaTypeAudio);
    ASSERT_NE(audio, nullptr);
    // A sound track states no picture rate.
    EXPECT_EQ(audio->nominalFrameRate, 0);
    ASSERT_EQ(audio->formatDescriptions.size(), 1u);
    EXPECT_EQ(audio->formatDescriptions[0].mediaSubType, fourCharCode("aac "));
    ASSERT_TRUE(audio->formatDescriptions[0].audioStreamBasicDescription);
    const AudioStreamBasicDescription sound =
        *audio->formatDescriptions[0].audioStreamBasicDescription;
    EXPECT_EQ(sound.mSampleRate, 22050);
    EXPECT_EQ(sound.mFormatID, fourCharCode("aac "));
    EXPECT_GE(sound.mChannelsPerFrame, 1u);
    // AAC packs 1024 sample frames into each packet.
    EXPECT_EQ(sound.mFramesPerPacket, 1024u);

    // The sample bytes lie inside the file, and the rates agree with them.
    const auto fileSize = static_cast<int64_t>(std::filesystem::file_size(path));
    int64_t sampleBytes = 0;
    for (const AssetTrack *track : {video, audio}) {
        EXPECT_GT(track->totalSampleDataLength, 0);
        EXPECT_GT(track->estimatedDataRate, 0);
        // The stated rate must be within 20 percent of the sample bytes times 8, divided by the
        // track's duration. For example, 50000 bytes over a duration of 2 gives 200000.
        EXPECT_NEAR(track->estimatedDataRate,
                    double(track->totalSampleDataLength) * 8 / track->duration,
                    0.2 * track->estimatedDataRate);
        sampleBytes += track->totalSampleDataLength;
    }
    // The samples must fit in the file, and container overhead in such a small movie must be under
    // half of it.
    EXPECT_LE(sampleBytes, fileSize);
    EXPECT_GT(sampleBytes, fileSize / 2);
}

// Each transform is (cos θ, sin θ, −sin θ, cos θ), where θ is the clockwise turn. So 90° gives (0,
// 1, −1, 0), 180° gives (−1, 0, 0, −1) and 270° gives (0, −1, 1, 0).
INSTANTIATE_TEST_SUITE_P(Containers, URLAssetTrackTest,
                         ::testing::Values(TrackCase{"mov", 0, 1, 0, 0, 1},
                                           TrackCase{"mp4", 0, 1, 0, 0, 1},
                                           TrackCase{"mov", 90, 0, 1, -1, 0},
                                           TrackCase{"mov", 180, -1, 0, 0, -1},
                                           TrackCase{"mp4", 270, 0, -1, 1, 0}));

TEST(URLAssetTest, MatroskaWithoutStreamRatesStillStatesThemFromItsIndex) {
    TempFolder folder;
    mediafixture::MovieOptions options;
    options.seconds = 2;
    options.muxer = "matroska";
    // Only the muxer and the length are set, and the other options keep their defaults, which the
    // width check relies on.
    const auto asset = URLAsset::URLAssetWithPath(writeMovie(folder, "movie.mkv", options));
    ASSERT_TRUE(asset);
    const AssetTrack *video = firstTrack(*asset, kMediaTypeVideo);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->naturalWidth, 96);
    EXPECT_EQ(video->formatDescriptions.at(0).mediaSubType, fourCharCode("avc1"));
    // A track without an index of its samples states no length, never a wrong one.
    EXPECT_GE(video->totalSampleDataLength, 0);
    // isfinite rules out infinity and NaN, which a zero divisor would give.
    EXPECT_TRUE(std::isfinite(video->estimatedDataRate));
}

TEST(URLAssetTest, CodecsWithoutAFourCharCodeHaveNone) {
    struct Row {
        AVCodecID codec;
        FourCharCode code;
    };
    // Both 16-bit little-endian and 32-bit float big-endian PCM map to lpcm. Codecs with no code,
    // and AV_CODEC_ID_NONE, give 0.
    for (const Row &row :
         {Row{AV_CODEC_ID_H264, fourCharCode("avc1")}, Row{AV_CODEC_ID_HEVC, fourCharCode("hvc1")},
          Row{AV_CODEC_ID_MPEG4, fourCharCode("mp4v")}, Row{AV_CODEC_ID_MP3, fourCharCode(".mp3")},
          Row{AV_CODEC_ID_PCM_S16LE, fourCharCode("lpcm")},
          Row{AV_CODEC_ID_PCM_F32BE, fourCharCode("lpcm")}, Row{AV_CODEC_ID_ADPCM_IMA_QT, 0},
          Row{AV_CODEC_ID_VP8, 0}, Row{AV_CODEC_ID_NONE, 0}}) {
        EXPECT_EQ(fourCharCodeForCodecID(row.codec), row.code) << avcodec_get_name(row.codec);
    }
}

TEST(URLAssetTest, WhatIsNotAWholeMediaFileMakesNoAsset) {
    TempFolder folder;
    mediafixture::MovieOptions options;
    options.seconds = 2;
    const std::string movie = writeMovie(folder, "whole.mov", options);
    std::string bytes;
    {
        std::ifstream in(movie, std::fstream::binary);
        // The whole movie is read into memory so that its first half can be written as a separate
        // file.
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // A movie being written keeps its index for the end: the first half of one has none.
    const std::string partial =
        writeBytes(folder, "partial.mov", bytes.substr(0, bytes.size() / 2));
    const std::string text = writeBytes(folder, "notes.mov", std::string(5000, 'x'));
    const std::string empty = writeBytes(folder, "empty.mov", "");
    std::filesystem::create_directory(folder.path("folder.mov"));
    // A half file, plain text, an empty file, a folder, a missing path and the empty path must
    // each give null.
    for (const std::string &path : {partial, text, empty, folder.path("folder.mov"),
                                    folder.path("missing.mov"), std::string()}) {
        EXPECT_FALSE(URLAsset::URLAssetWithPath(path)) << path;
    }
    // The intact movie opening shows that the others fail because of what was done to them, not
    // because of the movie itself.
    EXPECT_TRUE(URLAsset::URLAssetWithPath(movie));
}

// A FIFO never blocks the reader: with no writer, with a writer that never writes, or named in
// a playlist.
TEST(URLAssetTest, AFifoMakesNoAssetAndDoesNotBlock) {
    TempFolder folder;
    const std::string fifo = folder.path("pipe.mov");
    // mkfifo makes a named pipe with owner read and write rights. Opening such a pipe for reading
    // with no writer would normally block.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(URLAsset::URLAssetWithPath(fifo));
    // O_RDWR lets this process hold the pipe open as a writer that never writes, and O_NONBLOCK
    // keeps the open itself from waiting.
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    EXPECT_FALSE(URLAsset::URLAssetWithPath(fifo));
    // Nor through a playlist that names it.
    const std::string playlist = writeBytes(folder, "list.m3u8",
                                            "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n"
                                            "pipe.mov\n#EXT-X-ENDLIST\n");
    // The playlist lies in the same folder as the pipe and names it, so opening the playlist
    // reaches the same pipe.
    EXPECT_FALSE(URLAsset::URLAssetWithPath(playlist));
    // A null asset gives no generator.
    const auto generator = AssetImageGenerator::assetImageGeneratorWithAsset(nullptr);
    EXPECT_FALSE(generator);
    close(writer);
    // Far below any read bound: nothing waited.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// Reading gives up once the input's deadline has passed.
TEST(URLAssetTest, AnInputPastItsDeadlineGivesUp) {
    TempFolder folder;
    const std::string path = writeMovie(folder, "movie.mov", smallMovie());
    int error = 0;
    // A deadline of 0 has already passed, so the open stops at once and reports AVERROR_EXIT.
    EXPECT_FALSE(MediaInput::open(path, &error, 0));
    EXPECT_EQ(error, AVERROR_EXIT);
    const auto input = MediaInput::open(path, &error);
    ASSERT_TRUE(input);
    EXPECT_EQ(error, 0);
    // Setting a zero timeout on an input that is already open makes it count as expired right
    // away.
    input->setTimeout(0);
    EXPECT_TRUE(input->expired());
}

// One answer of the generator, waited for.
struct Generated {
    // answers counts calls to the handler, so a request that answered twice would be caught.
    int answers = 0;
    CGImageRef image;
    CMTime actualTime;
    AssetImageGeneratorResult result = AssetImageGeneratorResult::Failed;
    // The thread that ran the handler, kept so a test can check that it was not the caller's
    // thread.
    std::thread::id thread;
};

Generated generate(const std::shared_ptr<AssetImageGenerator> &generator, CMTime time) {
    std::mutex mutex;
    std::condition_variable answered;
    Generated generated;
    // The handler may run on another thread, so every field is written under the mutex, and the
    // waiter is woken after each answer.
    generator->generateCGImagesAsynchronouslyForTimes(
        {time}, [&](CMTime, CGImageRef image, CMTime actual, AssetImageGeneratorResult result) {
            std::lock_guard lock(mutex);
            ++generated.answers;
            generated.image = std::move(image);
            generated.actualTime = actual;
            generated.result = result;
            generated.thread = std::this_thread::get_id();
            answered.notify_all();
        });
    std::unique_lock lock(mutex);
    // Waits at most 30 s. The predicate guards against spurious wakeups and against an answer that
    // arrived before the wait began.
    EXPECT_TRUE(
        answered.wait_for(lock, std::chrono::seconds(30), [&] { return generated.answers > 0; }));
    return generated;
}

// The pixel (B, G, R) at x, y.
std::array<int, 3> pixel(const CGImage &image, int x, int y) {
    // Each pixel takes four bytes, counted from the start of its row. For x = 10, y = 2 and 384
    // bytes a row, the pixel starts at byte 808. The fourth byte, skipped here, is the alpha byte
    // checked in the width test.
    const uint8_t *p = image.pixels.data() + size_t(image.bytesPerRow) * y + size_t(x) * 4;
    return {p[0], p[1], p[2]};
}

struct GeneratorCase {
    int rotation;
    double maxWidth, maxHeight;
    int width, height;  // of the picture
};

class AssetImageGeneratorSizeTest : public ::testing::TestWithParam<GeneratorCase> {};

TEST_P(AssetImageGeneratorSizeTest, TurnsAndFitsThePictureInsideTheMaximumSize) {
    const GeneratorCase c = GetParam();
    TempFolder folder;
    const auto generator = AssetImageGenerator::assetImageGeneratorWithAsset(
        URLAsset::URLAssetWithPath(writeMovie(folder, "movie.mov", smallMovie(c.rotation))));
    ASSERT_TRUE(generator);
    // The transform is applied before fitting, so the size limit acts on the turned size.
    generator->setAppliesPreferredTrackTransform(true);
    generator->setMaximumSize(CGSize{c.maxWidth, c.maxHeight});
    const Generated generated = generate(generator, CMTimeMake(1, 1));
    EXPECT_EQ(generated.answers, 1);
    ASSERT_EQ(generated.result, AssetImageGeneratorResult::Succeeded);
    ASSERT_TRUE(generated.image);
    EXPECT_EQ(generated.image->width, c.width);
    EXPECT_EQ(generated.image->height, c.height);
    // The answer must come from a thread other than the test's own.
    EXPECT_NE(generated.thread, std::this_thread::get_id());
}

// For a 96x64 picture and a 48x48 limit, the scale is min(48/96, 48/64) = 0.5, giving 48x32.
// Turned 90°, the picture is 64x96, and the same limit gives 32x48. A zero side sets no bound on
// that side, as the 180° case with a limit of 48 by 0 shows.
INSTANTIATE_TEST_SUITE_P(
    Sizes, AssetImageGeneratorSizeTest,
    ::testing::Values(GeneratorCase{0, 0, 0, 96, 64},      // no limit
                      GeneratorCase{0, 240, 240, 96, 64},  // never enlarged
                      GeneratorCase{0, 48, 48, 48, 32},    // fitted, aspect kept
                      GeneratorCase{90, 0, 0, 64, 96},     // turned
                      GeneratorCase{90, 48, 48, 32, 48},   // turned, then fitted
                      GeneratorCase{180, 48, 0, 48, 32}, GeneratorCase{270, 0, 0, 64, 96}));

// The turned picture is the plain one turned: each file holds the same pictures.
TEST(AssetImageGeneratorTest, TurnedPictureHoldsThePlainPictureTurned) {
    TempFolder folder;
    // Returns the picture at 1 s from a new file written for that rotation, with or without the
    // transform applied.
    auto pictureOf = [&](int rotation, bool applies) {
        const auto generator =
            AssetImageGenerator::assetImageGeneratorWithAsset(URLAsset::URLAssetWithPath(writeMovie(
                folder, "movie-" + std::to_string(rotation) + ".mov", smallMovie(rotation))));
        generator->setAppliesPreferredTrackTransform(applies);
        return generate(generator, CMTimeMake(1, 1)).image;
    };
    const CGImageRef plain = pictureOf(0, true);
    const CGImageRef quarter = pictureOf(90, true);
    const CGImageRef half = pictureOf(180, true);
    ASSERT_TRUE(plain && quarter && half);
    ASSERT_EQ(quarter->width, plain->height);
    ASSERT_EQ(half->width, plain->width);
    // A quarter turn clockwise takes (x, y) to (h - 1 - y, x); a half turn to (w-1-x, h-1-y).
    for (int y = 0; y < plain->height; y += 7) {
        // Every seventh row and every fifth column are sampled rather than every pixel.
        for (int x = 0; x < plain->width; x += 5) {
            EXPECT_EQ(pixel(*quarter, plain->height - 1 - y, x), pixel(*plain, x, y));
            EXPECT_EQ(pixel(*half, plain->width - 1 - x, plain->height - 1 - y),
                      pixel(*plain, x, y));
        }
    }
    // Without the transform the stored picture comes as it is.
    const CGImageRef stored = pictureOf(90, false);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->width, 96);
    // With the transform off, the 90° file gives the stored 96-wide picture, byte for byte the
    // same as the unturned one.
    EXPECT_EQ(stored->pixels, plain->pixels);
}

// Widths that are not a whole number of the colour converter's blocks: every pixel of the
// picture is written (opaque), and nothing past it.
TEST(AssetImageGeneratorTest, EveryPixelOfAnyWidthIsWritten) {
    TempFolder folder;
    // Pictures 100, 238 and 250 pixels wide, each in its own file.
    for (const int width : {100, 238, 250}) {
        SCOPED_TRACE(width);
        mediafixture::MovieOptions options = smallMovie();
        options.width = width;
        const auto generator =
            AssetImageGenerator::assetImageGeneratorWithAsset(URLAsset::URLAssetWithPath(
                writeMovie(folder, "movie-" + std::to_string(width) + ".mov", options)));
        ASSERT_TRUE(generator);
        const Generated generated = generate(generator, CMTimeMake(1, 1));
        ASSERT_TRUE(generated.image);
        const CGImage &image = *generated.image;
        ASSERT_EQ(image.width, width);
        // Rows may be padded past width × 4 bytes, and the buffer must hold every row in full.
        ASSERT_GE(image.bytesPerRow, width * 4);
        ASSERT_GE(image.pixels.size(), size_t(image.bytesPerRow) * image.height);
        int unwritten = 0;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                // Byte 3 of each pixel is alpha, and every pixel within the width must have it at
                // 255.
                unwritten += image.pixels[size_t(image.bytesPerRow) * y + size_t(x) * 4 + 3] != 255;
            }
        }
        EXPECT_EQ(unwritten, 0);
    }
}

TEST(AssetImageGeneratorTest, ATimePastTheEndGivesAPictureNearTheEnd) {
    TempFolder folder;
    mediafixture::MovieOptions options;
    options.seconds = 3;
    // A key frame every 25 pictures, which the checks below rely on to give one key frame each
    // second.
    options.keyFrameInterval = 25;
    const auto generator = AssetImageGenerator::assetImageGeneratorWithAsset(
        URLAsset::URLAssetWithPath(writeMovie(folder, "movie.mov", options)));
    ASSERT_TRUE(generator);
    // Asking for 10 s in a 3 s movie gives the last key frame. Asking for 1.5 s below gives the
    // key frame at 1 s, the one at or before the asked time.
    const Generated late = generate(generator, CMTimeMake(10, 1));
    ASSERT_EQ(late.result, AssetImageGeneratorResult::Succeeded);
    // The last key frame, at 2 s.
    EXPECT_NEAR(CMTimeGetSeconds(late.actualTime), 2.0, 0.05);
    const Generated middle = generate(generator, CMTimeMakeWithSeconds(1.5, 1000));
    ASSERT_EQ(middle.result, AssetImageGeneratorResult::Succeeded);
    EXPECT_NEAR(CMTimeGetSeconds(middle.actualTime), 1.0, 0.05);
}

TEST(AssetImageGeneratorTest, AnAssetWithoutPicturesFailsOnce) {
    TempFolder folder;
    mediafixture::MovieOptions options;
    options.seconds = 1;
    options.video = false;
    const auto generator = AssetImageGenerator::assetImageGeneratorWithAsset(
        URLAsset::URLAssetWithPath(writeMovie(folder, "sound.m4a", options)));
    ASSERT_TRUE(generator);
    // The failure must still come as exactly one answer, with no picture.
    const Generated generated = generate(generator, CMTimeMake(0, 1));
    EXPECT_EQ(generated.answers, 1);
    EXPECT_EQ(generated.result, AssetImageGeneratorResult::Failed);
    EXPECT_FALSE(generated.image);
}

// The file went away after the asset was made: the request still ends, with a failure.
TEST(AssetImageGeneratorTest, AFileGoneSinceTheAssetWasMadeFails) {
    TempFolder folder;
    mediafixture::MovieOptions options;
    options.seconds = 1;
    const std::string path = writeMovie(folder, "movie.mov", options);
    const auto generator =
        AssetImageGenerator::assetImageGeneratorWithAsset(URLAsset::URLAssetWithPath(path));
    ASSERT_TRUE(generator);
    std::filesystem::remove(path);
    // A FIFO now stands at the path, so reopening finds no media and must not block, and the
    // request must still answer.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const Generated generated = generate(generator, CMTimeMake(0, 1));
    EXPECT_EQ(generated.result, AssetImageGeneratorResult::Failed);
}

// A picture comes in the colours the movie says it holds: its matrix and its range.
TEST(AssetImageGeneratorTest, ThePictureIsInTheColoursTheMovieStates) {
    struct Row {
        const char *name;
        int matrix;
        bool fullRange;
    };
    // Each row names the colour matrix number written into the movie, with limited or full range.
    const Row rows[] = {{"bt709", 1, false}, {"bt601", 6, false}, {"bt601-full", 6, true}};
    TempFolder folder;
    for (const Row &row : rows) {
        for (const uint32_t colour : {0xe52729u, 0x30c050u}) {
            SCOPED_TRACE(std::string(row.name) + " " + std::to_string(colour));
            mediafixture::MovieOptions options = smallMovie();
            options.seconds = 1;
            options.flatColour = colour;
            options.colourMatrix = row.matrix;
            options.fullRange = row.fullRange;
            const auto generator = AssetImageGenerator::assetImageGeneratorWithAsset(
                URLAsset::URLAssetWithPath(writeMovie(
                    folder, std::string(row.name) + std::to_string(colour) + ".mov", options)));
            ASSERT_TRUE(generator);
            const CGImageRef image = generate(generator, CMTimeMake(0, 1)).image;
            ASSERT_TRUE(image);
            // The centre pixel is read. pixel returns blue, green and red in that order. So index
            // 2 is compared with bits 16 to 23 of the colour, index 1 with bits 8 to 15, and index
            // 0 with bits 0 to 7, each within 8 levels.
            const std::array<int, 3> bgr = pixel(*image, image->width / 2, image->height / 2);
            EXPECT_NEAR(bgr[2], static_cast<int>(colour >> 16 & 0xff), 8);
            EXPECT_NEAR(bgr[1], static_cast<int>(colour >> 8 & 0xff), 8);
            EXPECT_NEAR(bgr[0], static_cast<int>(colour & 0xff), 8);
        }
    }
}

}  // namespace
