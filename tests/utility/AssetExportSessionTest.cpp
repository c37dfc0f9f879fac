#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/media/AssetExportSession.h"
#include "platform/media/MediaComposition.h"
#include "tests/support/MediaFixtures.h"

namespace {

// Runs the export to its end; the completion's thread is given back.
std::thread::id runToEnd(const std::shared_ptr<AssetExportSession> &session) {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread::id completionThread;
    session->exportAsynchronouslyWithCompletionHandler([&]() {
        std::lock_guard lock(mutex);
        completionThread = std::this_thread::get_id();
        done = true;
        ended.notify_all();
    });
    std::unique_lock lock(mutex);
    EXPECT_TRUE(ended.wait_for(lock, std::chrono::seconds(60), [&] { return done; }));
    return completionThread;
}

// The brand in the file's "ftyp" box, which tells QuickTime, MPEG-4 and M4A files apart.
std::string majorBrand(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return "<missing>";
    }
    const QByteArray head = file.read(12);
    return head.size() == 12 && head.mid(4, 4) == "ftyp" ? head.mid(8, 4).toStdString()
                                                         : "<no ftyp>";
}

class AssetExportSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        av_log_set_level(AV_LOG_ERROR);
        folder_ = new QTemporaryDir();
        mediafixture::MovieOptions movie;
        movie.seconds = 4;
        ASSERT_TRUE(mediafixture::writeMovie(path("movie.mp4"), [&] {
            auto options = movie;
            options.muxer = "mp4";
            return options;
        }()));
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
        EXPECT_NE(runToEnd(session), std::this_thread::get_id());
        ASSERT_EQ(session->status(), AssetExportSessionStatus::Completed)
            << (session->error() ? session->error()->description() : "");
        EXPECT_EQ(session->progress(), 1.0f);
        EXPECT_FALSE(session->error());
        EXPECT_EQ(majorBrand(QString::fromStdString(out)), c.brand);
        const auto facts = mediafixture::readMedia(out);
        EXPECT_EQ(facts.hasVideo, c.video);
        EXPECT_TRUE(facts.hasAudio);
        EXPECT_NEAR(facts.audio.span(), c.video ? 4 : 3, 0.1);
        QFile::remove(QString::fromStdString(out));
    }
}

TEST_F(AssetExportSessionTest, RefusesWhatItCannotWriteAndLeavesNoFile) {
    const auto movie = URLAsset::URLAssetWithPath(path("movie.mp4"));
    ASSERT_TRUE(movie);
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
        if (c.cancelFirst) {
            session->cancelExport();
        }
        runToEnd(session);
        EXPECT_EQ(session->status(), c.status);
        ASSERT_TRUE(session->error());
        EXPECT_EQ(session->error()->domain(), kAssetExportErrorDomain);
        EXPECT_EQ(session->error()->code(), c.code);
        EXPECT_FALSE(QFile::exists(QString::fromStdString(out)));
    }
}

TEST_F(AssetExportSessionTest, AnUnwritableOutputFailsWithTheReason) {
    const auto movie = URLAsset::URLAssetWithPath(path("movie.mp4"));
    const auto session =
        AssetExportSession::exportSessionWithAsset(movie, AVAssetExportPresetPassthrough);
    session->setOutputPath(path("no-such-folder/out.mov"));
    session->setOutputFileType(kFileTypeQuickTimeMovie);
    runToEnd(session);
    EXPECT_EQ(session->status(), AssetExportSessionStatus::Failed);
    ASSERT_TRUE(session->error());
    EXPECT_EQ(session->error()->code(), kAssetExportErrorFailed);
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
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(composition->duration()), 3);

    const auto session =
        AssetExportSession::exportSessionWithAsset(composition, AVAssetExportPresetPassthrough);
    const std::string out = path("composed.mov");
    session->setOutputPath(out);
    session->setOutputFileType(kFileTypeQuickTimeMovie);
    runToEnd(session);
    ASSERT_EQ(session->status(), AssetExportSessionStatus::Completed);
    const auto facts = mediafixture::readMedia(out);
    EXPECT_NEAR(facts.video.span(), 3, 0.041);
    EXPECT_NEAR(facts.video.firstTime, 0, 0.041);
    EXPECT_NEAR(facts.audio.span(), 2, 0.1);
    EXPECT_NEAR(facts.audio.firstTime, 0, 0.05);
    QFile::remove(QString::fromStdString(out));
}

}  // namespace
