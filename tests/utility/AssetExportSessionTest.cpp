/*
 * Drives AssetExportSession end to end. Fixture movies are written once per suite into a temporary
 * folder and opened as URLAsset or MediaComposition. Each is exported with a preset and an output
 * file type, and the written file is then checked through mediafixture::readMedia, its ftyp brand,
 * libavformat or AssetImageGenerator. runToEnd blocks the test thread until the completion handler
 * has run, so every check of status, error, progress or file happens after the export ended. Tests
 * share the suite folder and reuse output names inside their loops, so most cases remove their
 * output before the next run writes the same path.
 */
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "platform/media/AssetExportSession.h"
#include "platform/media/AssetImageGenerator.h"
#include "platform/media/FFmpegOwners.h"
#include "platform/media/MediaComposition.h"
#include "tests/support/MediaFixtures.h"

namespace {

// Runs the export to its end; the completion's thread is given back.
std::thread::id runToEnd(const std::shared_ptr<AssetExportSession> &session) {
    // These locals are captured by reference in the handler. The handler sets done under the
    // mutex, and the wait below rechecks it under the same mutex, so a notify that comes before
    // the wait starts is not lost.
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    // Left default-constructed if the handler has not run when the wait gives up. That default id
    // differs from every running thread's id.
    std::thread::id completionThread;
    session->exportAsynchronouslyWithCompletionHandler([&]() {
        std::lock_guard lock(mutex);
        completionThread = std::this_thread::get_id();
        done = true;
        ended.notify_all();
    });
    std::unique_lock lock(mutex);
    // The predicate form returns at once when done is already true and ignores spurious wakeups.
    // The 60-second bound turns a hung export into a failed expectation instead of a hung test.
    EXPECT_TRUE(ended.wait_for(lock, std::chrono::seconds(60), [&] { return done; }));
    return completionThread;
}

// The brand in the file's "ftyp" box, which tells QuickTime, MPEG-4 and M4A files apart.
std::string majorBrand(const QString &path) {
    // A file that cannot be opened gives "<missing>", which matches no brand in the cases, so a
    // missing output fails the comparison.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return "<missing>";
    }
    const QByteArray head = file.read(12);
    return head.size() == 12 && head.mid(4, 4) == "ftyp" ? head.mid(8, 4).toStdString()
                                                         : "<no ftyp>";
}

// Exports the window [from, to) of the asset (the whole asset when to <= from) as a QuickTime
// movie and runs it to its end.
std::shared_ptr<AssetExportSession> exportMovie(const std::shared_ptr<const MediaAsset> &asset,
                                                const char *preset, const std::string &out,
                                                double from = 0, double to = 0) {
    // The session is not checked for null here, so callers pass only presets and assets that the
    // factory accepts.
    const auto session = AssetExportSession::exportSessionWithAsset(asset, preset);
    session->setOutputPath(out);
    session->setOutputFileType(kFileTypeQuickTimeMovie);
    // Only a window with to > from is set; the defaults 0 and 0 export the whole asset. Times use
    // a timescale of 90000, and the duration is to - from: from 1 and to 4 give a range starting
    // at 1 s that lasts 3 s.
    if (to > from) {
        session->setTimeRange(CMTimeRangeMake(CMTimeMakeWithSeconds(from, 90000),
                                              CMTimeMakeWithSeconds(to - from, 90000)));
    }
    runToEnd(session);
    return session;
}

class AssetExportSessionTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test. The files it writes are shared by every test.
    // av_log_set_level keeps FFmpeg's messages below errors out of the test output.
    static void SetUpTestSuite() {
        av_log_set_level(AV_LOG_ERROR);
        // Owned through this raw static pointer and deleted in TearDownTestSuite. Deleting the
        // QTemporaryDir removes the folder with every output still in it.
        folder_ = new QTemporaryDir();
        mediafixture::MovieOptions movie;
        movie.seconds = 4;
        // movie.mp4 is 4 seconds in the mp4 muxer and has sound as well as pictures, which the
        // tests rely on. The lambda copies the options and changes only the muxer. An ASSERT
        // failure here returns from SetUpTestSuite only.
        ASSERT_TRUE(mediafixture::writeMovie(path("movie.mp4"), [&] {
            auto options = movie;
            options.muxer = "mp4";
            return options;
        }()));
        // sound.m4a is 3 seconds of sound alone, written with the ipod muxer so that it is an M4A
        // file.
        mediafixture::MovieOptions sound;
        sound.seconds = 3;
        sound.video = false;
        sound.muxer = "ipod";
        ASSERT_TRUE(mediafixture::writeMovie(path("sound.m4a"), sound));
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    // Valid only between SetUpTestSuite and TearDownTestSuite, while folder_ points at a live
    // directory.
    static std::string path(const char *name) {
        return folder_->filePath(QString::fromLatin1(name)).toStdString();
    }

    static QTemporaryDir *folder_;
};

QTemporaryDir *AssetExportSessionTest::folder_ = nullptr;

TEST_F(AssetExportSessionTest, WritesEachFileTypeWithEachKindOfPreset) {
    struct Case {
        const char *source;
        const char *preset;
        const char *fileType;
        const char *brand;
        bool video;
    };
    // The output type alone decides the brand: QuickTime gives "qt  ", MPEG-4 gives "isom", and
    // M4A gives "M4A ", whatever the preset. The table covers copying and re-encoding for both
    // sources, including sound written into a QuickTime file.
    const Case cases[] = {
        {"movie.mp4", AVAssetExportPresetPassthrough, kFileTypeQuickTimeMovie, "qt  ", true},
        {"movie.mp4", AVAssetExportPresetPassthrough, kFileTypeMPEG4, "isom", true},
        {"movie.mp4", AVAssetExportPresetLowQuality, kFileTypeMPEG4, "isom", true},
        {"sound.m4a", AVAssetExportPresetPassthrough, kFileTypeM4A, "M4A ", false},
        {"sound.m4a", AVAssetExportPresetMediumQuality, kFileTypeM4A, "M4A ", false},
        {"sound.m4a", AVAssetExportPresetHighestQuality, kFileTypeQuickTimeMovie, "qt  ", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.preset + " " + c.fileType);
        const auto asset = URLAsset::URLAssetWithPath(path(c.source));
        ASSERT_TRUE(asset);
        const auto session = AssetExportSession::exportSessionWithAsset(asset, c.preset);
        ASSERT_TRUE(session);
        const std::string out = path("out");
        session->setOutputPath(out);
        session->setOutputFileType(c.fileType);
        // The completion handler must run on a thread other than the one that started the export.
        EXPECT_NE(runToEnd(session), std::this_thread::get_id());
        ASSERT_EQ(session->status(), AssetExportSessionStatus::Completed)
            << (session->error() ? session->error()->description() : "");
        // A completed export reports progress of exactly 1, not a value close to it.
        EXPECT_EQ(session->progress(), 1.0f);
        EXPECT_FALSE(session->error());
        EXPECT_EQ(majorBrand(QString::fromStdString(out)), c.brand);
        const auto facts = mediafixture::readMedia(out);
        EXPECT_EQ(facts.hasVideo, c.video);
        EXPECT_TRUE(facts.hasAudio);
        // The expected length follows the source. Every video case reads the 4-second movie.mp4
        // and every sound-only case reads the 3-second sound.m4a, so c.video picks 4 or 3.
        EXPECT_NEAR(facts.audio.span(), c.video ? 4 : 3, 0.1);
        QFile::remove(QString::fromStdString(out));
    }
}

