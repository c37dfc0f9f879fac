/*
 * Tests NLUtility's media-title helpers on short sound-only files written by the media fixtures. A
 * title tag in the language of the default QLocale is chosen, then the untagged title, then the
 * first title tag; null comes back when there is no title or no readable asset. A music-library
 * test finds items by persistent id under the sandboxed music folder. It checks each item's
 * library URL and its title, from the tags or otherwise from the file name. ScopedLocale sets the
 * language for each case and resets the default to C afterwards.
 */
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/media/MediaAsset.h"
#include "platform/qt/library/LibraryItemId.h"
#include "platform/qt/library/MusicLibrary.h"
#include "tests/qt/support/QtTestSupport.h"
#include "tests/support/MediaFixtures.h"
#include "utility/NLUtility.h"

namespace {

// Sound only, so the files are quick to make.
mediafixture::MovieOptions soundWithTags(std::vector<std::pair<std::string, std::string>> tags,
                                         const char *muxer = "matroska") {
    // Half a second of sound and no video keep each fixture small; the muxer picks the container,
    // matroska by default.
    mediafixture::MovieOptions options;
    options.seconds = 0.5;
    options.video = false;
    options.muxer = muxer;
    options.tags = std::move(tags);
    return options;
}

// Sets the default locale (the user's preferred languages) while it lives.
class ScopedLocale {
public:
    explicit ScopedLocale(const QString &name) { QLocale::setDefault(QLocale(name)); }
    // Restores C rather than the earlier default, so it assumes C was the default before.
    ~ScopedLocale() { QLocale::setDefault(QLocale::c()); }
};

class NLUtilityMediaTitleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Limits FFmpeg's own logging to errors while fixtures are written and read.
        av_log_set_level(AV_LOG_ERROR);
        ASSERT_TRUE(dir_.isValid());
    }
    // A failed write is only recorded with EXPECT, and the URL is returned anyway.
    QUrl make(const QString &name, const mediafixture::MovieOptions &options) {
        const QString path = dir_.filePath(name);
        EXPECT_TRUE(mediafixture::writeMovie(path.toStdString(), options));
        return QUrl::fromLocalFile(path);
    }
    QTemporaryDir dir_;
};

TEST_F(NLUtilityMediaTitleTest, PicksTheTitleOfThePreferredLanguage) {
    // "all" has a plain title plus English and French ones; "languagesOnly" lacks the plain one.
    const QUrl all =
        make(QStringLiteral("all.mkv"),
             soundWithTags({{"title", "Plain"}, {"title-eng", "Hello"}, {"title-fre", "Bonjour"}}));
    const QUrl languagesOnly =
        make(QStringLiteral("languages.mkv"),
             soundWithTags({{"title-eng", "Hello"}, {"title-fre", "Bonjour"}}));
    struct Case {
        QUrl url;
        const char *locale;
        const char *title;
    };
    // fr_CA matches French like fr_FR does, so the language decides and not the country; de_DE and
    // C match no language and fall back to the plain title.
    const Case cases[] = {
        {all, "fr_FR", "Bonjour"},
        {all, "fr_CA", "Bonjour"},
        {all, "en_GB", "Hello"},
        {all, "de_DE", "Plain"},
        {all, "C", "Plain"},
        {languagesOnly, "en_US", "Hello"},
        {languagesOnly, "fr_FR", "Bonjour"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.url.fileName().toStdString());
        ScopedLocale locale(QString::fromLatin1(c.locale));
        EXPECT_EQ(NLUtility::parseMediaTitleFromAVMetadataItemByURL(c.url),
                  QString::fromUtf8(c.title));
    }
    // No language matches: the first title tag the file holds, whichever the muxer put first.
    const auto asset = URLAsset::URLAssetWithPath(languagesOnly.toLocalFile().toStdString());
    ASSERT_TRUE(asset);
    ASSERT_FALSE(asset->metadata().empty());
    ScopedLocale german(QStringLiteral("de_DE"));
    EXPECT_EQ(NLUtility::parseMediaTitleFromAVMetadataItemByURL(languagesOnly),
              QString::fromStdString(asset->metadata().front().second));
}

