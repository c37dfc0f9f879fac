/*
 * Checks VAssetDataMgr's deletion and export through its shared def() instance. Each test gets a
 * temporary folder for plain files. The fixture also makes the photo library's videos folder,
 * first checking that it lies under the test sandbox, and wipes it afterwards. The remove helper
 * starts a deletion and checks that no callback has run by the time the call returns. It then
 * waits until the success or failure callback marks it done, and records which one ran and on
 * which thread. Export is checked for the photo library, for the music library and for a file URL
 * that belongs to neither.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>

#include "media/VAssetDataMgr.h"
#include "platform/qt/library/LibraryItemId.h"
#include "platform/qt/library/MusicLibrary.h"
#include "platform/qt/library/PhotoLibrary.h"
#include "tests/qt/support/QtTestSupport.h"
#include "tests/support/MediaFixtures.h"

namespace {

// How one deletion ended, and on which thread.
struct Removal {
    // Set by either callback; when succeeded is false and error is empty, it marks a failure that
    // came without an error.
    bool done = false;
    bool succeeded = false;
    ErrorPtr error;
    bool onMainThread = false;
};

// True only when the file opened and every byte was written; the deletion tests need only that a
// file exists.
bool writeFile(const QString &path, const QByteArray &bytes = "movie") {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class VAssetDataMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        videos_ = VideosFolderPhotoLibrary::folder();
        // Checked before anything is made, since TearDown removes this folder recursively and must
        // only ever touch the sandbox.
        ASSERT_TRUE(videos_.startsWith(qttest::sandboxRoot())) << qPrintable(videos_);
        ASSERT_TRUE(QDir().mkpath(videos_));
    }
    void TearDown() override { QDir(videos_).removeRecursively(); }

    static Removal remove(const QString &identifier) {
        Removal removal;
        // Taken before the call, so each callback can tell whether it runs on the thread that
        // asked.
        QThread *main = QThread::currentThread();
        VAssetDataMgr::def()->removeAssetWithID(
            identifier,
            [&] {
                removal.done = removal.succeeded = true;
                removal.onMainThread = QThread::currentThread() == main;
            },
            [&](ErrorPtr error) {
                removal.done = true;
                removal.error = std::move(error);
                removal.onMainThread = QThread::currentThread() == main;
            });
        // The callbacks must be deferred, not run inside removeAssetWithID, so done is still false
        // here.
        EXPECT_FALSE(removal.done) << "reported before the call returned";
        EXPECT_TRUE(qttest::waitUntil([&] { return removal.done; }));
        return removal;
    }

    QTemporaryDir folder_;
    QString videos_;
};

TEST_F(VAssetDataMgrTest, OnlyLocalFileUrlsAndPhotoLibraryUrlsAreRemovable) {
    // Only the exact lower-case file and assets-library schemes count, and the file host may be
    // empty or localhost. A capitalised scheme, a bare number, a plain path, a music-library URL,
    // a web URL and the empty string do not count.
    const struct {
        const char *identifier;
        bool removable;
    } cases[] = {
        {"12345", false},
        {"/var/a.mov", false},  // a plain path has no scheme
        {"file:///var/a.mov", true},
        {"file://localhost/var/a.mov", true},
        {"File:///var/a.mov", false},
        {"assets-library://asset/asset.mov?id=1&ext=mov", true},
        {"ipod-library://item/item.m4a?id=1", false},
        {"https://example.com/a.mov", false},
        {"", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VAssetDataMgr::def()->removableAssetWithID(QString::fromUtf8(c.identifier)),
                  c.removable)
            << c.identifier;
    }
}

TEST_F(VAssetDataMgrTest, DeletesALocalFileAndReportsOtherDeletionsWithoutAnError) {
    // The space in the name checks that the file URL's path leads back to the real file.
    const QString file = folder_.filePath(QStringLiteral("take one.mov"));
    ASSERT_TRUE(writeFile(file));
    Removal removal = remove(QUrl::fromLocalFile(file).toString());
    EXPECT_TRUE(removal.succeeded);
    EXPECT_TRUE(removal.onMainThread);
    EXPECT_FALSE(QFile::exists(file));

    // A file that is not there, a persistent id, and a URL of another kind: each fails on the
    // main queue, with no error given.
    for (const QString &identifier : {QUrl::fromLocalFile(file).toString(), QStringLiteral("12345"),
                                      QStringLiteral("https://example.com/a.mov")}) {
        // The first identifier is the file just deleted, so this time it is missing.
        removal = remove(identifier);
        EXPECT_TRUE(removal.done) << qPrintable(identifier);
        EXPECT_FALSE(removal.succeeded) << qPrintable(identifier);
        EXPECT_FALSE(removal.error) << qPrintable(identifier);
        EXPECT_TRUE(removal.onMainThread);
    }
}

TEST_F(VAssetDataMgrTest, NeverRemovesAFolderNorWhatALinkPointsTo) {
    const QString tree = folder_.filePath(QStringLiteral("tree"));
    // The folder is not empty, so a refused deletion shows up as its file still being there.
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/inner")));
    ASSERT_TRUE(writeFile(tree + QStringLiteral("/inner/keep.mov")));
    // Joining the host with the absolute path gives a file URL whose host is localhost.
    Removal removal = remove(QStringLiteral("file://localhost") + tree);
    EXPECT_TRUE(removal.done);
    EXPECT_FALSE(removal.succeeded);
    EXPECT_FALSE(removal.error);
    EXPECT_TRUE(QFile::exists(tree + QStringLiteral("/inner/keep.mov")));

    const QString link = folder_.filePath(QStringLiteral("link.mov"));
    // Deleting through the link removes the link itself and leaves its target in place.
    ASSERT_TRUE(QFile::link(tree + QStringLiteral("/inner/keep.mov"), link));
    removal = remove(QUrl::fromLocalFile(link).toString());
    EXPECT_TRUE(removal.succeeded);
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFile::exists(tree + QStringLiteral("/inner/keep.mov")));
}

TEST_F(VAssetDataMgrTest, DeletesAPhotoLibraryItemAndFailsForOneThatIsNotThere) {
    ASSERT_TRUE(QDir().mkpath(videos_ + QStringLiteral("/trip")));
    ASSERT_TRUE(writeFile(videos_ + QStringLiteral("/trip/day 1.mov")));
    // The URL names the file by its path relative to the videos folder.
    const QUrl url = VideosFolderPhotoLibrary::assetURL(QStringLiteral("trip/day 1.mov"));
    ASSERT_TRUE(VAssetDataMgr::def()->removableAssetWithID(url.toString()));

    Removal removal = remove(url.toString());
    EXPECT_TRUE(removal.succeeded);
    EXPECT_TRUE(removal.onMainThread);
    EXPECT_FALSE(QFile::exists(videos_ + QStringLiteral("/trip/day 1.mov")));
    // Only the file goes; its now empty subfolder stays.
    EXPECT_TRUE(QFileInfo(videos_ + QStringLiteral("/trip")).isDir());

    // Same URL again: the item is gone, so the failure callback runs without an error.
    removal = remove(url.toString());
    EXPECT_TRUE(removal.done);
    EXPECT_FALSE(removal.succeeded);
    EXPECT_FALSE(removal.error);
}

TEST_F(VAssetDataMgrTest, ExportsPickTheExporterByTheUrlAndOtherUrlsFailAtOnce) {
    // A photo-library item is copied into the folder under its name.
    ASSERT_TRUE(writeFile(videos_ + QStringLiteral("/clip.mov"), QByteArray(10000, 'x')));
    // Stays unset until a callback runs. The failure callback stores a prefixed path, so a failure
    // shows up in the equality check below.
    std::optional<QString> copied;
    VAssetDataMgr::def()->exportAssetAtURL(
        VideosFolderPhotoLibrary::assetURL(QStringLiteral("clip.mov")), folder_.path(), false, {},
        {}, [&](const QString &path) { copied = path; },
        [&](const QString &path, ErrorPtr) { copied = QStringLiteral("failed ") + path; });
    ASSERT_TRUE(qttest::waitUntil([&] { return copied.has_value(); }));
    EXPECT_EQ(*copied, folder_.filePath(QStringLiteral("clip.mov")));
    EXPECT_EQ(QFileInfo(*copied).size(), 10000);

    // A music-library item is exported under its title.
    const QString music = MusicLibrary::folder();
    ASSERT_TRUE(QDir().mkpath(music));
    mediafixture::MovieOptions song;
    song.video = false;
    song.seconds = 2;
    song.muxer = "ipod";
    song.tags = {{"title", "Night Song"}};
    ASSERT_TRUE(
        mediafixture::writeMovie((music + QStringLiteral("/song.m4a")).toStdString(), song));
    // The library id is derived from the file's path relative to the music folder.
    const QUrl songUrl(QStringLiteral("ipod-library://item/item.m4a?id=%1")
                           .arg(libraryItemId(QStringLiteral("song.m4a"))));
    std::optional<QString> exported;
    VAssetDataMgr::def()->exportAssetAtURL(
        songUrl, folder_.path(), false, {}, {}, [&](const QString &path) { exported = path; },
        [&](const QString &path, ErrorPtr) { exported = QStringLiteral("failed ") + path; });
    // Given longer to finish than the other waits in this file.
    ASSERT_TRUE(qttest::waitUntil([&] { return exported.has_value(); }, 30000));
    EXPECT_EQ(*exported, folder_.filePath(QStringLiteral("Night Song.m4a")));
    QDir(music).removeRecursively();

    // A file URL is neither library's: failure with no path and no error, on the main queue.
    bool failed = false;
    // Set to non-null values first, so the checks below prove the callback cleared them.
    QString failedPath = QStringLiteral("unset");
    ErrorPtr failedError = Error::make("unset", 0);
    VAssetDataMgr::def()->exportAssetAtURL(
        QUrl::fromLocalFile(*copied), folder_.path(), true, {}, {}, [](const QString &) {},
        [&](const QString &path, ErrorPtr error) {
            failed = true;
            failedPath = path;
            failedError = std::move(error);
        });
    // Still false straight after the call: the failure is reported later, not inside
    // exportAssetAtURL.
    EXPECT_FALSE(failed);
    ASSERT_TRUE(qttest::waitUntil([&] { return failed; }));
    EXPECT_TRUE(failedPath.isNull());
    EXPECT_FALSE(failedError);
}

}  // namespace