TEST_F(AssetExportSessionTest, RefusesWhatItCannotWriteAndLeavesNoFile) {
    const auto movie = URLAsset::URLAssetWithPath(path("movie.mp4"));
    ASSERT_TRUE(movie);
    // Refusals at creation come back as a null session (unknown preset, null asset) or a null
    // asset (missing file), before any export starts.
    EXPECT_FALSE(AssetExportSession::exportSessionWithAsset(movie, "NoSuchPreset"));
    EXPECT_FALSE(
        AssetExportSession::exportSessionWithAsset(nullptr, AVAssetExportPresetPassthrough));
    EXPECT_FALSE(URLAsset::URLAssetWithPath(path("missing.mov")));

    struct Case {
        const char *name;
        const char *fileType;
        CMTimeRange range;
        bool cancelFirst;
        AssetExportSessionStatus status;
        int code;
    };
    // Each of these fails only once the export runs, and it reports through status and error.
    // Against the 4-second movie: start 10 lasting 5 lies past the end; start 2 lasting -1 ends
    // before it starts; start -3 lasting 2 ends at -1, before the asset begins.
    const Case cases[] = {
        {"pictures into M4A",
         kFileTypeM4A,
         {},
         false,
         AssetExportSessionStatus::Failed,
         kAssetExportErrorIncompatible},
        {"a type it does not write",
         kFileTypeWAVE,
         {},
         false,
         AssetExportSessionStatus::Failed,
         kAssetExportErrorIncompatible},
        {"a range past the end", kFileTypeQuickTimeMovie,
         CMTimeRangeMake(CMTimeMake(10, 1), CMTimeMake(5, 1)), false,
         AssetExportSessionStatus::Failed, kAssetExportErrorEmptyTimeRange},
        {"a range ending before it starts", kFileTypeQuickTimeMovie,
         CMTimeRangeMake(CMTimeMake(2, 1), CMTimeMake(-1, 1)), false,
         AssetExportSessionStatus::Failed, kAssetExportErrorEmptyTimeRange},
        {"a range that ends before the asset starts", kFileTypeQuickTimeMovie,
         CMTimeRangeMake(CMTimeMake(-3, 1), CMTimeMake(2, 1)), false,
         AssetExportSessionStatus::Failed, kAssetExportErrorEmptyTimeRange},
        {"cancelled before it started",
         kFileTypeQuickTimeMovie,
         {},
         true,
         AssetExportSessionStatus::Cancelled,
         kAssetExportErrorCancelled},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto session =
            AssetExportSession::exportSessionWithAsset(movie, AVAssetExportPresetPassthrough);
        const std::string out = path("refused.mov");
        session->setOutputPath(out);
        session->setOutputFileType(c.fileType);
        session->setTimeRange(c.range);
        // Cancelled before exportAsynchronously is called. runToEnd still waits for the handler,
        // so a cancelled export must still call its completion.
        if (c.cancelFirst) {
            session->cancelExport();
        }
        runToEnd(session);
        EXPECT_EQ(session->status(), c.status);
        ASSERT_TRUE(session->error());
        EXPECT_EQ(session->error()->domain(), kAssetExportErrorDomain);
        EXPECT_EQ(session->error()->code(), c.code);
        // Every failure, whatever its cause, leaves no partial output file at the path.
        EXPECT_FALSE(QFile::exists(QString::fromStdString(out)));
    }
}

TEST_F(AssetExportSessionTest, AnUnwritableOutputFailsWithTheReason) {
    const auto movie = URLAsset::URLAssetWithPath(path("movie.mp4"));
    const auto session =
        AssetExportSession::exportSessionWithAsset(movie, AVAssetExportPresetPassthrough);
    // The subfolder never exists in the suite folder, so the output cannot be opened. This is
    // reported as kAssetExportErrorFailed, apart from the incompatibility and range codes.
    session->setOutputPath(path("no-such-folder/out.mov"));
    session->setOutputFileType(kFileTypeQuickTimeMovie);
    runToEnd(session);
    EXPECT_EQ(session->status(), AssetExportSessionStatus::Failed);
    ASSERT_TRUE(session->error());
    EXPECT_EQ(session->error()->code(), kAssetExportErrorFailed);
}