TEST_F(NLUtilityMediaTitleTest, GivesNothingWithoutATitleOrWithoutAnAsset) {
    const QUrl untitled =
        make(QStringLiteral("untitled.m4a"), soundWithTags({{"artist", "Someone"}}, "ipod"));
    QFile notMedia(dir_.filePath(QStringLiteral("notes.mov")));
    ASSERT_TRUE(notMedia.open(QIODevice::WriteOnly));
    notMedia.write("not a movie");
    notMedia.close();
    // Each must give null: no title tag, a file that isn't media, a missing file, two library URLs
    // that lead to no item here, a remote URL and an empty URL.
    const QUrl urls[] = {
        untitled,
        QUrl::fromLocalFile(notMedia.fileName()),
        QUrl::fromLocalFile(dir_.filePath(QStringLiteral("missing.mov"))),
        QUrl(QStringLiteral("ipod-library://item/item.m4a?id=1")),
        QUrl(QStringLiteral("ipod-library://item/item.m4a")),
        QUrl(QStringLiteral("https://example.invalid/a.mov")),
        QUrl(),
    };
    for (const QUrl &url : urls) {
        SCOPED_TRACE(url.toString().toStdString());
        EXPECT_TRUE(NLUtility::parseMediaTitleFromAVMetadataItemByURL(url).isNull());
    }
}

TEST(NLUtilityMusicLibrary, FindsItemsByPersistentIdWithTheirTitles) {
    av_log_set_level(AV_LOG_ERROR);
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    // The music folder must lie under the sandbox root so the test writes nowhere real.
    ASSERT_TRUE(music.startsWith(qttest::sandboxRoot())) << qPrintable(music);
    ASSERT_TRUE(QDir().mkpath(music + QStringLiteral("/Band")));
    const QString tagged = music + QStringLiteral("/Band/01 track.m4a");
    const QString untagged = music + QStringLiteral("/loose.m4a");
    ASSERT_TRUE(mediafixture::writeMovie(tagged.toStdString(),
                                         soundWithTags({{"title", "Opening"}}, "ipod")));
    ASSERT_TRUE(mediafixture::writeMovie(untagged.toStdString(), soundWithTags({}, "ipod")));

    // The persistent id is derived from the path relative to the music folder.
    const qint64 taggedId = libraryItemId(QStringLiteral("Band/01 track.m4a"));
    const auto item = NLUtility::getMPMediaItemFromPersistentID(taggedId);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->path(), tagged);
    EXPECT_EQ(item->persistentID(), taggedId);
    // The asset URL carries the id as its "id" query value.
    EXPECT_EQ(item->assetURL().toString(),
              QStringLiteral("ipod-library://item/item.m4a?id=%1").arg(taggedId));
    EXPECT_EQ(NLUtility::parseMediaTitleFromMPMediaItem(item), QStringLiteral("Opening"));
    // The library URL leads to the file and its metadata.
    EXPECT_EQ(NLUtility::parseMediaTitleFromAVMetadataItemByURL(item->assetURL()),
              QStringLiteral("Opening"));

    const auto loose =
        NLUtility::getMPMediaItemFromPersistentID(libraryItemId(QStringLiteral("loose.m4a")));
    ASSERT_TRUE(loose);
    // With no title tag, the title is the file name without its extension.
    EXPECT_EQ(NLUtility::parseMediaTitleFromMPMediaItem(loose), QStringLiteral("loose"));

    // taggedId ^ 1 differs from the tagged file's id, and no item is expected for it.
    EXPECT_FALSE(NLUtility::getMPMediaItemFromPersistentID(taggedId ^ 1));
    EXPECT_TRUE(NLUtility::parseMediaTitleFromMPMediaItem(nullptr).isNull());
    // The music folder isn't temporary, so the files are removed here.
    QFile::remove(tagged);
    QFile::remove(untagged);
}

}  // namespace
