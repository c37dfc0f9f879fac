/*
 * Drives the asset browsers end to end. Each test starts a browse through browseWithUserInfo,
 * waits on the main thread for the complete or failure callback, and checks the listed assets,
 * their order and the thread they arrived on. An Outcome shared by the callbacks records every
 * delivery, so tests can still count change lists after the browser is released. The folder
 * browser runs on real files in temporary folders. The photo and music browsers run on folders
 * under the test sandbox, or on a fake PhotoLibrary installed as the shared instance, which tests
 * reset to null before they end.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>

#include "media/VAssetBrowser.h"
#include "media/VAssetBrowserCameraRoll.h"
#include "media/VAssetBrowseriPodLib.h"
#include "media/VAssetBrowseriTunesSharing.h"
#include "media/VDirectoryWatcher.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/ErrorKeys.h"
#include "platform/qt/core/AppContainer.h"
#include "platform/qt/library/LibraryItemId.h"
#include "platform/qt/library/MusicLibrary.h"
#include "platform/qt/library/PhotoLibrary.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

using AssetList = VAssetBrowser::AssetList;

// Creates the parent folders first, so names like "sub/inner.mp4" work. Succeeds only if the file
// opened and every byte was written.
bool writeFile(const QString &path, const QByteArray &bytes = "media") {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Sets the file's modification time to `seconds` after the epoch.
bool setModified(const QString &path, qint64 seconds) {
    // Access and modification times are both set to whole seconds. With AT_FDCWD a relative path
    // resolves against the working directory, and flags 0 make a symlink's target change, not the
    // link.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// The last path components of the assets' file URLs, sorted.
QStringList fileNames(const AssetList &assets) {
    QStringList names;
    for (const auto &asset : assets) {
        // QUrl::fileName decodes percent escapes, so an id ending in "my%20clip.mkv" yields "my
        // clip.mkv".
        names << QUrl(asset->id()).fileName();
    }
    names.sort();
    return names;
}

// Sorted, so lists compare regardless of the order the browser delivered them. Duplicates are
// kept, so a repeated asset still shows.
QStringList identifiers(const AssetList &assets) {
    QStringList ids;
    for (const auto &asset : assets) {
        ids << asset->id();
    }
    ids.sort();
    return ids;
}

// Everything one browse delivered, and where.
struct Outcome {
    // Number of complete callbacks; a browse should leave exactly one of completes and failures at
    // 1.
    int completes = 0;
    int failures = 0;
    AssetList list;
    ErrorPtr error;
    // Each change callback's list, in arrival order; tests index into it to look only at
    // deliveries after a given step.
    QList<AssetList> changes;
    // Set once any callback runs on a thread other than the application's, and never cleared.
    bool offMainThread = false;
};

// The three blocks handed to browseWithUserInfo. change stays empty unless asked for, so the
// browser then receives no change block.
struct Callbacks {
    VAssetBrowser::ListBlock complete;
    VAssetBrowser::ListBlock change;
    VAssetBrowser::FailureBlock failure;
};

// Each block holds the Outcome by shared pointer, so a delivery that comes after the test's locals
// are gone still writes to live memory. Each compares the running thread with the main thread
// captured here.
Callbacks callbacksFor(const std::shared_ptr<Outcome> &outcome, bool withChange) {
    QThread *main = QCoreApplication::instance()->thread();
    Callbacks callbacks;
    callbacks.complete = [outcome, main](const AssetList &list) {
        outcome->offMainThread |= QThread::currentThread() != main;
        ++outcome->completes;
        outcome->list = list;
    };
    callbacks.failure = [outcome, main](const ErrorPtr &error) {
        outcome->offMainThread |= QThread::currentThread() != main;
        ++outcome->failures;
        outcome->error = error;
    };
    if (withChange) {
        callbacks.change = [outcome, main](const AssetList &list) {
            outcome->offMainThread |= QThread::currentThread() != main;
            outcome->changes << list;
        };
    }
    return callbacks;
}

// Starts a browse of class B and waits for its result.
template <class B>
std::shared_ptr<B> browse(const QVariantMap &options, const std::shared_ptr<Outcome> &outcome,
                          bool withChange = false) {
    const Callbacks c = callbacksFor(outcome, withChange);
    auto browser = B::browseWithUserInfo(options, c.complete, c.change, c.failure);
    // Delivery must be asynchronous: a callback run inside browseWithUserInfo would already show
    // here.
    EXPECT_EQ(outcome->completes + outcome->failures, 0) << "delivered before the call returned";
    // Waits for either result. The browser is returned so tests can inspect it and keep it alive
    // for change callbacks.
    EXPECT_TRUE(qttest::waitUntil([&] { return outcome->completes + outcome->failures > 0; }));
    EXPECT_FALSE(outcome->offMainThread);
    return browser;
}

// One row of a type-mask table: the options' type (none: the key is left out) and the items the
// browse lists, each by what names it (a file name, a relative path).
struct TypeRow {
    // Empty means VAssetTypeKey is left out, and the listed assets are then expected to carry type
    // 255, as with an explicit 255.
    std::optional<int> type;
    QStringList items;
};

// Browses with each row's type and checks the listed identifiers against the rows' items as
// `identifierOf` turns them into identifiers; `check` looks at each asset.
template <class B>
void expectTypeRows(const std::vector<TypeRow> &rows,
                    const std::function<QString(const QString &)> &identifierOf,
                    const std::function<void(const VAsset &)> &check,
                    const QVariantMap &baseOptions = {}) {
    for (const TypeRow &row : rows) {
        // The trace shows -1 for a row without a type.
        SCOPED_TRACE(row.type ? row.type.value() : -1);
        QVariantMap options = baseOptions;
        if (row.type) {
            options.insert(VAssetTypeKey, *row.type);
        }
        auto outcome = std::make_shared<Outcome>();
        browse<B>(options, outcome);
        EXPECT_EQ(outcome->failures, 0);
        QStringList expected;
        for (const QString &item : row.items) {
            expected << identifierOf(item);
        }
        expected.sort();
        EXPECT_EQ(identifiers(outcome->list), expected);
        for (const auto &asset : outcome->list) {
            // Every asset reports the requested mask, or 255 when none was given.
            EXPECT_EQ(asset->assetType(), row.type.value_or(255));
            check(*asset);
        }
    }
}

// Lets the folder events already queued reach their handlers and the main queue run.
void settle() {
    // Several rounds are run, because a handler may post further events that a single pass would
    // leave queued. Deferred deletes are flushed so released objects really go.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Looks only at change lists from index `from` on, so a test can ignore deliveries that came
// before its own step.
bool changeContains(const Outcome &outcome, int from, const QString &name) {
    for (int i = from; i < outcome.changes.size(); ++i) {
        if (fileNames(outcome.changes[i]).contains(name)) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Sorting

std::shared_ptr<VAsset> assetAt(const QString &id, std::optional<qint64> seconds) {
    // A missing time makes an undated asset.
    return VAsset::assetWithId(
        id,
        seconds ? std::optional<QDateTime>(QDateTime::fromSecsSinceEpoch(*seconds)) : std::nullopt,
        VAsset::kTypeAny);
}

TEST(VAssetBrowserSort, NewestFirstUndatedLastAscendingTheReverse) {
    const AssetList items = {assetAt("b", 200), assetAt("none1", std::nullopt), assetAt("c", 300),
                             assetAt("a", 100), assetAt("none2", std::nullopt)};
    // false: newest first (c 300, b 200, a 100), with both undated assets after every dated one.
    const AssetList newest = VAssetBrowser::sortItems(items, false);
    ASSERT_EQ(newest.size(), 5);
    EXPECT_EQ(newest[0]->id(), "c");
    EXPECT_EQ(newest[1]->id(), "b");
    EXPECT_EQ(newest[2]->id(), "a");
    EXPECT_FALSE(newest[3]->createAt());
    EXPECT_FALSE(newest[4]->createAt());

    // true reverses it: the undated first, then oldest to newest.
    const AssetList oldest = VAssetBrowser::sortItems(items, true);
    EXPECT_FALSE(oldest[0]->createAt());
    EXPECT_FALSE(oldest[1]->createAt());
    EXPECT_EQ(oldest[2]->id(), "a");
    EXPECT_EQ(oldest[4]->id(), "c");
    // The input is left as it was.
    EXPECT_EQ(items[0]->id(), "b");
}

// Many equal and missing dates: a comparator that is not a strict weak ordering makes
// std::sort read past the range or leave it unordered.
TEST(VAssetBrowserSort, ManyEqualAndMissingDatesSortCleanly) {
    // A fixed seed keeps the 3000 items the same on every run. Pick 0, about a quarter of them,
    // leaves the date out; the rest share only three dates (1000, 2000, 3000).
    std::mt19937 random(7);
    AssetList items;
    for (int i = 0; i < 3000; ++i) {
        const int pick = int(random() % 4);
        items << assetAt(QString::number(i),
                         pick == 0 ? std::nullopt : std::optional<qint64>(pick * 1000));
    }
    for (const bool ascend : {false, true}) {
        const AssetList sorted = VAssetBrowser::sortItems(items, ascend);
        ASSERT_EQ(sorted.size(), items.size());
        // The same ids as a multiset: the sort dropped and duplicated nothing.
        EXPECT_EQ(identifiers(sorted), identifiers(items));
        const auto key = [](const std::shared_ptr<VAsset> &asset) {
            // -1 stands for undated. Real dates are 1000 to 3000, so ascending order puts the
            // undated first.
            return asset->createAt() ? asset->createAt()->toSecsSinceEpoch() : qint64(-1);
        };
        for (int i = 1; i < sorted.size(); ++i) {
            const qint64 before = key(sorted[i - 1]);
            const qint64 after = key(sorted[i]);
            if (ascend) {
                ASSERT_LE(before, after) << i;
            } else {
                // Undated (-1) last.
                ASSERT_TRUE(after == -1 || (before != -1 && before >= after)) << i;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The base browser and the common flow

TEST(VAssetBrowserBase, FailsWithItsOwnErrorAndFollowsNothing) {
    // The base class lists nothing of its own. It fails with domain "VAssetBrowser", code 3328 and
    // empty user info, and never completes.
    auto outcome = std::make_shared<Outcome>();
    auto browser = browse<VAssetBrowser>({}, outcome, true);
    EXPECT_EQ(outcome->completes, 0);
    ASSERT_EQ(outcome->failures, 1);
    EXPECT_EQ(outcome->error->domain(), "VAssetBrowser");
    EXPECT_EQ(outcome->error->code(), 3328);
    EXPECT_TRUE(outcome->error->userInfo().empty());
    // The change callback was handed over after the failure, and the base let it go.
    EXPECT_FALSE(browser->assetChangeBlk());
    // With no options the type stays kTypeAny.
    EXPECT_EQ(browser->type(), VAsset::kTypeAny);
}

TEST(VAssetBrowserBase, OptionsSetTypeAndPathAndOtherKeysAreIgnored) {
    QTemporaryDir folder;
    auto outcome = std::make_shared<Outcome>();
    // The type and path keys are read, and the unknown "Other" key changes nothing. The key
    // constants equal their own names.
    auto browser = browse<VAssetBrowseriTunesSharing>(
        {{VAssetTypeKey, 2}, {VBrowsePathKey, folder.path()}, {"Other", "x"}}, outcome);
    EXPECT_EQ(browser->type(), 2);
    EXPECT_EQ(browser->browsePath(), folder.path());
    EXPECT_EQ(VAssetTypeKey, "VAssetTypeKey");
    EXPECT_EQ(VBrowsePathKey, "VBrowsePathKey");
}

TEST(VAssetBrowserBase, UnheldBrowserLivesUntilItsResultAndAbsentCallbacksAreSkipped) {
    QTemporaryDir folder;
    ASSERT_TRUE(writeFile(folder.filePath("a.mp4")));
    // Only a weak pointer is held. The browser must keep itself alive while its browse runs and be
    // released after delivering.
    std::weak_ptr<VAssetBrowseriTunesSharing> weak;
    int completes = 0;
    weak = VAssetBrowseriTunesSharing::browseWithUserInfo(
        {{VBrowsePathKey, folder.path()}}, [&](const AssetList &list) { completes += list.size(); },
        nullptr, nullptr);
    // One media file gives one asset, so the sum of list sizes reaches 1.
    ASSERT_TRUE(qttest::waitUntil([&] { return completes == 1; }));
    EXPECT_TRUE(qttest::waitUntil([&] { return weak.expired(); }));

    // No callbacks at all: the browse runs and ends without calling anything.
    weak = VAssetBrowseriTunesSharing::browseWithUserInfo({{VBrowsePathKey, folder.path()}},
                                                          nullptr, nullptr, nullptr);
    EXPECT_TRUE(qttest::waitUntil([&] { return weak.expired(); }));
}

// ---------------------------------------------------------------------------------------------
// The folder browser

class FolderBrowserTest : public ::testing::Test {
protected:
    // Writes eight files under shared/: one with no extension, one with a space, one in a
    // subfolder. It also adds a folder named folder.mp4, so a media extension alone is not enough
    // to be listed.
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        folder_ = root_.filePath("shared");
        for (const char *name : {"clip.mp4", "LOUD.MOV", "song.mp3", "Voice.M4A", "notes.txt",
                                 "noextension", "my clip.mkv", "sub/inner.mp4"}) {
            ASSERT_TRUE(writeFile(in(name)));
        }
        ASSERT_TRUE(QDir().mkpath(in("folder.mp4")));
    }
    // Joins with '/' so names may carry a subfolder, which writeFile then creates.
    QString in(const QString &name) const { return folder_ + '/' + name; }

    QTemporaryDir root_;
    QString folder_;
};

// Identifiers are escaped file URLs ("my clip.mkv"); extensions compare in any case.
TEST_F(FolderBrowserTest, TypeMaskChoosesTheExtensionList) {
    const QStringList all = {"LOUD.MOV", "Voice.M4A", "clip.mp4", "my clip.mkv", "song.mp3"};
    // Mask 1 picks video extensions and 2 audio; 3 and 255 pick both. 0 and 4 share no bit with 3,
    // so they list nothing. notes.txt, noextension, folder.mp4 and sub/inner.mp4 never appear.
    expectTypeRows<VAssetBrowseriTunesSharing>(
        {
            {std::nullopt, all},
            {255, all},
            {3, all},
            {1, {"LOUD.MOV", "clip.mp4", "my clip.mkv"}},
            {2, {"Voice.M4A", "song.mp3"}},
            {0, {}},
            {4, {}},
        },
        [this](const QString &name) {
            return "file://" + QString::fromLatin1(QUrl::toPercentEncoding(in(name), "/"));
        },
        [](const VAsset &asset) { EXPECT_TRUE(asset.createAt()); }, {{VBrowsePathKey, folder_}});
}

TEST_F(FolderBrowserTest, PathNamingAFileOrNothing) {
    struct Row {
        QString path;
        QStringList names;
    };
    // A path naming one media file lists just that file. A non-media file, a missing file or
    // folder, and an empty string list nothing, yet each still completes rather than fails.
    const Row rows[] = {
        {in("clip.mp4"), {"clip.mp4"}},
        {in("notes.txt"), {}},
        {in("missing.mp4"), {}},
        {root_.filePath("missing-folder"), {}},
        {"", {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(qPrintable(row.path));
        auto outcome = std::make_shared<Outcome>();
        browse<VAssetBrowseriTunesSharing>({{VBrowsePathKey, row.path}}, outcome);
        EXPECT_EQ(outcome->completes, 1);
        EXPECT_EQ(fileNames(outcome->list), row.names);
    }
}

TEST_F(FolderBrowserTest, NoPathListsTheHomeDocumentsFolder) {
    const QString documents = AppContainer::homeDirectory() + "/Documents";
    // The home Documents folder must lie inside the test sandbox before anything is written there.
    ASSERT_TRUE(documents.startsWith(qttest::sandboxRoot()));
    ASSERT_TRUE(writeFile(documents + "/home-video.mp4"));
    auto outcome = std::make_shared<Outcome>();
    auto browser = browse<VAssetBrowseriTunesSharing>({}, outcome);
    // With no path the browse falls back to that Documents folder, and browsePath reports it.
    EXPECT_TRUE(fileNames(outcome->list).contains("home-video.mp4"));
    EXPECT_EQ(browser->browsePath(), documents);
    // Removed so other tests listing Documents do not see it.
    QFile::remove(documents + "/home-video.mp4");
}

TEST_F(FolderBrowserTest, NewestFirstByModificationTime) {
    // Times 4000, 3000, 2000, 2000 and 1000 fix the expected newest-first order, with two files
    // tied at 2000.
    ASSERT_TRUE(setModified(in("clip.mp4"), 3000));
    ASSERT_TRUE(setModified(in("song.mp3"), 1000));
    ASSERT_TRUE(setModified(in("LOUD.MOV"), 2000));
    ASSERT_TRUE(setModified(in("Voice.M4A"), 2000));
    ASSERT_TRUE(setModified(in("my clip.mkv"), 4000));
    auto outcome = std::make_shared<Outcome>();
    browse<VAssetBrowseriTunesSharing>({{VBrowsePathKey, folder_}}, outcome);
    ASSERT_EQ(outcome->list.size(), 5);
    QStringList order;
    for (const auto &asset : outcome->list) {
        order << QUrl(asset->id()).fileName();
    }
    EXPECT_EQ(order[0], "my clip.mkv");
    EXPECT_EQ(order[1], "clip.mp4");
    // Equal dates: either order.
    EXPECT_EQ((QStringList{order[2], order[3]}.contains("LOUD.MOV")), true);
    EXPECT_EQ((QStringList{order[2], order[3]}.contains("Voice.M4A")), true);
    EXPECT_EQ(order[4], "song.mp3");
    // createAt carries the file's modification time.
    EXPECT_EQ(outcome->list[0]->createAt()->toSecsSinceEpoch(), 4000);
}

TEST_F(FolderBrowserTest, ManyFilesWithEqualDates) {
    QTemporaryDir many;
    for (int i = 0; i < 300; ++i) {
        const QString path = many.filePath(QString("f%1.mp4").arg(i));
        ASSERT_TRUE(writeFile(path));
        // i % 3 == 0 holds for 100 of the 300 files (0, 3, ..., 297). So 200 files get 7000 and
        // come first, and the boundary falls between indexes 199 and 200.
        ASSERT_TRUE(setModified(path, i % 3 == 0 ? 5000 : 7000));
    }
    auto outcome = std::make_shared<Outcome>();
    browse<VAssetBrowseriTunesSharing>({{VBrowsePathKey, many.path()}}, outcome);
    ASSERT_EQ(outcome->list.size(), 300);
    EXPECT_EQ(outcome->list.first()->createAt()->toSecsSinceEpoch(), 7000);
    EXPECT_EQ(outcome->list.last()->createAt()->toSecsSinceEpoch(), 5000);
    EXPECT_EQ(outcome->list[199]->createAt()->toSecsSinceEpoch(), 7000);
    EXPECT_EQ(outcome->list[200]->createAt()->toSecsSinceEpoch(), 5000);
}

TEST_F(FolderBrowserTest, LinksCountByTheirOwnNameAndFoldersAreNotEntered) {
    // With mask 1 a link counts by its own name: link-to-clip.mov is listed, link-to-clip.txt is
    // not, and text-as.mp4 is listed though it points at text.
    ASSERT_TRUE(QFile::link(in("clip.mp4"), in("link-to-clip.mov")));
    ASSERT_TRUE(QFile::link(in("clip.mp4"), in("link-to-clip.txt")));
    ASSERT_TRUE(QFile::link(in("notes.txt"), in("text-as.mp4")));
    // A dangling link, a link to a folder and a FIFO are all left out despite their .mp4 names.
    ASSERT_TRUE(QFile::link(in("gone.mp4"), in("dangling.mp4")));
    ASSERT_TRUE(QFile::link(in("sub"), in("sublink.mp4")));
    ASSERT_EQ(mkfifo(QFile::encodeName(in("pipe.mp4")).constData(), 0600), 0);
    ASSERT_TRUE(setModified(in("clip.mp4"), 12345));
    auto outcome = std::make_shared<Outcome>();
    browse<VAssetBrowseriTunesSharing>({{VBrowsePathKey, folder_}, {VAssetTypeKey, 1}}, outcome);
    EXPECT_EQ(fileNames(outcome->list), (QStringList{"LOUD.MOV", "clip.mp4", "link-to-clip.mov",
                                                     "my clip.mkv", "text-as.mp4"}));
    for (const auto &asset : outcome->list) {
        if (asset->id().endsWith("link-to-clip.mov")) {
            // The link reports its target's modification time, set through the link-following
            // utimensat.
            EXPECT_EQ(asset->createAt()->toSecsSinceEpoch(), 12345);
        }
    }
}

TEST_F(FolderBrowserTest, RecursiveAddEntersRealSubfoldersOnly) {
    ASSERT_TRUE(QFile::link(in("sub"), in("sublink")));
    VAssetBrowseriTunesSharing browser;
    AssetList flat;
    // With false only the folder's own entries are added.
    browser.addItemToArray(flat, folder_, false);
    EXPECT_FALSE(fileNames(flat).contains("inner.mp4"));
    AssetList deep;
    // With true, sub is entered. inner.mp4 appears once even though sublink points at the same
    // folder, so a link to a folder is not followed.
    browser.addItemToArray(deep, folder_, true);
    EXPECT_EQ(fileNames(deep).count("inner.mp4"), 1);
}

TEST_F(FolderBrowserTest, UnwatchableFolderDeliversItsFirstListAndNoChanges) {
    // A missing folder and a path naming a file each still deliver one complete. The change block
    // is kept but no watcher is made.
    for (const QString &path : {root_.filePath("missing"), in("clip.mp4")}) {
        SCOPED_TRACE(qPrintable(path));
        auto outcome = std::make_shared<Outcome>();
        auto browser = browse<VAssetBrowseriTunesSharing>({{VBrowsePathKey, path}}, outcome, true);
        EXPECT_EQ(outcome->completes, 1);
        EXPECT_TRUE(browser->assetChangeBlk());
        EXPECT_FALSE(browser->watcher());
        // Creates "missing" only now, after the browse, so a watcher that existed would have
        // nothing to report for the first row. It is removed again so the second row starts alike.
        ASSERT_TRUE(writeFile(root_.filePath("missing/new.mp4")));
        settle();
        EXPECT_TRUE(outcome->changes.isEmpty());
        QDir(root_.filePath("missing")).removeRecursively();
    }
}

TEST_F(FolderBrowserTest, FollowsARecordingItsReplacementAndStopsWhenReleased) {
    auto outcome = std::make_shared<Outcome>();
    auto browser = browse<VAssetBrowseriTunesSharing>({{VBrowsePathKey, folder_}}, outcome, true);
    ASSERT_TRUE(browser->watcher());
    ASSERT_TRUE(outcome->changes.isEmpty());

    // A recording written in pieces: its creation brings a list, its closing another.
    QFile recording(in("recording.mp4"));
    ASSERT_TRUE(recording.open(QIODevice::WriteOnly));
    // flush pushes the bytes to the file, so the watcher sees the write while the file stays open.
    ASSERT_TRUE(recording.write("first piece") > 0 && recording.flush());
    ASSERT_TRUE(qttest::waitUntil([&] { return changeContains(*outcome, 0, "recording.mp4"); }));
    // Settled so changes still queued from the creation are counted before the close.
    settle();
    const int beforeClose = int(outcome->changes.size());
    ASSERT_TRUE(recording.write("second piece") > 0 && recording.flush());
    recording.close();
    ASSERT_TRUE(
        qttest::waitUntil([&] { return changeContains(*outcome, beforeClose, "recording.mp4"); }));
    // The five top-level media files from SetUp plus the recording make six assets.
    EXPECT_EQ(outcome->changes.last().size(), 6);

    // Replaced by a new file under the same name.
    settle();
    const int beforeReplace = int(outcome->changes.size());
    // Written outside the watched folder and renamed over the recording, so the folder sees the
    // name replaced in one step.
    ASSERT_TRUE(writeFile(root_.filePath("replacement.mp4")));
    ASSERT_EQ(::rename(QFile::encodeName(root_.filePath("replacement.mp4")).constData(),
                       QFile::encodeName(in("recording.mp4")).constData()),
              0);
    ASSERT_TRUE(qttest::waitUntil(
        [&] { return changeContains(*outcome, beforeReplace, "recording.mp4"); }));
    EXPECT_FALSE(outcome->offMainThread);

    // Released: a second browser on the same folder sees the next change, the first does not.
    std::weak_ptr<VAssetBrowseriTunesSharing> weak = browser;
    // Dropping the only strong reference must release the browser and with it its watcher.
    browser.reset();
    ASSERT_TRUE(qttest::waitUntil([&] { return weak.expired(); }));
    auto second = std::make_shared<Outcome>();
    auto other = browse<VAssetBrowseriTunesSharing>({{VBrowsePathKey, folder_}}, second, true);
    // The first Outcome is still held by the released browser's blocks, so any stray delivery
    // would still raise this count.
    const int changesBefore = int(outcome->changes.size());
    ASSERT_TRUE(writeFile(in("later.mp4")));
    ASSERT_TRUE(qttest::waitUntil([&] { return changeContains(*second, 0, "later.mp4"); }));
    settle();
    EXPECT_EQ(outcome->changes.size(), changesBefore);
}

TEST(VAssetBrowseriTunesSharing, BrowsePathTakesATypeMaskOrAFolder) {
    // browsePath takes a number as the type mask over the documents folder, or a string as a
    // folder browsed with type 255. A null variant lists the documents folder with every type, and
    // int and qint64 masks work alike.
    const QString documents = AppContainer::documentsDirectory();
    ASSERT_TRUE(writeFile(documents + "/typed.mp3"));
    ASSERT_TRUE(writeFile(documents + "/typed.mp4"));
    QTemporaryDir other;
    ASSERT_TRUE(writeFile(other.filePath("elsewhere.mp4")));
    struct Row {
        QVariant object;
        qint64 type;
        QStringList names;
    };
    const Row rows[] = {
        {2, 2, {"typed.mp3"}},
        {qint64(1), 1, {"typed.mp4"}},
        {QVariant(), 255, {"typed.mp3", "typed.mp4"}},
        {other.path(), 255, {"elsewhere.mp4"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(qPrintable(row.object.toString()));
        auto outcome = std::make_shared<Outcome>();
        auto browser = VAssetBrowseriTunesSharing::browsePath(
            row.object,
            [outcome](const AssetList &list) {
                outcome->list = list;
                ++outcome->completes;
            },
            nullptr, nullptr);
        ASSERT_TRUE(qttest::waitUntil([&] { return outcome->completes == 1; }));
        EXPECT_EQ(browser->type(), row.type);
        EXPECT_EQ(fileNames(outcome->list), row.names);
    }
    QFile::remove(documents + "/typed.mp3");
    QFile::remove(documents + "/typed.mp4");
}

// ---------------------------------------------------------------------------------------------
// The photo-library browser

class CameraRollTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The Videos folder the photo library reads is guarded to lie inside the sandbox before
        // files are written. TearDown removes it and clears any shared library a test installed.
        videos_ = VideosFolderPhotoLibrary::folder();
        ASSERT_TRUE(videos_.startsWith(qttest::sandboxRoot())) << qPrintable(videos_);
        for (const char *name :
             {"top.mp4", "photo.jpg", "sound.mp3", "sub/inner.mov", "sub/deeper/deep.mkv"}) {
            ASSERT_TRUE(writeFile(videos_ + '/' + name));
        }
    }
    void TearDown() override {
        QDir(videos_).removeRecursively();
        PhotoLibrary::setShared(nullptr);
    }
    QString videos_;
};

TEST_F(CameraRollTest, VideosAlwaysUndeterminedOnlyWithAudioPhotosNever) {
    expectTypeRows<VAssetBrowserCameraRoll>(
        {
            {std::nullopt, {"sound.mp3", "sub/deeper/deep.mkv", "sub/inner.mov", "top.mp4"}},
            {1, {"sub/deeper/deep.mkv", "sub/inner.mov", "top.mp4"}},
            {2, {"sound.mp3"}},
            {0, {}},
        },
        [](const QString &path) {
            // Identifiers are the library's asset URLs for each relative path, fully encoded.
            return VideosFolderPhotoLibrary::assetURL(path).toString(QUrl::FullyEncoded);
        },
        [](const VAsset &asset) { EXPECT_TRUE(asset.createAt()); });
}

TEST_F(CameraRollTest, FollowsTheLibraryAndStopsWhenReleased) {
    auto outcome = std::make_shared<Outcome>();
    auto browser = browse<VAssetBrowserCameraRoll>({}, outcome, true);
    // Four assets from SetUp, as photo.jpg is not one; the new sub/new.mp4 makes five.
    ASSERT_EQ(outcome->list.size(), 4);
    ASSERT_TRUE(writeFile(videos_ + "/sub/new.mp4"));
    ASSERT_TRUE(qttest::waitUntil(
        [&] { return !outcome->changes.isEmpty() && outcome->changes.last().size() == 5; }));
    EXPECT_FALSE(outcome->offMainThread);

    std::weak_ptr<VAssetBrowserCameraRoll> weak = browser;
    browser.reset();
    ASSERT_TRUE(qttest::waitUntil([&] { return weak.expired(); }));
    settle();
    const auto count = outcome->changes.size();
    ASSERT_TRUE(writeFile(videos_ + "/after.mp4"));
    // A new observer sees the change; the released browser does not.
    bool seen = false;
    // A fresh observer proves the library did notice the later write. An unchanged count then
    // means the released browser stopped listening, not that the event was missed.
    const int token = PhotoLibrary::shared()->addChangeObserver([&] { seen = true; });
    ASSERT_TRUE(writeFile(videos_ + "/after2.mp4"));
    ASSERT_TRUE(qttest::waitUntil([&] { return seen; }));
    PhotoLibrary::shared()->removeChangeObserver(token);
    settle();
    EXPECT_EQ(outcome->changes.size(), count);
}

// A library of given groups, or one that fails or never answers.
class FakePhotoLibrary final : public PhotoLibrary {
public:
    // Answer hands out every group, then a null end marker. FailAfterFirstGroup calls the failure
    // block after the first group. Silent keeps the block and calls it only from answerLate.
    enum class Mode { Answer, FailAfterFirstGroup, Silent };
    Mode mode = Mode::Answer;
    std::vector<std::shared_ptr<PhotoLibraryGroup>> groups;
    ErrorPtr failure = Error::make("FakeLibrary", -3311, {{kErrorLocalizedDescriptionKey, "no"}});
    // Start calls minus stop calls, so it shows whether a browser is still subscribed.
    int observing = 0;

    // Every lookup answers with no asset.
    void assetForURL(const QUrl &, ResultBlock result, FailureBlock) override {
        if (result) {
            result(nullptr);
        }
    }
    void enumerateGroupsWithTypes(uint32_t, GroupBlock block, FailureBlock fail) override {
        if (mode == Mode::Silent) {
            silent_.push_back(std::move(block));
            return;
        }
        // Groups and the failure are copied into the task, so changing mode or groups later does
        // not touch a running enumeration. Answers arrive on the global queue, off the main
        // thread.
        DispatchQueue::global().async([groups = groups,
                                       failAfterFirst = mode == Mode::FailAfterFirstGroup,
                                       failure = failure, block, fail] {
            for (const auto &group : groups) {
                block(group);
                if (failAfterFirst) {
                    fail(failure);
                    return;
                }
            }
            // A null group marks the end of the enumeration.
            block(nullptr);
        });
    }
    void post() { postChangeNotification(); }
    // Answers a silent enumeration late, after the browse gave up.
    void answerLate() {
        for (const auto &block : silent_) {
            for (const auto &group : groups) {
                block(group);
            }
            block(nullptr);
        }
    }

protected:
    void startObservingChanges() override { ++observing; }
    void stopObservingChanges() override { --observing; }

private:
    std::vector<GroupBlock> silent_;
};

// Without withURL only the still URL remains, so the asset lacks a URL of its default
// representation type. A missing time leaves the date unset.
PhotoLibraryAssetInfo fakeAsset(PhotoLibraryAssetInfo::Type type, const QString &url,
                                std::optional<qint64> seconds, bool withURL = true) {
    PhotoLibraryAssetInfo info;
    info.type = type;
    info.defaultRepresentationType = "video/mp4";
    if (withURL) {
        info.URLs.emplace("video/mp4", QUrl(url));
    }
    info.URLs.emplace("image/jpeg", QUrl(url + "-still"));
    if (seconds) {
        info.date = QDateTime::fromSecsSinceEpoch(*seconds);
    }
    return info;
}

// Saved holds a dated video (id=1), an undated video (id=2), a video without its video URL (id=3)
// and a photo (id=4). Album repeats id=1 and adds an unknown-type item (id=5) at 200 seconds. The
// fake becomes the shared library.
std::shared_ptr<FakePhotoLibrary> installFake() {
    auto fake = std::make_shared<FakePhotoLibrary>();
    using T = PhotoLibraryAssetInfo::Type;
    const auto shared = fakeAsset(T::Video, "assets-library://asset/asset.mp4?id=1", 100);
    fake->groups.push_back(std::make_shared<PhotoLibraryGroup>(
        "Saved", PhotoLibrary::kGroupSavedPhotos,
        std::vector<PhotoLibraryAssetInfo>{
            shared, fakeAsset(T::Video, "assets-library://asset/asset.mp4?id=2", std::nullopt),
            fakeAsset(T::Video, "assets-library://asset/asset.mp4?id=3", 50, false),
            fakeAsset(T::Photo, "assets-library://asset/asset.jpg?id=4", 300)}));
    fake->groups.push_back(std::make_shared<PhotoLibraryGroup>(
        "Album", PhotoLibrary::kGroupAlbum,
        std::vector<PhotoLibraryAssetInfo>{
            shared, fakeAsset(T::Unknown, "assets-library://asset/asset.mp3?id=5", 200)}));
    PhotoLibrary::setShared(fake);
    return fake;
}

TEST(VAssetBrowserCameraRoll, GroupByGroupSkippingAssetsWithoutTheirURL) {
    auto fake = installFake();
    auto outcome = std::make_shared<Outcome>();
    browse<VAssetBrowserCameraRoll>({}, outcome);
    PhotoLibrary::setShared(nullptr);
    QStringList order;
    for (const auto &asset : outcome->list) {
        order << asset->id();
    }
    // Newest first, the one in two groups twice, the undated last.
    EXPECT_EQ(order, (QStringList{"assets-library://asset/asset.mp3?id=5",
                                  "assets-library://asset/asset.mp4?id=1",
                                  "assets-library://asset/asset.mp4?id=1",
                                  "assets-library://asset/asset.mp4?id=2"}));
}

TEST(VAssetBrowserCameraRoll, LibraryFailureReachesTheFailureCallbackAndChangesStillFollow) {
    auto fake = installFake();
    fake->mode = FakePhotoLibrary::Mode::FailAfterFirstGroup;
    auto outcome = std::make_shared<Outcome>();
    auto browser = browse<VAssetBrowserCameraRoll>({}, outcome, true);
    EXPECT_EQ(outcome->completes, 0);
    ASSERT_EQ(outcome->failures, 1);
    // The very error object the fake made reaches the failure callback.
    EXPECT_EQ(outcome->error, fake->failure);
    // Installed even after the failure.
    EXPECT_TRUE(browser->assetChangeBlk());
    // The browser subscribed exactly once despite failing.
    EXPECT_EQ(fake->observing, 1);

    fake->mode = FakePhotoLibrary::Mode::Answer;
    // In Answer mode the posted change enumerates again and yields the four listable assets.
    fake->post();
    ASSERT_TRUE(qttest::waitUntil([&] { return outcome->changes.size() == 1; }));
    EXPECT_EQ(outcome->changes[0].size(), 4);

    browser.reset();
    // Releasing the browser ends its observation at once, with no waiting.
    EXPECT_EQ(fake->observing, 0);
    PhotoLibrary::setShared(nullptr);
}

TEST(VAssetBrowserCameraRoll, ALibraryThatNeverEndsTimesOut) {
    auto fake = installFake();
    fake->mode = FakePhotoLibrary::Mode::Silent;
    const auto saved = VAssetBrowserCameraRoll::enumerationTimeout();
    // Shortened to 200 ms so the test does not wait out the normal timeout; the saved value is
    // restored right after.
    VAssetBrowserCameraRoll::setEnumerationTimeout(std::chrono::milliseconds(200));
    auto outcome = std::make_shared<Outcome>();
    browse<VAssetBrowserCameraRoll>({}, outcome);
    VAssetBrowserCameraRoll::setEnumerationTimeout(saved);
    ASSERT_EQ(outcome->failures, 1);
    // A timed-out enumeration fails in the POSIX domain with ETIMEDOUT.
    EXPECT_EQ(outcome->error->domain(), kPOSIXErrorDomain);
    EXPECT_EQ(outcome->error->code(), ETIMEDOUT);
    // The library's late answer goes nowhere.
    fake->answerLate();
    settle();
    EXPECT_EQ(outcome->completes, 0);
    PhotoLibrary::setShared(nullptr);
}

// ---------------------------------------------------------------------------------------------
// The music-library browser

class MusicBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        music_ = MusicLibrary::folder();
        ASSERT_TRUE(music_.startsWith(qttest::sandboxRoot())) << qPrintable(music_);
        // d.txt is not listed; c.mp4 is listed as video and the rest as audio, including the one
        // in sub/.
        for (const char *name : {"a.mp3", "b.flac", "c.mp4", "d.txt", "sub/e.m4a"}) {
            ASSERT_TRUE(writeFile(music_ + '/' + name));
        }
    }
    void TearDown() override { QDir(music_).removeRecursively(); }
    QString music_;
};

TEST_F(MusicBrowserTest, ItemsByMediaTypeWithPersistentIds) {
    expectTypeRows<VAssetBrowseriPodLib>(
        {
            {std::nullopt, {"a.mp3", "b.flac", "c.mp4", "sub/e.m4a"}},
            {2, {"a.mp3", "b.flac", "sub/e.m4a"}},
            {1, {"c.mp4"}},
            {0, {}},
        },
        [](const QString &path) { return QString::number(libraryItemId(path)); },
        [](const VAsset &asset) {
            EXPECT_FALSE(asset.createAt());  // no play history
            // The id parses back to a number that finds the item in the library.
            EXPECT_TRUE(MusicLibrary::itemWithPersistentID(asset.id().toLongLong()));
        });
}

TEST_F(MusicBrowserTest, FollowsTheLibraryAndEndsWhenReleased) {
    auto outcome = std::make_shared<Outcome>();
    auto browser = browse<VAssetBrowseriPodLib>({}, outcome, true);
    ASSERT_EQ(outcome->list.size(), 4);
    // new.ogg in a subfolder counts as a fifth item.
    ASSERT_TRUE(writeFile(music_ + "/sub/new.ogg"));
    ASSERT_TRUE(qttest::waitUntil(
        [&] { return !outcome->changes.isEmpty() && outcome->changes.last().size() == 5; }));
    // Any sender may post the notification.
    const auto count = outcome->changes.size();
    MusicLibrary::postDidChangeNotification();
    ASSERT_TRUE(qttest::waitUntil([&] { return outcome->changes.size() > count; }));
    EXPECT_FALSE(outcome->offMainThread);

    browser.reset();
    // After release and a settle, a posted notification must bring no further change list.
    settle();
    const auto after = outcome->changes.size();
    MusicLibrary::postDidChangeNotification();
    settle();
    EXPECT_EQ(outcome->changes.size(), after);
}

}  // namespace
