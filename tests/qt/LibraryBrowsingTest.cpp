/*
 * Tests the folder-backed photo and music libraries against folders kept under
 * qttest::sandboxRoot. listGroups starts a group enumeration, collects each group's assets inside
 * the group callback, and waits for either the terminating null group or an error. A mutex guards
 * everything the callbacks write. The photo tests cover group names and types, kinds by extension,
 * asset URLs and dates, filters, a missing or looping folder, and change observers. The music
 * tests cover item kinds, persistent IDs, and when change notifications are posted.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>

#include "platform/foundation/ErrorKeys.h"
#include "platform/qt/library/LibraryItemId.h"
#include "platform/qt/library/MusicLibrary.h"
#include "platform/qt/library/PhotoLibrary.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

bool writeFile(const QString &path) {
    // Creates the parent folders first so nested paths such as sub/deeper/deep.mkv can be written
    // directly. Success needs all five bytes written.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("media") == 5;
}

// What one enumeration of the photo library's groups gave.
struct Listing {
    // Guards every field below: the callbacks write them and the test thread polls them.
    std::mutex mutex;
    // Set when the group callback receives a null group, which marks the end of the enumeration.
    bool ended = false;
    ErrorPtr error;
    struct Group {
        QString name;
        uint32_t type;
        QList<PhotoLibraryAssetInfo> assets;
    };
    QList<Group> groups;
};

std::shared_ptr<Listing> listGroups(PhotoLibrary &library, uint32_t types,
                                    PhotoLibraryAssetsFilter filter) {
    // Shared with both callbacks, so the listing stays alive for as long as they hold it. Assets
    // are gathered under the lock inside the group callback, so each Group is complete when it is
    // appended.
    auto listing = std::make_shared<Listing>();
    library.enumerateGroupsWithTypes(
        types,
        [listing, filter](const std::shared_ptr<PhotoLibraryGroup> &group) {
            std::lock_guard lock(listing->mutex);
            if (!group) {
                listing->ended = true;
                return;
            }
            Listing::Group seen{group->name(), group->type(), {}};
            group->setAssetsFilter(filter);
            group->enumerateAssets(
                [&seen](const PhotoLibraryAssetInfo &asset) { seen.assets << asset; });
            listing->groups << seen;
        },
        [listing](const ErrorPtr &error) {
            std::lock_guard lock(listing->mutex);
            listing->error = error;
        });
    // A failed wait is only recorded, and the caller then finds neither ended nor error set.
    EXPECT_TRUE(qttest::waitUntil([&] {
        std::lock_guard lock(listing->mutex);
        return listing->ended || listing->error;
    }));
    return listing;
}

class PhotoLibraryGroupsTest : public ::testing::Test {
protected:
    void SetUp() override {
        videos_ = VideosFolderPhotoLibrary::folder();
        // Stops unless the library folder lies inside the sandbox, because the next line deletes
        // it recursively.
        ASSERT_TRUE(videos_.startsWith(qttest::sandboxRoot())) << qPrintable(videos_);
        QDir(videos_).removeRecursively();
        // Two videos, a photo, an mp3 and a file inside a dot-folder, plus an empty folder added
        // below.
        for (const char *name : {"top.mp4", "photo.JPG", "sound.mp3", "sub/inner.mov",
                                 "sub/deeper/deep.mkv", ".hidden/secret.mp4"}) {
            ASSERT_TRUE(writeFile(videos_ + '/' + name));
        }
        ASSERT_TRUE(QDir().mkpath(videos_ + "/empty"));
    }
    void TearDown() override {
        // Removing videos_ as a file first clears the link to itself that one test leaves in its
        // place.
        QFile::remove(videos_);
        QDir(videos_).removeRecursively();
    }
    QString videos_;
};

TEST_F(PhotoLibraryGroupsTest, TheFolderIsTheSavedGroupAndEachFolderWithFilesAnAlbum) {
    VideosFolderPhotoLibrary library;
    const auto listing =
        listGroups(library, PhotoLibrary::kGroupAll, PhotoLibraryAssetsFilter::AllAssets);
    ASSERT_TRUE(listing->ended);
    QStringList names;
    for (const auto &group : listing->groups) {
        names << group.name;
    }
    // The library folder comes first as Videos, followed by each folder that holds files, named by
    // relative path. empty has no files and is absent, while the dot-folder is listed.
    EXPECT_EQ(names, (QStringList{"Videos", ".hidden", "sub", "sub/deeper"}));
    ASSERT_EQ(listing->groups[0].type, PhotoLibrary::kGroupSavedPhotos);
    EXPECT_EQ(listing->groups[2].type, PhotoLibrary::kGroupAlbum);

    // Kinds by extension, URLs that find the file again, the file's date.
    struct Row {
        QString name;
        PhotoLibraryAssetInfo::Type type;
    };
    const Row rows[] = {{"top.mp4", PhotoLibraryAssetInfo::Type::Video},
                        {"photo.JPG", PhotoLibraryAssetInfo::Type::Photo},
                        {"sound.mp3", PhotoLibraryAssetInfo::Type::Unknown}};
    // The saved group holds only the three files directly in the folder, not those in subfolders.
    ASSERT_EQ(listing->groups[0].assets.size(), 3);
    for (const Row &row : rows) {
        SCOPED_TRACE(qPrintable(row.name));
        const auto found =
            std::find_if(listing->groups[0].assets.begin(), listing->groups[0].assets.end(),
                         [&](const PhotoLibraryAssetInfo &asset) {
                             // A match needs exactly one URL for the default representation, equal
                             // to assetURL of the file's name relative to the folder.
                             return asset.URLs.count(asset.defaultRepresentationType) == 1 &&
                                    asset.URLs.at(asset.defaultRepresentationType) ==
                                        VideosFolderPhotoLibrary::assetURL(row.name);
                         });
        ASSERT_NE(found, listing->groups[0].assets.end());
        EXPECT_EQ(found->type, row.type);
        ASSERT_TRUE(found->date);
        // The asset date is the file's modification time.
        EXPECT_EQ(*found->date, QFileInfo(videos_ + '/' + row.name).lastModified());
    }
}

TEST_F(PhotoLibraryGroupsTest, GroupTypesAndAssetFiltersNarrowTheListing) {
    VideosFolderPhotoLibrary library;
    const auto albums =
        listGroups(library, PhotoLibrary::kGroupAlbum, PhotoLibraryAssetsFilter::AllAssets);
    // Asking only for albums drops the saved group, leaving three folders with .hidden first.
    ASSERT_EQ(albums->groups.size(), 3);
    EXPECT_EQ(albums->groups[0].name, ".hidden");

    const auto saved =
        listGroups(library, PhotoLibrary::kGroupSavedPhotos, PhotoLibraryAssetsFilter::AllPhotos);
    ASSERT_EQ(saved->groups.size(), 1);
    // The photo filter keeps only photo.JPG, so the upper-case extension still counts as a photo.
    ASSERT_EQ(saved->groups[0].assets.size(), 1);
    EXPECT_EQ(saved->groups[0].assets[0].type, PhotoLibraryAssetInfo::Type::Photo);

    const auto videos =
        listGroups(library, PhotoLibrary::kGroupSavedPhotos, PhotoLibraryAssetsFilter::AllVideos);
    // The video filter keeps only top.mp4. The mp3 has Unknown kind and passes neither filter.
    ASSERT_EQ(videos->groups[0].assets.size(), 1);
    EXPECT_EQ(videos->groups[0].assets[0].type, PhotoLibraryAssetInfo::Type::Video);
}

TEST_F(PhotoLibraryGroupsTest, AMissingFolderIsEmptyAndAnUnreadableOneFails) {
    VideosFolderPhotoLibrary library;
    ASSERT_TRUE(QDir(videos_).removeRecursively());
    const auto empty =
        listGroups(library, PhotoLibrary::kGroupAll, PhotoLibraryAssetsFilter::AllAssets);
    EXPECT_TRUE(empty->ended);
    EXPECT_FALSE(empty->error);
    // A removed folder still yields the saved group, with no assets and no error.
    ASSERT_EQ(empty->groups.size(), 1);
    EXPECT_TRUE(empty->groups[0].assets.isEmpty());

    // A link to itself cannot be opened, whoever runs the test.
    ASSERT_TRUE(QFile::link(videos_, videos_));
    const auto failed =
        listGroups(library, PhotoLibrary::kGroupAll, PhotoLibraryAssetsFilter::AllAssets);
    // The folder that cannot be opened reports a POSIX ELOOP error through the error callback and
    // never sends the terminating null group.
    EXPECT_FALSE(failed->ended);
    ASSERT_TRUE(failed->error);
    EXPECT_EQ(failed->error->domain(), kPOSIXErrorDomain);
    EXPECT_EQ(failed->error->code(), ELOOP);
}

TEST_F(PhotoLibraryGroupsTest, ChangeObserversHearChangesOnTheMainThreadUntilRemoved) {
    VideosFolderPhotoLibrary library;
    int first = 0;
    int second = 0;
    bool offMain = false;
    QThread *main = QThread::currentThread();
    // offMain records whether any call arrived off the main thread. The ids returned must be
    // nonzero and distinct.
    const int a = library.addChangeObserver([&] {
        ++first;
        offMain |= QThread::currentThread() != main;
    });
    const int b = library.addChangeObserver([&] { ++second; });
    EXPECT_NE(a, 0);
    EXPECT_NE(a, b);

    // A new file two folders down reaches both observers.
    ASSERT_TRUE(writeFile(videos_ + "/sub/deeper/new.mp4"));
    ASSERT_TRUE(qttest::waitUntil([&] { return first > 0 && second > 0; }));
    EXPECT_FALSE(offMain);

    // Once a is removed, only b hears the next change.
    library.removeChangeObserver(a);
    const int firstBefore = first;
    const int secondBefore = second;
    ASSERT_TRUE(writeFile(videos_ + "/other.mp4"));
    ASSERT_TRUE(qttest::waitUntil([&] { return second > secondBefore; }));
    EXPECT_EQ(first, firstBefore);
    library.removeChangeObserver(b);
    library.removeChangeObserver(b);  // twice: nothing happens
}

class MusicLibraryItemsTest : public ::testing::Test {
protected:
    void SetUp() override {
        music_ = MusicLibrary::folder();
        // The same sandbox check as for the videos folder, since SetUp and TearDown delete this
        // folder too.
        ASSERT_TRUE(music_.startsWith(qttest::sandboxRoot())) << qPrintable(music_);
        QDir(music_).removeRecursively();
    }
    void TearDown() override { QDir(music_).removeRecursively(); }
    QString music_;
};

TEST_F(MusicLibraryItemsTest, EveryItemWithItsKindAndNoPlayHistory) {
    // An absent folder lists no items.
    EXPECT_TRUE(MusicLibrary::allItems().empty());
    struct Row {
        QString path;
        std::uint32_t mediaType;
    };
    // Kind comes from the extension, in any case. Audio extensions give music, video extensions a
    // movie, and an unknown or missing extension 0. Every file still becomes an item, so the count
    // matches the seven rows.
    const Row rows[] = {{"a.mp3", MediaItem::kMediaTypeMusic},
                        {"b.FLAC", MediaItem::kMediaTypeMusic},
                        {"sub/c.m4a", MediaItem::kMediaTypeMusic},
                        {"d.mp4", MediaItem::kMediaTypeMovie},
                        {"e.mkv", MediaItem::kMediaTypeMovie},
                        {"f.txt", 0},
                        {"g", 0}};
    for (const Row &row : rows) {
        ASSERT_TRUE(writeFile(music_ + '/' + row.path));
    }
    const auto items = MusicLibrary::allItems();
    ASSERT_EQ(items.size(), std::size(rows));
    for (const Row &row : rows) {
        SCOPED_TRACE(qPrintable(row.path));
        const auto found = std::find_if(items.begin(), items.end(), [&](const auto &item) {
            return item->path() == music_ + '/' + row.path;
        });
        ASSERT_NE(found, items.end());
        // The persistent ID is libraryItemId of the path relative to the music folder, and
        // itemWithPersistentID finds the same file again.
        EXPECT_EQ((*found)->persistentID(), libraryItemId(row.path));
        EXPECT_EQ((*found)->mediaType(), row.mediaType);
        EXPECT_FALSE((*found)->lastPlayedDate());
        const auto again = MusicLibrary::itemWithPersistentID((*found)->persistentID());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->path(), (*found)->path());
    }
}

TEST_F(MusicLibraryItemsTest, DidChangeIsPostedOnlyWhileGenerating) {
    ASSERT_TRUE(QDir().mkpath(music_ + "/sub"));
    int heard = 0;
    const int token = MusicLibrary::addDidChangeObserver([&] { ++heard; });

    // Not generating: the folder's changes are not looked at.
    ASSERT_TRUE(writeFile(music_ + "/quiet.mp3"));
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(heard, 0);

    // Two begins need two ends.
    MusicLibrary::beginGeneratingLibraryChangeNotifications();
    MusicLibrary::beginGeneratingLibraryChangeNotifications();
    MusicLibrary::endGeneratingLibraryChangeNotifications();
    ASSERT_TRUE(writeFile(music_ + "/sub/loud.mp3"));
    // One end after two begins leaves generation on, so the write in sub is heard.
    ASSERT_TRUE(qttest::waitUntil([&] { return heard > 0; }));
    MusicLibrary::endGeneratingLibraryChangeNotifications();
    MusicLibrary::endGeneratingLibraryChangeNotifications();  // one too many: ignored
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        // DeferredDelete events are sent explicitly, so that whatever the final end released is
        // deleted before the quiet write.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    const int after = heard;
    ASSERT_TRUE(writeFile(music_ + "/quiet-again.mp3"));
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(heard, after);

    MusicLibrary::removeDidChangeObserver(token);
    // Checked at once without running the event loop: with the observer removed, the post reaches
    // no one.
    MusicLibrary::postDidChangeNotification();
    EXPECT_EQ(heard, after);
}

}  // namespace