// The first sound of a copied item or window decodes as in the source: the packet before it,
// which the decoder needs for it, goes along.
TEST_F(AssetExportSessionTest, CopiedSoundDecodesRightFromItsFirstSample) {
    const auto asset = URLAsset::URLAssetWithPath(path("sound.m4a"));
    ASSERT_TRUE(asset);
    // from 0 copies the whole file; from 1 copies the window from 1 s to 2 s.
    for (const double from : {0.0, 1.0}) {
        SCOPED_TRACE(from);
        const std::string out = path("copied.mov");
        const auto session =
            exportMovie(asset, AVAssetExportPresetPassthrough, out, from, from > 0 ? 2 : 0);
        ASSERT_EQ(session->status(), AssetExportSessionStatus::Completed);
        const auto facts = mediafixture::readMedia(out);
        ASSERT_GE(facts.audio.firstSamples.size(), 1024u);
        // The fixture's tone. The coding error of its small bit rate stays under a tenth of its
        // power; a first frame decoded without its predecessor is off by more than half.
        double error = 0;
        double power = 0;
        for (size_t i = 0; i < 1024; ++i) {
            // The output's first sample i matches source sample from * 22050 + i; with from 1 that
            // is source sample 22050 + i. The expected value is the fixture's tone as the formula
            // gives it: amplitude 0.3, 440 Hz at 22050 samples per second.
            const double n = from * 22050 + static_cast<double>(i);
            const double expected = 0.3 * std::sin(2 * M_PI * 440.0 * n / 22050);
            error += std::pow(facts.audio.firstSamples[i] - expected, 2);
            power += expected * expected;
        }
        // 0.25 lies between the under-a-tenth coding error and the more-than-half error of a frame
        // decoded without the packet before it, so it separates the two outcomes.
        EXPECT_LT(error / power, 0.25);
        QFile::remove(QString::fromStdString(out));
    }
}

// Sound that starts after the pictures keeps its place against them, copied or re-encoded.
TEST_F(AssetExportSessionTest, SoundStartingLateStaysInStepWithThePictures) {
    mediafixture::MovieOptions late;
    late.seconds = 4;
    // The fixture's sound begins 1.5 s after its first picture.
    late.soundStart = 1.5;
    ASSERT_TRUE(mediafixture::writeMovie(path("late.mov"), late));
    const auto asset = URLAsset::URLAssetWithPath(path("late.mov"));
    ASSERT_TRUE(asset);
    struct Case {
        const char *preset;
        double from;  // the window, seconds; from == to: the whole asset
        double to;
        double soundAfterPictures;  // expected in the output, seconds
    };
    // The expected lag is the sound's start minus the window's start, floored at zero. The whole
    // asset keeps 1.5. A window from 1 puts the sound 0.5 in. A window from 2 starts after the
    // sound began, so both start together.
    const Case cases[] = {
        {AVAssetExportPresetPassthrough, 0, 0, 1.5},
        {AVAssetExportPresetHighestQuality, 0, 0, 1.5},
        {AVAssetExportPresetLowQuality, 1, 4, 0.5},
        {AVAssetExportPresetHighestQuality, 2, 4, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.preset) + " from " + std::to_string(c.from));
        const std::string out = path("late-out.mov");
        const auto session = exportMovie(asset, c.preset, out, c.from, c.to);
        ASSERT_EQ(session->status(), AssetExportSessionStatus::Completed);
        const auto facts = mediafixture::readMedia(out);
        ASSERT_TRUE(facts.hasVideo && facts.hasAudio);
        // Pictures always begin at the output's zero, whichever window is taken.
        EXPECT_NEAR(facts.video.firstTime, 0, 0.041);
        // Within two sound frames: a track that starts late keeps the encoder's lead-in of one
        // frame, as the muxer writes no edit that hides it there.
        EXPECT_NEAR(facts.audio.firstTime - facts.video.firstTime, c.soundAfterPictures, 0.1);
        QFile::remove(QString::fromStdString(out));
    }
}

