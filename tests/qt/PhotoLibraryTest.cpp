/*
 * Exercises the library that serves files from a videos folder inside the test sandbox, reached
 * through PhotoLibrary::shared(). Each file is addressed by a URL carrying libraryItemId of its
 * path relative to that folder. lookUp turns the asynchronous assetForURL into a blocking call: it
 * polls an atomic flag that one of the two callbacks sets. The fixture recreates the folder, with
 * a Trip subfolder, before each test and deletes it afterwards. The tests cover byte-range reads,
 * a file that shrinks, unknown ids, links, URLs that are not the library's, and pathForURL.
 */
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/qt/library/LibraryItemId.h"
#include "platform/qt/library/PhotoLibrary.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

// Filled in by whichever callback runs and read by the test. done is atomic because the item
// callback runs off the main thread. onMainThread stays true unless the item callback sets it.
struct Answer {
    std::atomic<bool> done{false};
    std::shared_ptr<PhotoLibraryItem> item;
    ErrorPtr error;
    bool onMainThread = true;
};

std::shared_ptr<Answer> lookUp(const QUrl &url) {
    // The callbacks hold the answer through a shared pointer, so it outlives this call even if a
    // callback runs after the wait gives up.
    auto answer = std::make_shared<Answer>();
    PhotoLibrary::shared()->assetForURL(
        url,
        [answer](std::shared_ptr<PhotoLibraryItem> item) {
            answer->item = std::move(item);
            // The main thread is taken to be the application object's thread.
            answer->onMainThread =
                QThread::currentThread() == QCoreApplication::instance()->thread();
            // done is set last, after the fields it guards, so the waiting test reads complete
            // results.
            answer->done = true;
        },
        [answer](ErrorPtr error) {
            answer->error = std::move(error);
            answer->done = true;
        });
    // On timeout the expectation fails, but the answer is still returned with done false.
    EXPECT_TRUE(qttest::waitUntil([&] { return answer->done.load(); }));
    return answer;
}

class PhotoLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = VideosFolderPhotoLibrary::folder();
        // Checked before the folder is removed recursively, so a wrong folder path stops the test
        // instead of having files deleted outside the sandbox.
        ASSERT_TRUE(folder_.startsWith(qttest::sandboxRoot())) << qPrintable(folder_);
        QDir(folder_).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder_ + QStringLiteral("/Trip")));
    }
    void TearDown() override { QDir(folder_).removeRecursively(); }

    void write(const QString &relativePath, const QByteArray &bytes) {
        QFile file(folder_ + QLatin1Char('/') + relativePath);
        // An ASSERT inside this helper ends only the helper, not the calling test.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is closed, and its bytes are flushed, when it goes out of scope.
        file.write(bytes);
    }

    QString folder_;
};

TEST_F(PhotoLibraryTest, FindsAFileByTheIdOfItsRelativePath) {
    write(QStringLiteral("Trip/beach.mov"), "0123456789");
    // A file of the same name at the top level makes sure the lookup goes by the relative path,
    // whose id differs.
    write(QStringLiteral("beach.mov"), "other");
    const QUrl url = VideosFolderPhotoLibrary::assetURL(QStringLiteral("Trip/beach.mov"));
    EXPECT_EQ(url.toString(), QStringLiteral("assets-library://asset/asset.mov?id=%1&ext=mov")
                                  .arg(libraryItemId(QStringLiteral("Trip/beach.mov"))));

    const auto answer = lookUp(url);
    ASSERT_TRUE(answer->item);
    // The item arrives on a thread other than the main one.
    EXPECT_FALSE(answer->onMainThread);
    const auto representation = answer->item->defaultRepresentation();
    ASSERT_TRUE(representation);
    EXPECT_EQ(representation->filename(), QStringLiteral("beach.mov"));
    EXPECT_EQ(representation->size(), 10);

    std::vector<uint8_t> buffer(8, 0);
    ErrorPtr error;
    // Eight bytes asked for at offset 6 of a 10-byte file yield the 4 that remain, "6789".
    EXPECT_EQ(representation->getBytes(buffer.data(), 6, 8, &error), 4u) << "up to the end";
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(buffer.data()), 4), "6789");
    // A read starting exactly at the end gives 0 bytes and no error.
    EXPECT_EQ(representation->getBytes(buffer.data(), 10, 8, &error), 0u);
    EXPECT_FALSE(error);
}

