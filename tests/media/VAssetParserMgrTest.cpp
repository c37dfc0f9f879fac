/*
 * Checks how VAssetParserMgr gathers metadata and thumbnails for three kinds of identifier: a bare
 * persistent id that may name a music-library item, a file URL, and a photo-library URL that maps
 * into the videos folder. Test movies come from the media fixtures or, in one test, from the
 * platform AssetWriter. The fixture wipes the music and videos library folders after each test and
 * keeps plain files in a temporary folder. Besides the whole parse, tests call single steps on a
 * hand-made record to show what each one fills in: URL asset, file-manager size, photo library,
 * track lookups and codec mapping. The last tests check that non-media files, a FIFO and a hundred
 * parses at once on the global queues each still end with an answer.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTransform>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "media/VAssetParserMgr.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/media/MediaAsset.h"
#include "platform/qt/library/LibraryItemId.h"
#include "platform/qt/library/MusicLibrary.h"
#include "platform/qt/library/PhotoLibrary.h"
#include "platform/video/AssetWriter.h"
#include "tests/qt/support/QtTestSupport.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TestSupport.h"

namespace {

// These are the libavcodec ids that codecId() reports, so track checks compare against FFmpeg's
// numbering.
constexpr int kH264 = AV_CODEC_ID_H264;
constexpr int kAAC = AV_CODEC_ID_AAC;

// Every test goes through the one default instance returned by def().
std::shared_ptr<VAssetParserMgr> parser() {
    return VAssetParserMgr::def();
}

// Files are named to the parser by their file URL string.
QString fileIdentifier(const QString &path) {
    return QUrl::fromLocalFile(path).toString();
}

// Only the length is set. The H.264 picture at 25 fps and the mono AAC at 22050 Hz that other
// tests expect come from the fixture's defaults.
mediafixture::MovieOptions movie(double seconds = 2) {
    mediafixture::MovieOptions options;
    options.seconds = seconds;
    return options;
}

// A movie as the recording engine writes it: its pictures red above, blue below.
bool writeEngineRecording(const QString &path, int width, int height) {
    // Writes a QuickTime file at the given path, with one picture input fed through a pixel-buffer
    // adaptor of the same size.
    auto writer = AssetWriter::assetWriterWithURL(Url::fileURLWithPath(path.toStdString()),
                                                  AssetFileType::QuickTimeMovie);
    VideoOutputSettings settings;
    settings.width = width;
    settings.height = height;
    settings.compressionProperties.averageBitRate = 1000000;
    settings.compressionProperties.allowFrameReordering = false;
    settings.compressionProperties.maxKeyFrameInterval = 8;
    auto input = AssetWriterInput::assetWriterInputWithOutputSettings(settings);
    // The input is marked real-time, so each append below first waits for it to be ready for more
    // data.
    input->setExpectsMediaDataInRealTime(true);
    writer->addInput(input);
    auto adaptor =
        AssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(
            input, SourcePixelBufferAttributes{.width = width, .height = height});
    if (!writer->startWriting()) {
        return false;
    }
    // Times use a scale of one million per second. Thirty frames 33333 apart put the last one at
    // 0.966657 s, so the movie lasts about one second, as the recording test expects.
    writer->startSessionAtSourceTime(CMTimeMake(0, 1000000));
    for (int i = 0; i < 30; ++i) {
        PixelBufferRef picture = PixelBuffer::create(width, height);
        for (int y = 0; y < height; ++y) {
            // Each pixel is four bytes, with blue first and red third. The top half gets red 255
            // and blue 0, the bottom half the opposite, and the fourth byte is fully opaque.
            uint8_t *row = picture->baseAddress() + y * picture->bytesPerRow();
            for (int x = 0; x < width; ++x) {
                const bool top = y < height / 2;
                row[x * 4 + 0] = top ? 0 : 255;
                row[x * 4 + 1] = 0;
                row[x * 4 + 2] = top ? 255 : 0;
                row[x * 4 + 3] = 255;
            }
        }
        // Any frame that times out or is refused ends the whole write with false.
        if (!testing_support::waitFor([&] { return input->isReadyForMoreMediaData(); }) ||
            !adaptor->appendPixelBuffer(picture, CMTimeMake(i * 33333, 1000000))) {
            return false;
        }
    }
    std::promise<void> finished;
    // Finishing is asynchronous. The promise turns its completion into a wait of at most 30 s,
    // after which the writer must also report Completed.
    writer->finishWritingWithCompletionHandler([&] { finished.set_value(); });
    return finished.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready &&
           writer->status() == AssetWriterStatus::Completed;
}

// Runs the work on a thread of its own and fails (rather than hangs) when it does not end.
template <typename Work>
bool endsWithin(Work work, int seconds) {
    auto done = std::async(std::launch::async, std::move(work));
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        ADD_FAILURE() << "still running after " << seconds << " s";
        // The future's destructor would wait; the thread is left to end with the process.
        new std::future<void>(std::move(done));
        return false;
    }
    return true;
}

class VAssetParserMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        videos_ = VideosFolderPhotoLibrary::folder();
        music_ = MusicLibrary::folder();
        // Both library folders must lie under the sandbox before they are made, since TearDown
        // removes them recursively.
        ASSERT_TRUE(videos_.startsWith(qttest::sandboxRoot())) << qPrintable(videos_);
        ASSERT_TRUE(music_.startsWith(qttest::sandboxRoot())) << qPrintable(music_);
        ASSERT_TRUE(QDir().mkpath(videos_));
        ASSERT_TRUE(QDir().mkpath(music_));
    }
    void TearDown() override {
        QDir(videos_).removeRecursively();
        QDir(music_).removeRecursively();
    }

    QString path(const QString &name) const { return folder_.filePath(name); }
    // A failed write is an EXPECT, not an ASSERT: the test goes on with the path, and later checks
    // show what went wrong.
    QString write(const QString &name, const mediafixture::MovieOptions &options) const {
        const QString file = path(name);
        EXPECT_TRUE(mediafixture::writeMovie(file.toStdString(), options));
        return file;
    }
    // The QFile closes and flushes as the function returns, so the bytes are on disk before the
    // caller parses the path.
    QString writeBytes(const QString &name, const QByteArray &bytes) const {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    QTemporaryDir folder_;
    QString videos_;
    QString music_;
};

TEST_F(VAssetParserMgrTest, APersistentIdWithoutAMusicItemGivesOnlyTheIdAndName) {
    // The digits are read as a persistent id. No music item has it, so the record keeps only the
    // id and the name it was asked by.
    const auto metadata = parser()->parseMetaDataByIdentifier(QStringLiteral("12345"));
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->persistentId(), 12345);
    EXPECT_EQ(metadata->name(), QStringLiteral("12345"));
    EXPECT_FALSE(metadata->url());
    EXPECT_EQ(metadata->duration(), 0);
    EXPECT_FALSE(metadata->videoTracks());
    EXPECT_FALSE(metadata->audioTracks());
    EXPECT_TRUE(parser()->parseThumbnailWithSize(QSizeF(64, 64), QStringLiteral("12345")).isNull());

    // Nothing at all.
    const auto blank = parser()->parseMetaDataByIdentifier(QString());
    EXPECT_EQ(*blank, VAssetMetadata());
}

TEST_F(VAssetParserMgrTest, AMusicItemIsReadThroughItsLibraryUrl) {
    mediafixture::MovieOptions song = movie();
    song.video = false;
    song.muxer = "ipod";
    song.tags = {{"title", "Night Song"}};
    ASSERT_TRUE(QDir().mkpath(music_ + QStringLiteral("/Album")));
    ASSERT_TRUE(
        mediafixture::writeMovie((music_ + QStringLiteral("/Album/song.m4a")).toStdString(), song));
    // The item's id comes from its path relative to the music folder, and that number alone is the
    // identifier.
    const qint64 id = libraryItemId(QStringLiteral("Album/song.m4a"));
    const auto metadata = parser()->parseMetaDataByIdentifier(QString::number(id));
    EXPECT_EQ(metadata->persistentId(), id);
    EXPECT_EQ(metadata->name(), QString::number(id));
    EXPECT_NEAR(metadata->duration(), 2.0, 0.1);
    ASSERT_TRUE(metadata->url());
    EXPECT_EQ(metadata->url()->scheme(), QStringLiteral("ipod-library"));
    EXPECT_EQ(metadata->title(), QStringLiteral("Night Song"));
    EXPECT_EQ(metadata->extension(), QStringLiteral("m4a"));
    ASSERT_TRUE(metadata->audioTracks());
    ASSERT_EQ(metadata->audioTracks()->size(), 1);
    EXPECT_EQ(metadata->audioTracks()->first().codecId(), kAAC);
    EXPECT_EQ(metadata->audioTracks()->first().sampleRate(), 22050u);
    // Sound only: the one empty picture track.
    ASSERT_TRUE(metadata->videoTracks());
    ASSERT_EQ(metadata->videoTracks()->size(), 1);
    EXPECT_EQ(metadata->videoTracks()->first(), VAssetVideoTrack());
    // Estimated from the track rates, as the library URL names no file of its own.
    EXPECT_GT(metadata->bitrate(), 0u);
    EXPECT_GT(metadata->size(), 0u);
    // No pictures and no URL the extractor can open: no thumbnail.
    EXPECT_TRUE(parser()->parseThumbnailWithSize(QSizeF(64, 64), QString::number(id)).isNull());
}

TEST_F(VAssetParserMgrTest, AMusicItemWithPicturesHasAThumbnail) {
    mediafixture::MovieOptions clip = movie();
    clip.width = 96;
    clip.height = 64;
    const QString file = music_ + QStringLiteral("/clip.m4v");
    ASSERT_TRUE(mediafixture::writeMovie(file.toStdString(), clip));
    const qint64 id = libraryItemId(QStringLiteral("clip.m4v"));
    // Fitting 96 by 64 into 48 by 48 scales it by one half, giving 48 by 32 with the shape kept.
    const QImage thumbnail = parser()->parseThumbnailWithSize(QSizeF(48, 48), QString::number(id));
    EXPECT_EQ(thumbnail.size(), QSize(48, 32));
}

// One container case: the file name, the fixture's muxer, the extension the record should report,
// which tracks are written, and the rotation in degrees.
struct FileCase {
    const char *name;
    const char *muxer;
    const char *extension;
    bool video, audio;
    int rotation;
};

class VAssetParserMgrFileTest : public VAssetParserMgrTest,
                                public ::testing::WithParamInterface<FileCase> {};

TEST_P(VAssetParserMgrFileTest, AFileUrlGivesEveryFactOfTheFile) {
    const FileCase c = GetParam();
    mediafixture::MovieOptions options = movie();
    options.muxer = c.muxer;
    options.video = c.video;
    options.audio = c.audio;
    options.width = 96;
    options.height = 64;
    options.rotation = c.rotation;
    options.tags = {{"title", "Trip"}};
    const QString file = write(QString::fromLatin1(c.name), options);
    // Parsed by file URL, so the record holds no persistent id and its size is the file's own.
    const auto metadata = parser()->parseMetaDataByIdentifier(fileIdentifier(file));

    EXPECT_EQ(metadata->url(), QUrl::fromLocalFile(file));
    EXPECT_EQ(metadata->name(), QString::fromLatin1(c.name));
    EXPECT_EQ(metadata->extension(), QString::fromLatin1(c.extension));
    EXPECT_FALSE(metadata->persistentId());
    EXPECT_EQ(metadata->title(), QStringLiteral("Trip"));
    EXPECT_NEAR(metadata->duration(), 2.0, 0.1);
    EXPECT_EQ(metadata->size(), quint64(QFileInfo(file).size()));
    ASSERT_TRUE(metadata->createAt());
    // The creation time is the file's, made moments ago; two minutes leave room for a slow run.
    EXPECT_LE(std::abs(metadata->createAt()->secsTo(QDateTime::currentDateTime())), 120);
    EXPECT_GT(metadata->bitrate(), 0u);

    // A kind of track the file lacks still appears as one default, empty track, so each list holds
    // exactly one entry here.
    ASSERT_TRUE(metadata->videoTracks());
    ASSERT_EQ(metadata->videoTracks()->size(), 1);
    const VAssetVideoTrack video = metadata->videoTracks()->first();
    if (c.video) {
        EXPECT_EQ(video.codecId(), kH264);
        EXPECT_EQ(video.codecName(), QStringLiteral("h264"));
        EXPECT_EQ(video.width(), 96);
        EXPECT_EQ(video.height(), 64);
        EXPECT_NEAR(video.fps(), 25, 0.01);
        EXPECT_EQ(video.rotation(), c.rotation);
    } else {
        EXPECT_EQ(video, VAssetVideoTrack());
    }
    ASSERT_TRUE(metadata->audioTracks());
    ASSERT_EQ(metadata->audioTracks()->size(), 1);
    const VAssetAudioTrack audio = metadata->audioTracks()->first();
    if (c.audio) {
        EXPECT_EQ(audio.codecId(), kAAC);
        EXPECT_EQ(audio.codecName(), QStringLiteral("aac"));
        EXPECT_EQ(audio.sampleRate(), 22050u);
        EXPECT_EQ(audio.channels(), 1);
    } else {
        EXPECT_EQ(audio, VAssetAudioTrack());
    }

    // The thumbnail: fitted inside the size, turned as the track is shown.
    const QImage thumbnail =
        parser()->parseThumbnailWithSize(QSizeF(240, 240), fileIdentifier(file));
    if (c.video) {
        // A quarter turn swaps the sides: 96 by 64 turned 90 degrees fits inside 240 as 64 by 96,
        // and it is not enlarged to fill the size.
        const bool across = c.rotation % 180 != 0;
        EXPECT_EQ(thumbnail.size(), across ? QSize(64, 96) : QSize(96, 64));
    } else {
        EXPECT_TRUE(thumbnail.isNull());
    }
}

// Beyond the common containers, the cases cover an upper-case name whose extension is reported in
// lower case. They also cover a quarter-turned movie, pictures without sound, and sound without
// pictures.
INSTANTIATE_TEST_SUITE_P(Files, VAssetParserMgrFileTest,
                         ::testing::Values(FileCase{"movie.mov", "mov", "mov", true, true, 0},
                                           FileCase{"movie.mp4", "mp4", "mp4", true, true, 0},
                                           FileCase{"MOVIE.MOV", "mov", "mov", true, true, 0},
                                           FileCase{"turned.mov", "mov", "mov", true, true, 90},
                                           FileCase{"movie.mkv", "matroska", "mkv", true, true, 0},
                                           FileCase{"pictures.mov", "mov", "mov", true, false, 0},
                                           FileCase{"sound.m4a", "ipod", "m4a", false, true, 0}));

// The URL asset's own steps: rotation from the track's transform, rates and sizes from the sums.
struct TurnCase {
    // The rotation written by the fixture, and the degrees the parser should read back from the
    // track transform.
    int rotation;
    double degrees;
};

class VAssetParserMgrTurnTest : public VAssetParserMgrTest,
                                public ::testing::WithParamInterface<TurnCase> {};

TEST_P(VAssetParserMgrTurnTest, RotationComesFromTheTrackTransform) {
    mediafixture::MovieOptions options = movie();
    options.rotation = GetParam().rotation;
    VAssetMetadata metadata;
    metadata.setUrl(QUrl::fromLocalFile(write(QStringLiteral("turned.mov"), options)));
    // Only the URL-asset step runs, on a record that holds nothing but the URL.
    parser()->doParseMetaDataFromAVURLAssetBySys(metadata);
    ASSERT_TRUE(metadata.firstVideoTrack());
    EXPECT_NEAR(metadata.firstVideoTrack()->rotation(), GetParam().degrees, 1e-9);
}

// A 270 degree turn reads back as -90 while 180 stays 180, so angles come out above -180 and up to
// 180.
INSTANTIATE_TEST_SUITE_P(Turns, VAssetParserMgrTurnTest,
                         ::testing::Values(TurnCase{0, 0}, TurnCase{90, 90}, TurnCase{180, 180},
                                           TurnCase{270, -90}));

TEST_F(VAssetParserMgrTest, BitrateAndSizeAreTheTrackSumsUntilTheFileTellsItsSize) {
    const QString file = write(QStringLiteral("movie.mov"), movie(3));
    const auto asset = URLAsset::URLAssetWithPath(file.toStdString());
    ASSERT_TRUE(asset);
    double rate = 0;
    quint64 trackSizes = 0;
    // The expected values are built from the same URL asset the parser reads, with rates and
    // sample lengths summed over every track.
    for (const AssetTrack &track : asset->tracks()) {
        rate += track.estimatedDataRate;
        trackSizes += quint64(track.totalSampleDataLength);
    }
    const double seconds = CMTimeGetSeconds(asset->duration());

    VAssetMetadata metadata;
    metadata.setUrl(QUrl::fromLocalFile(file));
    parser()->parseMetaDataFromURLBySys(metadata);
    EXPECT_EQ(metadata.bitrate(), quint64(rate));
    // Without the file, size is rate times length in bytes, and 0.125 turns bits into bytes. For
    // example, 800000 bit/s over 3 s gives 300000 bytes.
    EXPECT_EQ(metadata.size(), quint64(rate * seconds * 0.125));
    quint64 summed = 0;
    // Each track's own size is its sample data length, so the per-track sizes add up to the
    // asset's total.
    for (const auto &track : *metadata.videoTracks()) {
        summed += track.size();
    }
    for (const auto &track : *metadata.audioTracks()) {
        summed += track.size();
    }
    EXPECT_EQ(summed, trackSizes);

    // Known facts are kept.
    VAssetMetadata known;
    known.setUrl(QUrl::fromLocalFile(file));
    // A bitrate already in the record is kept, and the size is still worked out from the track
    // rates, not from it.
    known.setBitrate(7);
    parser()->doCalcMetaDataFromAVURLAssetBySys(known);
    EXPECT_EQ(known.bitrate(), 7u);
    EXPECT_EQ(known.size(), quint64(rate * seconds * 0.125));

    // The file-manager step then replaces the estimate with the file's real size.
    parser()->doParseMetaDataFromNSFileManagerBySys(metadata);
    EXPECT_EQ(metadata.size(), quint64(QFileInfo(file).size()));
}

// A movie that states no length: what is unknown is 0, never a negative or a made-up number.
TEST_F(VAssetParserMgrTest, AMovieThatStatesNoLengthGivesNoUnknownAsANumber) {
    // The live option makes the Matroska file state no length.
    mediafixture::MovieOptions options = movie();
    options.muxer = "matroska";
    options.muxerOptions = {{"live", "1"}};
    const QString file = write(QStringLiteral("live.mkv"), options);
    const auto metadata = parser()->parseMetaDataByIdentifier(fileIdentifier(file));
    // Duration may be 0 or a value worked out near the true 2 s, but nothing else.
    EXPECT_TRUE(metadata->duration() == 0 || std::abs(metadata->duration() - 2.0) < 0.2)
        << metadata->duration();
    // These fields are unsigned, so a negative or made-up value would show up as a huge number.
    // The bound sits far above any real rate of this small movie.
    EXPECT_LT(metadata->bitrate(), 100000000u);
    EXPECT_EQ(metadata->size(), quint64(QFileInfo(file).size()));
    ASSERT_TRUE(metadata->firstVideoTrack());
    EXPECT_TRUE(std::isfinite(metadata->firstVideoTrack()->fps()));
    EXPECT_GE(metadata->firstVideoTrack()->fps(), 0);
    EXPECT_LT(metadata->firstVideoTrack()->bitrate(), 100000000u);
    EXPECT_EQ(metadata->firstVideoTrack()->width(), 96);
}

TEST_F(VAssetParserMgrTest, TrackLookupsGiveTheRecordOneEmptyTrackOfTheirKind) {
    VAssetMetadata metadata;
    // The list lookup returns an empty list yet leaves the record's video list set, while the
    // audio list stays unset.
    EXPECT_TRUE(VAssetParserMgr::videoTracksForAsset(metadata).isEmpty());
    ASSERT_TRUE(metadata.videoTracks());
    EXPECT_FALSE(metadata.audioTracks());
    // On a record without audio, the first-track lookup gives an empty track and stores it as the
    // record's one audio track.
    EXPECT_EQ(VAssetParserMgr::firstAudioTrackForAsset(metadata), VAssetAudioTrack());
    EXPECT_EQ(metadata.audioTracks()->size(), 1);
    VAssetVideoTrack wide;
    wide.setWidth(640);
    metadata.setVideoTracks(QList<VAssetVideoTrack>{wide, VAssetVideoTrack()});
    // With tracks present, the first one is returned and the list is left as it was.
    EXPECT_EQ(VAssetParserMgr::firstVideoTrackForAsset(metadata).width(), 640);
    EXPECT_EQ(metadata.videoTracks()->size(), 2);

    // Codec of a track: the first non-zero subtype.
    EXPECT_EQ(VAssetParserMgr::parseCodecIDFromCMFormatDescriptions({}), 0);
    // The empty description has subtype zero and is skipped. avc1 is the first non-zero subtype
    // and maps to H.264, so the aac entry after it is never used.
    EXPECT_EQ(VAssetParserMgr::parseCodecIDFromCMFormatDescriptions(
                  {CMFormatDescription{}, CMFormatDescription{fourCharCode("avc1"), {}},
                   CMFormatDescription{fourCharCode("aac "), {}}}),
              kH264);
    // A vp09 subtype on its own gives 0.
    EXPECT_EQ(VAssetParserMgr::parseCodecIDFromCMFormatDescriptions(
                  {CMFormatDescription{fourCharCode("vp09"), {}}}),
              0);
    AudioStreamBasicDescription sound;
    sound.mSampleRate = 44100;
    // Returns the audio description of the first entry that has one; the avc1 entry carries none.
    const auto found = VAssetParserMgr::parseAudioFormatDescriptionFromCMVideoFormatDescriptions(
        {CMFormatDescription{fourCharCode("avc1"), {}},
         CMFormatDescription{fourCharCode("aac "), sound}});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->mSampleRate, 44100);
    EXPECT_FALSE(VAssetParserMgr::parseAudioFormatDescriptionFromCMVideoFormatDescriptions(
        {CMFormatDescription{fourCharCode("avc1"), {}}}));
}

// What no source can read still gives the URL's facts, the file's and two empty tracks.
TEST_F(VAssetParserMgrTest, AFileThatIsNotWholeMediaGivesTheUrlAndFileFacts) {
    // A real movie is written and read back, so half of its bytes can stand for a movie still
    // being written.
    QByteArray whole;
    {
        QFile file(write(QStringLiteral("whole.mov"), movie()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        whole = file.readAll();
    }
    for (const auto &[name, bytes] :
         {std::pair{QStringLiteral("notes.mov"), QByteArray(4000, 'x')},
          std::pair{QStringLiteral("empty.mov"), QByteArray()},
          // A movie still being written: its index is not there yet.
          std::pair{QStringLiteral("growing.mov"), whole.left(whole.size() / 2)}}) {
        const QString file = writeBytes(name, bytes);
        const auto metadata = parser()->parseMetaDataByIdentifier(fileIdentifier(file));
        EXPECT_EQ(metadata->url(), QUrl::fromLocalFile(file)) << qPrintable(name);
        EXPECT_EQ(metadata->name(), name);
        EXPECT_EQ(metadata->extension(), QStringLiteral("mov"));
        // Size and creation time still come from the file itself, even though no source could read
        // it as media.
        EXPECT_EQ(metadata->size(), quint64(bytes.size()));
        EXPECT_TRUE(metadata->createAt());
        EXPECT_EQ(metadata->duration(), 0);
        // One default track of each kind, the same shape as a file without pictures or sound.
        EXPECT_EQ(metadata->videoTracks(), QList<VAssetVideoTrack>{VAssetVideoTrack()});
        EXPECT_EQ(metadata->audioTracks(), QList<VAssetAudioTrack>{VAssetAudioTrack()});
        EXPECT_TRUE(
            parser()->parseThumbnailWithSize(QSizeF(64, 64), fileIdentifier(file)).isNull());
    }
    // A file that is not there: the URL's facts only.
    const auto missing =
        parser()->parseMetaDataByIdentifier(fileIdentifier(path(QStringLiteral("gone.mp4"))));
    // With no file, size is 0 and there is no creation time; name and extension come from the URL.
    EXPECT_EQ(missing->name(), QStringLiteral("gone.mp4"));
    EXPECT_EQ(missing->extension(), QStringLiteral("mp4"));
    EXPECT_EQ(missing->size(), 0u);
    EXPECT_FALSE(missing->createAt());
}

TEST_F(VAssetParserMgrTest, AnEngineRecordingIsReadAndItsThumbnailShowsItsPicture) {
    const QString file = path(QStringLiteral("recording.mov"));
    ASSERT_TRUE(writeEngineRecording(file, 160, 96));
    const auto metadata = parser()->parseMetaDataByIdentifier(fileIdentifier(file));
    ASSERT_TRUE(metadata->firstVideoTrack());
    EXPECT_EQ(metadata->firstVideoTrack()->codecId(), kH264);
    EXPECT_EQ(metadata->firstVideoTrack()->width(), 160);
    EXPECT_EQ(metadata->firstVideoTrack()->height(), 96);
    EXPECT_NEAR(metadata->duration(), 1.0, 0.1);
    EXPECT_EQ(metadata->size(), quint64(QFileInfo(file).size()));

    const QImage thumbnail = parser()->parseThumbnailWithSize(QSizeF(80, 80), fileIdentifier(file));
    // Fitting 160 by 96 into 80 by 80 halves it to 80 by 48. The halves meet at row 24, so row 8
    // lies in the red top half and row 40 in the blue bottom half.
    ASSERT_EQ(thumbnail.size(), QSize(80, 48));
    const QColor top = thumbnail.pixelColor(40, 8);
    const QColor bottom = thumbnail.pixelColor(40, 40);
    // Loose limits allow for colour lost in compression.
    EXPECT_GT(top.red(), 200);
    EXPECT_LT(top.blue(), 60);
    EXPECT_GT(bottom.blue(), 200);
    EXPECT_LT(bottom.red(), 60);
}

TEST_F(VAssetParserMgrTest, ATurnedMovieGivesATurnedThumbnail) {
    mediafixture::MovieOptions options = movie();
    options.width = 96;
    options.height = 64;
    const QString plain = write(QStringLiteral("plain.mov"), options);
    options.rotation = 90;
    const QString turned = write(QStringLiteral("turned.mov"), options);
    // An empty size gives the picture at the track's natural size, 96 by 64.
    const QImage plainPicture = parser()->parseThumbnailWithSize(QSizeF(), fileIdentifier(plain));
    const QImage turnedPicture = parser()->parseThumbnailWithSize(QSizeF(), fileIdentifier(turned));
    ASSERT_EQ(plainPicture.size(), QSize(96, 64));
    // The turned thumbnail must match the plain one turned a quarter clockwise, pixel for pixel,
    // so both come from the same frame with no extra scaling.
    EXPECT_EQ(turnedPicture, plainPicture.transformed(QTransform().rotate(90)));
}

TEST_F(VAssetParserMgrTest, APhotoLibraryUrlIsReadFromTheVideosFolder) {
    mediafixture::MovieOptions options = movie();
    options.width = 96;
    options.height = 64;
    options.tags = {{"title", "Holiday"}};
    ASSERT_TRUE(QDir().mkpath(videos_ + QStringLiteral("/trips")));
    ASSERT_TRUE(mediafixture::writeMovie(
        (videos_ + QStringLiteral("/trips/clip.mov")).toStdString(), options));
    // The same movie, whose extension the system player does not take.
    options.muxer = "matroska";
    ASSERT_TRUE(
        mediafixture::writeMovie((videos_ + QStringLiteral("/clip.mkv")).toStdString(), options));

    // The photo-library URL names the movie by its path relative to the videos folder.
    const QUrl url = VideosFolderPhotoLibrary::assetURL(QStringLiteral("trips/clip.mov"));
    const auto metadata = parser()->parseMetaDataByIdentifier(url.toString());
    EXPECT_EQ(metadata->url(), url);
    EXPECT_EQ(metadata->name(), QStringLiteral("clip.mov"));
    EXPECT_EQ(metadata->extension(), QStringLiteral("mov"));
    EXPECT_EQ(metadata->title(), QStringLiteral("Holiday"));
    EXPECT_NEAR(metadata->duration(), 2.0, 0.1);
    EXPECT_EQ(metadata->size(),
              quint64(QFileInfo(videos_ + QStringLiteral("/trips/clip.mov")).size()));
    ASSERT_TRUE(metadata->firstVideoTrack());
    EXPECT_EQ(metadata->firstVideoTrack()->width(), 96);
    EXPECT_EQ(metadata->firstVideoTrack()->codecId(), kH264);
    ASSERT_TRUE(metadata->firstAudioTrack());
    EXPECT_EQ(metadata->firstAudioTrack()->codecId(), kAAC);
    // Fitting 96 by 64 into 48 by 48 gives 48 by 32.
    EXPECT_EQ(parser()->parseThumbnailWithSize(QSizeF(48, 48), url.toString()).size(),
              QSize(48, 32));

    // The title is looked up only for the player's extensions.
    const QUrl other = VideosFolderPhotoLibrary::assetURL(QStringLiteral("clip.mkv"));
    // The Matroska copy carries the same title tag, yet its record has none, since the title is
    // looked up only for the player's extensions.
    const auto untitled = parser()->parseMetaDataByIdentifier(other.toString());
    EXPECT_EQ(untitled->name(), QStringLiteral("clip.mkv"));
    EXPECT_FALSE(untitled->title());

    // The library's answer fills what the URL asset does not tell.
    VAssetMetadata fromLibrary;
    fromLibrary.setUrl(url);
    // The library step alone fills the name and picture dimensions but leaves the audio list
    // unset.
    parser()->doParseMetaDataFromALAssetsLibraryBySys(fromLibrary);
    EXPECT_EQ(fromLibrary.name(), QStringLiteral("clip.mov"));
    ASSERT_TRUE(fromLibrary.firstVideoTrack());
    EXPECT_EQ(fromLibrary.firstVideoTrack()->width(), 96);
    EXPECT_EQ(fromLibrary.firstVideoTrack()->height(), 64);
    EXPECT_FALSE(fromLibrary.audioTracks());
}

TEST_F(VAssetParserMgrTest, AThumbnailTheSystemCannotMakeComesFromTheExtractor) {
    const QString file = write(QStringLiteral("movie.mov"), movie());
    // A scheme that no library knows, naming the file's path.
    const QString identifier = QStringLiteral("other://host") + file;
    const QImage thumbnail = parser()->parseThumbnailWithSize(QSizeF(40, 40), identifier);
    // The extractor's picture is cut to the size's shape and drawn at it.
    EXPECT_FALSE(thumbnail.isNull());
    // A square size gives a square picture, not one fitted to the movie's shape.
    EXPECT_EQ(thumbnail.size(), QSize(40, 40));
    // The system step on its own gives no picture for this scheme.
    EXPECT_TRUE(parser()->parseThumbnailBySysWithSize(QSizeF(40, 40), QUrl(identifier)).isNull());
}

// A FIFO can't hold up a parse: neither one nobody writes nor one that is open but never fed.
TEST_F(VAssetParserMgrTest, AFifoEndsTheParseWithoutReadingIt) {
    const QString fifo = path(QStringLiteral("pipe.mov"));
    // Mode 0600 lets only the test user read and write the FIFO.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    auto parseBoth = [&] {
        // Both parses must end with just the URL's facts: a name, length 0 and no thumbnail.
        const auto metadata = parser()->parseMetaDataByIdentifier(fileIdentifier(fifo));
        EXPECT_EQ(metadata->name(), QStringLiteral("pipe.mov"));
        EXPECT_EQ(metadata->duration(), 0);
        EXPECT_TRUE(
            parser()->parseThumbnailWithSize(QSizeF(64, 64), fileIdentifier(fifo)).isNull());
    };
    // The first run has no writer at all, where opening the FIFO for reading would wait for one.
    EXPECT_TRUE(endsWithin(parseBoth, 60));
    // Opened read-write without blocking, this end keeps a writer present. A reader's open then
    // succeeds, but its reads would wait for data that never comes.
    const int writer = open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    EXPECT_TRUE(endsWithin(parseBoth, 60));
    close(writer);
}

// More parses at once than the global queues have threads, each waiting for the photo library
// and the image generator: none of those answers may need a free worker.
TEST_F(VAssetParserMgrTest, ParsesFillingTheGlobalQueuesStillGetTheirAnswers) {
    mediafixture::MovieOptions options = movie(1);
    ASSERT_TRUE(
        mediafixture::writeMovie((videos_ + QStringLiteral("/clip.mov")).toStdString(), options));
    const QString identifier =
        VideosFolderPhotoLibrary::assetURL(QStringLiteral("clip.mov")).toString();
    constexpr int kParses = 100;
    // Shared with the parses, which outlive the test if it fails.
    struct Counts {
        std::atomic<int> named{0};
        std::atomic<int> pictured{0};
        std::atomic<int> ended{0};
    };
    auto counts = std::make_shared<Counts>();
    // Holds every worker until all parses are queued, so they all wait at once.
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    for (int i = 0; i < kParses; ++i) {
        // Each task copies the counts, the identifier and the shared future, so it needs nothing
        // from the test's stack.
        DispatchQueue::global().async([counts, identifier, go] {
            go.wait();
            const auto metadata = parser()->parseMetaDataByIdentifier(identifier);
            if (metadata->name() == QStringLiteral("clip.mov")) {
                ++counts->named;
            }
            // The system thumbnail step is called directly, so each task waits on the image
            // generator as well as the photo library.
            if (!parser()->parseThumbnailBySysWithSize(QSizeF(32, 32), QUrl(identifier)).isNull()) {
                ++counts->pictured;
            }
            ++counts->ended;
        });
    }
    // Only now may any task start; until then each worker is held in go.wait().
    release.set_value();
    // Well inside the parser's answer bound: a parse that had to wait that long failed here.
    EXPECT_TRUE(testing_support::waitFor([&] { return counts->ended == kParses; }, 120));
    // Every parse must get both a named record and a picture, not just end.
    EXPECT_EQ(counts->named, kParses);
    EXPECT_EQ(counts->pictured, kParses);
}

}  // namespace