// A seek in a file without an index (MPEG-TS) can land past the key frame before the window;
// the window still gets its pictures from the key frame on.
TEST_F(AssetExportSessionTest, AWindowFarFromAKeyFrameOfAStreamWithoutAnIndexKeepsItsPictures) {
    mediafixture::MovieOptions stream;
    stream.seconds = 4;
    stream.muxer = "mpegts";
    // With the key-frame interval beyond the 4-second fixture, the first picture is the only key
    // frame, so a seek near the window cannot land on one.
    stream.keyFrameInterval = 1000;  // the first picture only
    ASSERT_TRUE(mediafixture::writeMovie(path("stream.ts"), stream));
    const auto asset = URLAsset::URLAssetWithPath(path("stream.ts"));
    ASSERT_TRUE(asset);
    // The fixture lasts 4 s, so whatever the duration adds beyond that is the container's start
    // offset. A reported duration of 5.4 s would give start 1.4 and a window from 3.4 to 4.4, the
    // fixture's seconds 2 to 3.
    const double start = CMTimeGetSeconds(asset->duration()) - 4;  // the format's own offset
    for (const char *preset : {AVAssetExportPresetPassthrough, AVAssetExportPresetLowQuality}) {
        SCOPED_TRACE(preset);
        const std::string out = path("stream-out.mov");
        const auto session = exportMovie(asset, preset, out, start + 2, start + 3);
        ASSERT_EQ(session->status(), AssetExportSessionStatus::Completed);
        const auto facts = mediafixture::readMedia(out);
        ASSERT_TRUE(facts.hasVideo);
        // The output starts at zero and lasts the window's one second, so pictures decoded from
        // the key frame before the window are not written, and none inside it are dropped.
        EXPECT_NEAR(facts.video.firstTime, 0, 0.041);
        EXPECT_NEAR(facts.video.span(), 1, 0.041);
        EXPECT_NEAR(facts.audio.span(), 1, 0.1);
        QFile::remove(QString::fromStdString(out));
    }
}

// A file whose header states no length (a live-written Matroska file) is read to its end.
TEST_F(AssetExportSessionTest, AnAssetOfUnknownLengthIsExportedWholeOrInPart) {
    mediafixture::MovieOptions live;
    live.seconds = 3;
    live.muxer = "matroska";
    // With "live" set, the Matroska muxer writes the file without a stated length, as a live
    // recording would.
    live.muxerOptions = {{"live", "1"}};
    ASSERT_TRUE(mediafixture::writeMovie(path("live.mkv"), live));
    const auto asset = URLAsset::URLAssetWithPath(path("live.mkv"));
    ASSERT_TRUE(asset);
    struct Case {
        const char *preset;
        double from;  // from == to: the whole asset
        double to;
    };
    const Case cases[] = {
        {AVAssetExportPresetPassthrough, 0, 0},
        {AVAssetExportPresetLowQuality, 0, 0},
        {AVAssetExportPresetPassthrough, 1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.preset) + " from " + std::to_string(c.from));
        const std::string out = path("live-out.mov");
        const auto session = exportMovie(asset, c.preset, out, c.from, c.to);
        ASSERT_EQ(session->status(), AssetExportSessionStatus::Completed)
            << session->error()->description();
        const auto facts = mediafixture::readMedia(out);
        // Expected length: the window's length when one is given, else the fixture's full 3
        // seconds.
        const double length = c.to > c.from ? c.to - c.from : 3;
        EXPECT_NEAR(facts.video.span(), length, 0.041);
        EXPECT_NEAR(facts.audio.span(), length, 0.1);
        QFile::remove(QString::fromStdString(out));
    }

    // A composition takes a range of it, and a range past its end holds nothing.
    const auto composition = MediaComposition::composition();
    // A composition with one video track holding the live asset's pictures from second 1 for 1
    // second.
    const int pictures = composition->addMutableTrackWithMediaType(kMediaTypeVideo);
    ASSERT_TRUE(composition->insertTimeRange(pictures,
                                             CMTimeRangeMake(CMTimeMake(1, 1), CMTimeMake(1, 1)),
                                             asset->tracksWithMediaType(kMediaTypeVideo).front()));
    for (const bool pastTheEnd : {false, true}) {
        SCOPED_TRACE(pastTheEnd ? "past the end" : "composition");
        const std::string out = path("live-out.mov");
        // The window from 5 to 6 lies wholly past the 3-second asset, while the composition is
        // exported whole with exportMovie's default window.
        const auto session = pastTheEnd
                                 ? exportMovie(asset, AVAssetExportPresetPassthrough, out, 5, 6)
                                 : exportMovie(composition, AVAssetExportPresetPassthrough, out);
        // Past the end must fail with kAssetExportErrorEmptyTimeRange and leave no file. The
        // composition must come out as exactly its one second of pictures.
        if (pastTheEnd) {
            EXPECT_EQ(session->status(), AssetExportSessionStatus::Failed);
            ASSERT_TRUE(session->error());
            EXPECT_EQ(session->error()->code(), kAssetExportErrorEmptyTimeRange);
            EXPECT_FALSE(QFile::exists(QString::fromStdString(out)));
        } else {
            ASSERT_EQ(session->status(), AssetExportSessionStatus::Completed);
            EXPECT_NEAR(mediafixture::readMedia(out).video.span(), 1, 0.041);
            QFile::remove(QString::fromStdString(out));
        }
    }
}