TEST_F(PhotoLibraryTest, AFileThatShrinksAfterItsLookupIsAReadError) {
    write(QStringLiteral("clip.mp4"), QByteArray(100, 'x'));
    const auto answer = lookUp(VideosFolderPhotoLibrary::assetURL(QStringLiteral("clip.mp4")));
    ASSERT_TRUE(answer->item);
    const auto representation = answer->item->defaultRepresentation();
    // The representation was taken while the file held 100 bytes; after cutting it to 40, a
    // 64-byte read from offset 0 gives 0 bytes and EIO instead of a short read of 40.
    ASSERT_TRUE(QFile::resize(folder_ + QStringLiteral("/clip.mp4"), 40));

    std::vector<uint8_t> buffer(64);
    ErrorPtr error;
    EXPECT_EQ(representation->getBytes(buffer.data(), 0, 64, &error), 0u);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), EIO);
}

TEST_F(PhotoLibraryTest, NoItemForAnUnknownIdOrALinkAndAnErrorForAnotherURL) {
    QFile outside(qttest::sandboxRoot() + QStringLiteral("/secret.mov"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    // The link inside the folder points at a file outside it in the sandbox.
    ASSERT_TRUE(QFile::link(outside.fileName(), folder_ + QStringLiteral("/link.mov")));

    for (const QUrl &url : {VideosFolderPhotoLibrary::assetURL(QStringLiteral("absent.mov")),
                            VideosFolderPhotoLibrary::assetURL(QStringLiteral("link.mov"))}) {
        const auto answer = lookUp(url);
        // An unknown id and a link both end with the item callback getting no item, not with an
        // error.
        EXPECT_FALSE(answer->item) << qPrintable(url.toString());
        EXPECT_FALSE(answer->error) << qPrintable(url.toString());
    }
    for (const QString &text :
         {QStringLiteral("file:///tmp/a.mov"), QStringLiteral("assets-library://asset/asset.mov"),
          QStringLiteral("assets-library://asset/asset.mov?id=12x&ext=mov"),
          QStringLiteral("assets-library://other/asset.mov?id=12&ext=mov")}) {
        const auto answer = lookUp(QUrl(text));
        ASSERT_TRUE(answer->error) << qPrintable(text);
        EXPECT_EQ(answer->error->domain(), PhotoLibrary::kErrorDomain);
        EXPECT_EQ(answer->error->code(), PhotoLibrary::kInvalidURLErrorCode);
    }
}

// A URL that is not the library's needs no thread to answer it: the answer comes before the
// call returns, on the calling thread.
TEST_F(PhotoLibraryTest, AnotherURLIsAnsweredAtOnceOnTheCallingThread) {
    bool failed = false;
    QThread *caller = QThread::currentThread();
    bool onCaller = false;
    PhotoLibrary::shared()->assetForURL(
        QUrl(QStringLiteral("file:///tmp/a.mov")), [](std::shared_ptr<PhotoLibraryItem>) {},
        [&](ErrorPtr) {
            failed = true;
            onCaller = QThread::currentThread() == caller;
        });
    // Checked right after the call with no wait, so the error callback ran before assetForURL
    // returned.
    EXPECT_TRUE(failed);
    EXPECT_TRUE(onCaller);
}

TEST_F(PhotoLibraryTest, TheURLNamesItsFileAndAnItemThatIsNoMovieShowsNoPicture) {
    write(QStringLiteral("Trip/notes.mov"), "not a movie");
    const QUrl url = VideosFolderPhotoLibrary::assetURL(QStringLiteral("Trip/notes.mov"));
    // pathForURL gives the absolute path in the folder; it is empty for a file that does not exist
    // and for a URL that is not the library's.
    EXPECT_EQ(VideosFolderPhotoLibrary::pathForURL(url),
              folder_ + QStringLiteral("/Trip/notes.mov"));
    EXPECT_TRUE(VideosFolderPhotoLibrary::pathForURL(
                    VideosFolderPhotoLibrary::assetURL(QStringLiteral("absent.mov")))
                    .isEmpty());
    EXPECT_TRUE(
        VideosFolderPhotoLibrary::pathForURL(QUrl(QStringLiteral("file:///tmp/a.mov"))).isEmpty());
    const auto answer = lookUp(url);
    ASSERT_TRUE(answer->item);
    // A file with the right extension but no movie inside still gives an item; only its dimensions
    // come back empty.
    EXPECT_TRUE(answer->item->defaultRepresentation()->dimensions().isEmpty());
}

}  // namespace
