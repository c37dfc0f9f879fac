/*
 * Tests NLUtility's export and merge functions end to end on movies made with FFmpeg-based
 * fixtures, plus two pure helpers for file types and time ranges. sources() builds the input files
 * once in the sandbox, and each test writes into its own temporary folder out_. An Outcome is
 * handed to the asynchronous export as four callbacks; it records every report and the thread it
 * came on, and its done() lets a test wait on the event loop until success or failure arrives.
 * Tests then read the written file back with mediafixture::readMedia to check tracks, codecs and
 * spans, and list the folder to find stray files.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <sys/stat.h>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/foundation/ErrorKeys.h"
#include "platform/media/AssetExportSession.h"
#include "platform/media/MediaAsset.h"
#include "platform/qt/library/LibraryItemId.h"
#include "platform/qt/library/MusicLibrary.h"
#include "platform/qt/library/PhotoLibrary.h"
#include "tests/qt/support/QtTestSupport.h"
#include "tests/support/MediaFixtures.h"
#include "utility/NLMergeAssetCell.h"
#include "utility/NLUtility.h"

namespace {

// Source movies, made once for the suite.
struct Sources {
    QString folder;
    QString movie30;    // 30 s of pictures and sound, titled "Night Drive"
    QString movie20;    // 20 s, untagged
    QString audioOnly;  // 12 s of sound only, titled "Tone"
    QString longMovie;  // 60 s at 320x240, for exports that take a while
    QString escaping;   // 2 s titled "../escape"
};

const Sources &sources() {
    // A function-local static is built on the first call only, so every test shares one set of
    // files.
    static const Sources made = [] {
        // Silences FFmpeg log output below the error level while the fixtures are encoded.
        av_log_set_level(AV_LOG_ERROR);
        Sources s;
        s.folder = qttest::sandboxRoot() + QStringLiteral("/export-sources");
        QDir().mkpath(s.folder);
        s.movie30 = s.folder + QStringLiteral("/movie30.mov");
        s.movie20 = s.folder + QStringLiteral("/clip.mov");
        s.audioOnly = s.folder + QStringLiteral("/tone.m4a");
        s.longMovie = s.folder + QStringLiteral("/long.mov");
        s.escaping = s.folder + QStringLiteral("/escaping.mov");
        // One options object is reused for three movies. Fields set for one carry over to the next
        // unless changed, which is why the tags are emptied for the untagged clip.
        mediafixture::MovieOptions options;
        options.seconds = 30;
        options.tags = {{"title", "Night Drive"}};
        mediafixture::writeMovie(s.movie30.toStdString(), options);
        options.seconds = 20;
        options.tags = {};
        mediafixture::writeMovie(s.movie20.toStdString(), options);
        options.seconds = 2;
        options.tags = {{"title", "../escape"}};
        mediafixture::writeMovie(s.escaping.toStdString(), options);
        // Audio only: video is off, and the ipod muxer writes the m4a container.
        mediafixture::MovieOptions audio;
        audio.seconds = 12;
        audio.video = false;
        audio.muxer = "ipod";
        audio.tags = {{"title", "Tone"}};
        mediafixture::writeMovie(s.audioOnly.toStdString(), audio);
        // A fresh options object, so the long movie changes only its length and size.
        mediafixture::MovieOptions big;
        big.seconds = 60;
        big.width = 320;
        big.height = 240;
        mediafixture::writeMovie(s.longMovie.toStdString(), big);
        return s;
    }();
    return made;
}

// Compares against the application object's thread, so a QCoreApplication must exist before any
// callback runs.
bool onMainThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// What one export reported, recorded on the thread each report came on.
struct Outcome {
    std::vector<float> progress;
    std::vector<QString> progressNames;
    // Starts true and is ANDed on every report, so one report off the main thread turns it false
    // for good.
    bool reportsOnMainThread = true;
    int abortQuestions = 0;
    bool abortOnMainThread = true;
    bool succeeded = false;
    bool failed = false;
    // Counts any callback that arrives after success or failure was recorded; the tests expect it
    // to stay 0.
    int reportsAfterEnd = 0;
    QString path;
    ErrorPtr error;

    bool done() const { return succeeded || failed; }

    NLExportProgressBlock progressBlock() {
        // Every block captures this, so the Outcome must outlive every callback the export makes.
        // The tests keep it on their own stack until they return.
        return [this](const QString &name, const QString &, float fraction) {
            reportsOnMainThread = reportsOnMainThread && onMainThread();
            reportsAfterEnd += done() ? 1 : 0;
            progress.push_back(fraction);
            progressNames.push_back(name);
        };
    }
    NLExportSuccessBlock successBlock() {
        return [this](const QString &target) {
            reportsOnMainThread = reportsOnMainThread && onMainThread();
            reportsAfterEnd += done() ? 1 : 0;
            succeeded = true;
            path = target;
        };
    }
    NLExportFailureBlock failureBlock() {
        return [this](const QString &target, const ErrorPtr &err) {
            reportsOnMainThread = reportsOnMainThread && onMainThread();
            reportsAfterEnd += done() ? 1 : 0;
            failed = true;
            path = target;
            error = err;
        };
    }
    // answer is returned each time the export asks whether to stop; true cancels it.
    NLExportAbortBlock abortBlock(bool answer) {
        return [this, answer](const QString &) {
            abortOnMainThread = abortOnMainThread && onMainThread();
            reportsAfterEnd += done() ? 1 : 0;
            ++abortQuestions;
            return answer;
        };
    }
};

QByteArray readAll(const QString &path) {
    QFile file(path);
    // A missing file reads as a marker, so comparisons fail visibly instead of matching an empty
    // file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeAll(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList folderEntries(const QString &folder) {
    // Hidden entries are listed too, so a leftover file whose name starts with a dot is counted.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Returns the localized description from the error's user info, or an empty string. It is used
// only to label failures and to search for expected text.
std::string message(const ErrorPtr &error) {
    if (!error) {
        return "";
    }
    const auto found = error->userInfo().find(kErrorLocalizedDescriptionKey);
    return found != error->userInfo().end() ? found->second : "";
}

class NLUtilityExportTest : public ::testing::Test {
protected:
    // Builds the sources before the first test, so encoding time isn't spent inside a test's timed
    // wait.
    static void SetUpTestSuite() { sources(); }

    void SetUp() override { ASSERT_TRUE(out_.isValid()); }

    // askAbort decides whether an abort block is passed at all; otherwise a default-constructed
    // one is passed. The wait runs the event loop for up to 60000 ms until success or failure is
    // recorded.
    void exportMedia(const QUrl &url, const QString &preset, QSizeF range, bool overrideExisting,
                     Outcome &outcome, bool abortAnswer = false, bool askAbort = false) {
        NLUtility::saveAVAsset(url, out_.path(), preset, range, overrideExisting,
                               askAbort ? outcome.abortBlock(abortAnswer) : NLExportAbortBlock(),
                               outcome.progressBlock(), outcome.successBlock(),
                               outcome.failureBlock());
        ASSERT_TRUE(qttest::waitUntil([&] { return outcome.done(); }, 60000));
    }

    QTemporaryDir out_;
};

// Each case: an export of the 30-second movie and the span of each decoded track of the file.
TEST_F(NLUtilityExportTest, ExportsTheTimeRangeOfAMovieWithEveryPreset) {
    struct Case {
        const char *preset;
        QSizeF range;
        double seconds;
        int maxWidth;
    };
    // The range is start and end in seconds, and {0,0} means the whole file: {5,15} gives 10 s,
    // {5.5,15.5} also 10 s, {12,14} gives 2 s. Every preset, passthrough included, must produce
    // h264 video and aac audio.
    const Case cases[] = {
        {"", {0, 0}, 30, 96},
        {"", {5, 15}, 10, 96},
        {AVAssetExportPresetPassthrough, {5.5, 15.5}, 10, 96},
        {AVAssetExportPresetHighestQuality, {5, 15}, 10, 96},
        {AVAssetExportPresetMediumQuality, {0, 0}, 30, 96},
        {AVAssetExportPresetLowQuality, {12, 14}, 2, 96},
    };
    const QUrl url = QUrl::fromLocalFile(sources().movie30);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.preset) + " " + std::to_string(c.range.width()) + "-" +
                     std::to_string(c.range.height()));
        Outcome outcome;
        exportMedia(url, QString::fromLatin1(c.preset), c.range, true, outcome);
        ASSERT_TRUE(outcome.succeeded) << message(outcome.error);
        // The output is named after the movie's title tag and keeps the source's extension.
        EXPECT_EQ(outcome.path, out_.filePath(QStringLiteral("Night Drive.mov")));

        const auto facts = mediafixture::readMedia(outcome.path.toStdString());
        ASSERT_TRUE(facts.opened);
        ASSERT_TRUE(facts.hasVideo);
        ASSERT_TRUE(facts.hasAudio);
        EXPECT_EQ(facts.video.codec, "h264");
        EXPECT_EQ(facts.audio.codec, "aac");
        // Within a picture (0.04 s) and a sound frame (0.05 s) of the range.
        EXPECT_NEAR(facts.video.firstTime, 0, 0.041);
        EXPECT_NEAR(facts.video.span(), c.seconds, 0.041);
        EXPECT_NEAR(facts.audio.span(), c.seconds, 0.1);
        EXPECT_NEAR(facts.duration, c.seconds, 0.1);
        // The last report is exactly 1.0, made under the output file name.
        EXPECT_EQ(outcome.progress.back(), 1.0f);
        EXPECT_EQ(outcome.progressNames.back(), QStringLiteral("Night Drive.mov"));
        EXPECT_TRUE(outcome.reportsOnMainThread);
        // Removed so the next case starts from an empty folder.
        QFile::remove(outcome.path);
    }
}

// The long movie makes the export last long enough for several timer reports. askAbort is on so
// the test can also check that the abort question is asked on the main thread.
TEST_F(NLUtilityExportTest, ProgressRisesOnTheMainThreadToOneAndStopsWithTheExport) {
    Outcome outcome;
    exportMedia(QUrl::fromLocalFile(sources().longMovie), AVAssetExportPresetHighestQuality, {0, 0},
                false, outcome, false, true);
    ASSERT_TRUE(outcome.succeeded) << message(outcome.error);
    ASSERT_GE(outcome.progress.size(), 2u) << "no report before the end";
    // Reports never go backwards.
    for (size_t i = 1; i < outcome.progress.size(); ++i) {
        EXPECT_LE(outcome.progress[i - 1], outcome.progress[i]) << "at report " << i;
    }
    // The first tick may come before any work is done; some report shows work under way.
    EXPECT_TRUE(std::any_of(outcome.progress.begin(), outcome.progress.end(),
                            [](float f) { return f > 0.0f && f < 1.0f; }));
    EXPECT_EQ(outcome.progress.back(), 1.0f);
    EXPECT_GE(outcome.abortQuestions, 1);
    EXPECT_TRUE(outcome.reportsOnMainThread);
    EXPECT_TRUE(outcome.abortOnMainThread);

    // Three more timer periods: the stopped timer asks nothing and reports nothing.
    const int questions = outcome.abortQuestions;
    QTest::qWait(600);
    EXPECT_EQ(outcome.abortQuestions, questions);
    EXPECT_EQ(outcome.reportsAfterEnd, 0);
}

// The finished file has the mode of any new file of the process, not a private one.
TEST_F(NLUtilityExportTest, TheExportedFileGetsTheModeOfANewFile) {
    // umask 027 clears group write and every bit for others, so a file created with the usual 0666
    // comes out as 0640, while one created private (0600) would stay 0600. The previous mask is
    // restored right after, so other tests keep it.
    const mode_t previous = ::umask(027);
    Outcome outcome;
    // The range {0,1} exports one second, which keeps the test short.
    exportMedia(QUrl::fromLocalFile(sources().movie30), AVAssetExportPresetPassthrough, {0, 1},
                true, outcome);
    ::umask(previous);
    ASSERT_TRUE(outcome.succeeded) << message(outcome.error);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(outcome.path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// The old contents are written first so the test can see that they survive the cancel. An answer
// of true stops the export at its first abort question.
TEST_F(NLUtilityExportTest, AbortCancelsLeavingNoPartialFileAndTheOldFileIntact) {
    const QString target = out_.filePath(QStringLiteral("long.mov"));
    writeAll(target, "old contents");
    Outcome outcome;
    exportMedia(QUrl::fromLocalFile(sources().longMovie), AVAssetExportPresetHighestQuality, {0, 0},
                true, outcome, true, true);
    ASSERT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.path, target);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain(), kAssetExportErrorDomain);
    EXPECT_EQ(outcome.error->code(), kAssetExportErrorCancelled);
    EXPECT_NE(message(outcome.error).find("partial file was removed"), std::string::npos);
    EXPECT_EQ(readAll(target), QByteArray("old contents"));
    // Only the old file remains, with no temporary or partial output beside it.
    EXPECT_EQ(folderEntries(out_.path()), QStringList{QStringLiteral("long.mov")});
    EXPECT_TRUE(outcome.reportsOnMainThread);
}

// Three steps on the same target: an override that fails, a refusal without override, and an
// override that succeeds.
TEST_F(NLUtilityExportTest, AFailedOverrideKeepsTheOldFileAndAnExistingTargetIsRefused) {
    const QString target = out_.filePath(QStringLiteral("Night Drive.mov"));
    writeAll(target, "old contents");
    const QUrl url = QUrl::fromLocalFile(sources().movie30);

    // A range past the end of the movie holds nothing to export.
    Outcome failing;
    // The range 100 to 110 s lies past the end of the 30-s movie.
    exportMedia(url, QString(), {100, 110}, true, failing);
    ASSERT_TRUE(failing.failed);
    EXPECT_EQ(failing.path, target);
    ASSERT_TRUE(failing.error);
    EXPECT_NE(message(failing.error).find("partial file was removed"), std::string::npos);
    EXPECT_EQ(readAll(target), QByteArray("old contents"));
    EXPECT_EQ(folderEntries(out_.path()), QStringList{QStringLiteral("Night Drive.mov")});

    Outcome refused;
    // Without override, an existing target makes the export fail with NLUtility's own can't-write
    // error and the target path, and the old bytes stay.
    exportMedia(url, QString(), {0, 0}, false, refused);
    ASSERT_TRUE(refused.failed);
    EXPECT_EQ(refused.path, target);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->domain(), NLUtility::kErrorDomain);
    EXPECT_EQ(refused.error->code(), NLUtility::kCantWriteErrorCode);
    EXPECT_EQ(readAll(target), QByteArray("old contents"));

    Outcome replacing;
    // Overriding replaces the bytes with a real movie and still leaves a single entry in the
    // folder.
    exportMedia(url, QString(), {0, 0}, true, replacing);
    ASSERT_TRUE(replacing.succeeded) << message(replacing.error);
    EXPECT_TRUE(mediafixture::readMedia(target.toStdString()).hasVideo);
    EXPECT_EQ(folderEntries(out_.path()), QStringList{QStringLiteral("Night Drive.mov")});
}

TEST_F(NLUtilityExportTest, NamesComeFromTitlesIdsOrTheUrlAndStayInTheFolder) {
    struct Case {
        QUrl url;
        QString fileName;
    };
    QUrl withId = QUrl::fromLocalFile(sources().movie20);
    withId.setQuery(QStringLiteral("id=123"));
    // Naming rules: a title tag wins ("Tone", "Night Drive"). Otherwise an id query is appended to
    // the base name after a dash, or else the URL's file name is used. A slash in a title becomes
    // an underscore, so "../escape" stays inside out_ as ".._escape.mov".
    const Case cases[] = {
        {QUrl::fromLocalFile(sources().audioOnly), QStringLiteral("Tone.m4a")},
        {withId, QStringLiteral("clip-123.mov")},
        {QUrl::fromLocalFile(sources().movie20), QStringLiteral("clip.mov")},
        {QUrl::fromLocalFile(sources().escaping), QStringLiteral(".._escape.mov")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toString().toStdString());
        Outcome outcome;
        exportMedia(c.url, QString(), {0, 0}, false, outcome);
        ASSERT_TRUE(outcome.succeeded) << message(outcome.error);
        EXPECT_EQ(outcome.path, out_.filePath(c.fileName));
        EXPECT_TRUE(QFile::exists(outcome.path));
    }
    // All four cases ran without override and all succeeded, so each wrote a distinct name.
    EXPECT_EQ(folderEntries(out_.path()).size(), 4);
    // Looks in out_'s parent for the file an unchanged title would have produced.
    EXPECT_FALSE(
        QFile::exists(QFileInfo(out_.path()).dir().filePath(QStringLiteral("escape.mov"))));
}

TEST_F(NLUtilityExportTest, AMusicLibraryItemIsExportedUnderItsLibraryTitle) {
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    ASSERT_TRUE(music.startsWith(qttest::sandboxRoot())) << qPrintable(music);
    ASSERT_TRUE(QDir().mkpath(music + QStringLiteral("/Album")));
    const QString song = music + QStringLiteral("/Album/First Song.m4a");
    mediafixture::MovieOptions options;
    options.seconds = 3;
    options.video = false;
    options.muxer = "ipod";
    ASSERT_TRUE(mediafixture::writeMovie(song.toStdString(), options));
    // The id is computed from the song's path relative to the music folder.
    const qint64 id = libraryItemId(QStringLiteral("Album/First Song.m4a"));

    const auto item = NLUtility::getMPMediaItemFromPersistentID(id);
    ASSERT_TRUE(item);
    Outcome outcome;
    exportMedia(item->assetURL(), QString(), {0, 0}, false, outcome);
    ASSERT_TRUE(outcome.succeeded) << message(outcome.error);
    EXPECT_EQ(outcome.path, out_.filePath(QStringLiteral("First Song.m4a")));
    const auto facts = mediafixture::readMedia(outcome.path.toStdString());
    EXPECT_FALSE(facts.hasVideo);
    EXPECT_NEAR(facts.audio.span(), 3, 0.1);
    // The song lives in the sandbox music folder, not in out_, so it is removed by hand.
    QFile::remove(song);
}

// A copy of the source in the photo library, under a name that is not ASCII; its URL.
QUrl photoLibraryCopy(const QString &source, const QString &relativePath) {
    // The copy replaces any earlier one at the same path. The function returns the library URL
    // rather than a file URL, so the export has to resolve the item through the photo library.
    const QString path = VideosFolderPhotoLibrary::folder() + QLatin1Char('/') + relativePath;
    EXPECT_TRUE(path.startsWith(qttest::sandboxRoot())) << qPrintable(path);
    QDir().mkpath(QFileInfo(path).path());
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(source, path)) << qPrintable(path);
    return VideosFolderPhotoLibrary::assetURL(relativePath);
}

// The non-ASCII folder and file names must resolve. The output takes the movie's title tag, not
// the library file name, and the {0,4} range gives 4 s.
TEST_F(NLUtilityExportTest, APhotoLibraryItemIsExportedUnderItsTitle) {
    const QUrl url =
        photoLibraryCopy(sources().movie30, QStringLiteral("Reise/Fahrt \u00e9t\u00e9.mov"));
    Outcome outcome;
    exportMedia(url, QString(), {0, 4}, false, outcome);
    ASSERT_TRUE(outcome.succeeded) << message(outcome.error);
    EXPECT_EQ(outcome.path, out_.filePath(QStringLiteral("Night Drive.mov")));
    // encodeName gives the path's file-system bytes, which is what the reader opens from a
    // std::string.
    const auto facts = mediafixture::readMedia(QFile::encodeName(outcome.path).toStdString());
    EXPECT_TRUE(facts.hasVideo);
    EXPECT_NEAR(facts.video.span(), 4, 0.041);
}

// A URL that can't be opened fails before any target is chosen: the path is null and no error
// object is passed.
TEST_F(NLUtilityExportTest, AnUnopenableUrlFailsWithoutAPath) {
    Outcome outcome;
    exportMedia(QUrl::fromLocalFile(out_.filePath(QStringLiteral("missing.mov"))), QString(),
                {0, 0}, false, outcome);
    ASSERT_TRUE(outcome.failed);
    EXPECT_TRUE(outcome.path.isNull());
    EXPECT_FALSE(outcome.error);
}

// This call uses the shorter saveAVAsset form without preset or range. A missing folder yields the
// full target path, and an empty folder yields the bare file name. Both fail with an error, and
// nothing lands in out_.
TEST_F(NLUtilityExportTest, AFolderThatIsNotThereFailsWithTheTargetPath) {
    struct Case {
        QString folder;
        QString target;
    };
    const Case cases[] = {
        {out_.filePath(QStringLiteral("missing")),
         out_.filePath(QStringLiteral("missing/Night Drive.mov"))},
        {QString(), QStringLiteral("Night Drive.mov")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        Outcome outcome;
        NLUtility::saveAVAsset(QUrl::fromLocalFile(sources().movie30), c.folder, false,
                               NLExportAbortBlock(), outcome.progressBlock(),
                               outcome.successBlock(), outcome.failureBlock());
        ASSERT_TRUE(qttest::waitUntil([&] { return outcome.done(); }));
        ASSERT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.path, c.target);
        EXPECT_TRUE(outcome.error);
    }
    EXPECT_TRUE(folderEntries(out_.path()).isEmpty());
}

// ---- Merge

class NLUtilityMergeTest : public NLUtilityExportTest {
protected:
    void merge(const std::shared_ptr<NLMergeAssetCell> &a,
               const std::shared_ptr<NLMergeAssetCell> &b, const QString &dst, Outcome &outcome) {
        NLUtility::mergeAVAssetWithSrc1(a, b, dst, QString(), false, NLExportAbortBlock(),
                                        outcome.progressBlock(), outcome.successBlock(),
                                        outcome.failureBlock());
        // Waits on the event loop for up to 60000 ms, as exportMedia does.
        ASSERT_TRUE(qttest::waitUntil([&] { return outcome.done(); }, 60000));
    }
};

// The first cell supplies the video track and the second the audio track. The output is cut to the
// shorter 20 s, and 500 frames over 20 s means 25 pictures per second, one every 0.04 s.
TEST_F(NLUtilityMergeTest, PutsOneTrackOfEachSourceSideBySideCutToTheShorter) {
    const auto pictures = NLMergeAssetCell::initWithUrl(QUrl::fromLocalFile(sources().movie30),
                                                        kMediaTypeVideo, {0, 30});
    const auto sound = NLMergeAssetCell::initWithUrl(QUrl::fromLocalFile(sources().movie20),
                                                     kMediaTypeAudio, {0, 20});
    const QString dst = out_.filePath(QStringLiteral("merged.mov"));
    Outcome outcome;
    merge(pictures, sound, dst, outcome);
    ASSERT_TRUE(outcome.succeeded) << message(outcome.error);
    EXPECT_EQ(outcome.path, dst);
    EXPECT_EQ(outcome.progressNames.back(), QStringLiteral("merged.mov"));
    const auto facts = mediafixture::readMedia(dst.toStdString());
    ASSERT_TRUE(facts.hasVideo);
    ASSERT_TRUE(facts.hasAudio);
    EXPECT_NEAR(facts.video.span(), 20, 0.041);
    EXPECT_NEAR(facts.audio.span(), 20, 0.1);
    EXPECT_EQ(facts.video.frames, 500);
}

// A target with the longest name a folder entry may have is written like any other.
TEST_F(NLUtilityMergeTest, ATargetOfTheLongestNameIsWritten) {
    const auto pictures = NLMergeAssetCell::initWithUrl(QUrl::fromLocalFile(sources().movie30),
                                                        kMediaTypeVideo, {0, 2});
    const auto sound = NLMergeAssetCell::initWithUrl(QUrl::fromLocalFile(sources().movie20),
                                                     kMediaTypeAudio, {0, 2});
    // 251 letters plus ".mov" make 255 characters, the usual limit for one name on Linux file
    // systems.
    const QString name = QString(251, QLatin1Char('m')) + QStringLiteral(".mov");
    const QString dst = out_.filePath(name);
    Outcome outcome;
    merge(pictures, sound, dst, outcome);
    ASSERT_TRUE(outcome.succeeded) << message(outcome.error);
    EXPECT_NEAR(mediafixture::readMedia(dst.toStdString()).video.span(), 2, 0.041);
    // Nothing but the target is left in the folder.
    EXPECT_EQ(folderEntries(out_.path()), QStringList{name});
}

// Video comes from a photo library copy with a non-ASCII name, audio from a plain file. With 3-s
// and 5-s ranges, the video span follows the shorter one.
TEST_F(NLUtilityMergeTest, APhotoLibraryItemIsASource) {
    const QUrl url = photoLibraryCopy(sources().movie20, QStringLiteral("Clip \u00e9t\u00e9.mov"));
    const auto pictures = NLMergeAssetCell::initWithUrl(url, kMediaTypeVideo, {0, 3});
    const auto sound = NLMergeAssetCell::initWithUrl(QUrl::fromLocalFile(sources().movie30),
                                                     kMediaTypeAudio, {0, 5});
    const QString dst = out_.filePath(QStringLiteral("merged.mov"));
    Outcome outcome;
    merge(pictures, sound, dst, outcome);
    ASSERT_TRUE(outcome.succeeded) << message(outcome.error);
    const auto facts = mediafixture::readMedia(dst.toStdString());
    ASSERT_TRUE(facts.hasVideo);
    ASSERT_TRUE(facts.hasAudio);
    EXPECT_NEAR(facts.video.span(), 3, 0.041);
}

// The audio-only file has no video track, so asking it for video makes the merge fail. The failure
// still reports dst, and no file is created there.
TEST_F(NLUtilityMergeTest, ASourceWithoutTheTrackTypeFails) {
    const auto pictures = NLMergeAssetCell::initWithUrl(QUrl::fromLocalFile(sources().movie30),
                                                        kMediaTypeVideo, {0, 10});
    const auto noPictures = NLMergeAssetCell::initWithUrl(QUrl::fromLocalFile(sources().audioOnly),
                                                          kMediaTypeVideo, {0, 10});
    const QString dst = out_.filePath(QStringLiteral("merged.mov"));
    Outcome outcome;
    merge(pictures, noPictures, dst, outcome);
    ASSERT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.path, dst);
    EXPECT_TRUE(outcome.error);
    EXPECT_FALSE(QFile::exists(dst));
}

// ---- File types and time ranges

TEST(NLUtilityExportTypes, ChoosesTheBestFileTypeForTheAsset) {
    const auto movie = URLAsset::URLAssetWithPath(sources().movie30.toStdString());
    const auto audio = URLAsset::URLAssetWithPath(sources().audioOnly.toStdString());
    ASSERT_TRUE(movie && audio);
    struct Case {
        QStringList types;
        std::shared_ptr<const MediaAsset> asset;
        QString expected;
    };
    // The choice follows the function's own order of preference, not the list's: for a movie,
    // {MPEG4, QuickTime} gives QuickTime and {MPEG4, M4A} gives MPEG4. With no video type offered,
    // a movie falls back to the audio types. An audio asset prefers M4A to CAF and WAVE to AIFF.
    // When nothing matches, or the list is empty, the result is QuickTime movie.
    const Case cases[] = {
        {{kFileTypeMPEG4, kFileTypeQuickTimeMovie}, movie, kFileTypeQuickTimeMovie},
        {{kFileTypeMPEG4, kFileTypeM4A}, movie, kFileTypeMPEG4},
        {{kFileTypeM4A}, movie, kFileTypeM4A},  // no video type: the audio list
        {{kFileTypeCoreAudioFormat, kFileTypeM4A}, audio, kFileTypeM4A},
        {{kFileTypeWAVE, kFileTypeAIFF}, audio, kFileTypeWAVE},
        {{kFileTypeQuickTimeMovie}, audio, kFileTypeQuickTimeMovie},  // nothing matched
        {{}, movie, kFileTypeQuickTimeMovie},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.types.join(QLatin1Char(',')).toStdString());
        EXPECT_EQ(NLUtility::chooseBestExportFileTypeFromTypes(c.types, c.asset), c.expected);
    }

    const auto movieExport =
        AssetExportSession::exportSessionWithAsset(movie, AVAssetExportPresetPassthrough);
    const auto audioExport =
        AssetExportSession::exportSessionWithAsset(audio, AVAssetExportPresetPassthrough);
    // For a passthrough session on the movie, the list is exactly QuickTime then MPEG4, in that
    // order. A null session gives an empty list.
    EXPECT_EQ(NLUtility::determineCompatibleFileTypesForAssetExportSession(movieExport),
              (QStringList{kFileTypeQuickTimeMovie, kFileTypeMPEG4}));
    EXPECT_TRUE(NLUtility::determineCompatibleFileTypesForAssetExportSession(audioExport)
                    .contains(kFileTypeM4A));
    EXPECT_TRUE(NLUtility::determineCompatibleFileTypesForAssetExportSession(nullptr).isEmpty());
}

TEST(NLUtilityExportTypes, TurnsASecondsPairIntoATimeRange) {
    struct Case {
        QSizeF pair;
        int32_t scale;
        int64_t start;
        int64_t duration;
    };
    // The pair is start and end in seconds, scaled by the timescale. {5,15} at 600 gives start
    // 5×600=3000 and duration (15−5)×600=6000. An end before the start gives a negative duration.
    // {0.0004,0.0016} at 1000 gives 0.4 and 1.2, which become the whole values 0 and 1.
    const Case cases[] = {
        {{5, 15}, 600, 3000, 6000},
        {{0, 0}, 44100, 0, 0},
        {{1.5, 0.5}, 1000, 1500, -1000},
        {{0.0004, 0.0016}, 1000, 0, 1},
    };
    for (const Case &c : cases) {
        const CMTimeRange range = NLUtility::CGSize2CMTimeRange(c.pair, c.scale);
        EXPECT_EQ(range.start.value, c.start);
        EXPECT_EQ(range.start.timescale, c.scale);
        EXPECT_EQ(range.duration.value, c.duration);
        EXPECT_EQ(range.duration.timescale, c.scale);
    }
}

}  // namespace