TEST_F(AssetExportSessionTest, ACompositionCopiesItsTracksInPassthrough) {
    const auto movie = URLAsset::URLAssetWithPath(path("movie.mp4"));
    const auto sound = URLAsset::URLAssetWithPath(path("sound.m4a"));
    ASSERT_TRUE(movie && sound);
    const auto composition = MediaComposition::composition();
    const int pictures = composition->addMutableTrackWithMediaType(kMediaTypeVideo);
    const int tone = composition->addMutableTrackWithMediaType(kMediaTypeAudio);
    ErrorPtr error;
    // Wrong kinds and empty ranges are refused.
    EXPECT_FALSE(
        composition->insertTimeRange(pictures, CMTimeRangeMake(CMTimeMake(0, 1), CMTimeMake(1, 1)),
                                     sound->tracksWithMediaType(kMediaTypeAudio).front(), &error));
    EXPECT_TRUE(error);
    // A range starting at 5 s lies past the 3-second sound, so it is refused. The error argument
    // may be left out.
    EXPECT_FALSE(composition->insertTimeRange(tone,
                                              CMTimeRangeMake(CMTimeMake(5, 1), CMTimeMake(1, 1)),
                                              sound->tracksWithMediaType(kMediaTypeAudio).front()));
    // Pictures from second 1 to 4, the sound's first two seconds.
    ASSERT_TRUE(composition->insertTimeRange(pictures,
                                             CMTimeRangeMake(CMTimeMake(1, 1), CMTimeMake(3, 1)),
                                             movie->tracksWithMediaType(kMediaTypeVideo).front()));
    ASSERT_TRUE(composition->insertTimeRange(tone,
                                             CMTimeRangeMake(CMTimeMake(0, 1), CMTimeMake(2, 1)),
                                             sound->tracksWithMediaType(kMediaTypeAudio).front()));
    // The composition lasts as long as its longest track: 3 s of pictures against 2 s of sound.
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(composition->duration()), 3);

    const auto session =
        AssetExportSession::exportSessionWithAsset(composition, AVAssetExportPresetPassthrough);
    const std::string out = path("composed.mov");
    session->setOutputPath(out);
    session->setOutputFileType(kFileTypeQuickTimeMovie);
    runToEnd(session);
    ASSERT_EQ(session->status(), AssetExportSessionStatus::Completed);
    const auto facts = mediafixture::readMedia(out);
    // Both inserted ranges start the output at zero, and each keeps its own length: 3 s of
    // pictures and 2 s of sound.
    EXPECT_NEAR(facts.video.span(), 3, 0.041);
    EXPECT_NEAR(facts.video.firstTime, 0, 0.041);
    EXPECT_NEAR(facts.audio.span(), 2, 0.1);
    EXPECT_NEAR(facts.audio.firstTime, 0, 0.05);
    QFile::remove(QString::fromStdString(out));
}

// An export, copied or encoded again, says which colours its pictures hold, and holds them: a
// full-range source comes out in video range, and says so.
TEST_F(AssetExportSessionTest, TheExportKeepsTheColoursAndSaysWhichTheyAre) {
    struct Row {
        const char *name;
        int matrix;
        bool fullRange;
        const char *preset;
    };
    // Each row sets the source's matrix and range, and its preset chooses between copying
    // (Passthrough) and re-encoding.
    const Row rows[] = {
        {"bt709", AVCOL_SPC_BT709, false, AVAssetExportPresetLowQuality},
        {"bt601-full", AVCOL_SPC_SMPTE170M, true, AVAssetExportPresetHighestQuality},
        {"bt601", AVCOL_SPC_SMPTE170M, false, AVAssetExportPresetPassthrough},
    };
    // The fixture's flat colour as 0xRRGGBB; the checks below split it into bytes with shifts.
    constexpr uint32_t kColour = 0xe52729;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        mediafixture::MovieOptions movie;
        movie.seconds = 1;
        movie.muxer = "mp4";
        movie.flatColour = kColour;
        movie.colourMatrix = row.matrix;
        movie.fullRange = row.fullRange;
        const std::string source = path((std::string(row.name) + ".mp4").c_str());
        ASSERT_TRUE(mediafixture::writeMovie(source, movie));
        const std::string out = path((std::string(row.name) + "-out.mov").c_str());
        const auto session = exportMovie(URLAsset::URLAssetWithPath(source), row.preset, out);
        ASSERT_EQ(session->status(), AssetExportSessionStatus::Completed);

        // The output is opened directly with libavformat to read the colour tags its video stream
        // carries. InputFormatPtr closes it when the iteration ends.
        AVFormatContext *raw = nullptr;
        ASSERT_GE(avformat_open_input(&raw, out.c_str(), nullptr, nullptr), 0);
        const media::InputFormatPtr input(raw);
        ASSERT_GE(avformat_find_stream_info(raw, nullptr), 0);
        const int index = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        ASSERT_GE(index, 0);
        const AVCodecParameters *par = raw->streams[index]->codecpar;
        // The matrix is kept as the source had it, and primaries and transfer are written as
        // BT.709 for every row.
        EXPECT_EQ(par->color_space, row.matrix);
        EXPECT_EQ(par->color_primaries, AVCOL_PRI_BT709);
        EXPECT_EQ(par->color_trc, AVCOL_TRC_BT709);
        const bool copied = std::string(row.preset) == AVAssetExportPresetPassthrough;
        // Only a copied full-range source stays full range (JPEG). Re-encoding converts it to
        // video range (MPEG), so the bt601-full row with HighestQuality expects MPEG.
        EXPECT_EQ(par->color_range, row.fullRange && copied ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG);

        const auto generator =
            AssetImageGenerator::assetImageGeneratorWithAsset(URLAsset::URLAssetWithPath(out));
        ASSERT_TRUE(generator);
        CMTime actual;
        const CGImageRef image = generator->copyCGImageAtTime(CMTimeMake(0, 1), &actual);
        ASSERT_TRUE(image);
        // The centre pixel sits at row height/2 times bytesPerRow, plus width/2 times 4 bytes per
        // pixel.
        const uint8_t *p = image->pixels.data() + size_t(image->bytesPerRow) * (image->height / 2) +
                           size_t(image->width / 2) * 4;
        // p[2] is compared with bits 16 to 23 of kColour and p[0] with bits 0 to 7, so the
        // generator's bytes are read in blue, green, red order. Each channel may differ by up to 8
        // levels after coding.
        EXPECT_NEAR(p[2], static_cast<int>(kColour >> 16 & 0xff), 8);
        EXPECT_NEAR(p[1], static_cast<int>(kColour >> 8 & 0xff), 8);
        EXPECT_NEAR(p[0], static_cast<int>(kColour & 0xff), 8);
    }
}

}  // namespace
