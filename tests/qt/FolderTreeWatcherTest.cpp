/*
 * Tests for FolderTreeWatcher over temporary directories. Each test builds a tree, starts a
 * watcher on its root and counts emissions of the changed signal with a QSignalSpy while files and
 * folders are written, renamed or linked. When a signal is expected, the test waits through
 * qttest::waitUntil. When the test checks that no signal arrives, it runs settle and then compares
 * counts. inotifyCount reads the process's open descriptors so a test can check that watchers give
 * back their inotify instances.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/qt/library/FolderTreeWatcher.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

// Counts the process's open inotify instances by resolving each entry of /proc/self/fd and
// comparing the link text with the kernel's anonymous inode name, so it only works on Linux.
// readlink adds no terminator, so the text is built from the returned length n. A failed or empty
// read (n <= 0) adds nothing.
int inotifyCount() {
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        // A link target longer than 256 bytes comes back cut short and then never equals the short
        // inotify name.
        char target[256];
        const ssize_t n =
            ::readlink(QFile::encodeName(fds.filePath(name)).constData(), target, sizeof target);
        count += n > 0 && QByteArray(target, int(n)) == "anon_inode:inotify";
    }
    return count;
}

bool writeFile(const QString &path) {
    QFile file(path);
    // Succeeds only when the file opens for writing and exactly one byte is written.
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

// inotify queues an event before the call that caused it returns: a few turns of the event
// loop deliver every event of the changes made so far.
void settle() {
    // A fixed number of turns, rather than waiting on a condition, lets a test check that a count
    // has stayed the same.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

TEST(FolderTreeWatcher, AMissingRootIsNotWatchedAndLeavesNothingOpen) {
    QTemporaryDir root;
    // Taken before either watcher exists. Both scoped watchers must give back what they opened,
    // including the one whose root was missing.
    const int before = inotifyCount();
    {
        FolderTreeWatcher watcher(root.filePath("missing"));
        EXPECT_FALSE(watcher.isWatching());
    }
    {
        FolderTreeWatcher watcher(root.path());
        EXPECT_TRUE(watcher.isWatching());
    }
    EXPECT_EQ(inotifyCount(), before);
}

TEST(FolderTreeWatcher, ReportsChangesAtAnyDepthIncludingNewFolders) {
    QTemporaryDir root;
    ASSERT_TRUE(QDir().mkpath(root.filePath("a/b")));
    FolderTreeWatcher watcher(root.path());
    QSignalSpy changed(&watcher, &FolderTreeWatcher::changed);

    ASSERT_TRUE(writeFile(root.filePath("top.mp4")));
    // Each write is waited for on its own, so the count rises by exactly one per write. A file two
    // folders down in a/b counts the same as one at the top.
    ASSERT_TRUE(qttest::waitUntil([&] { return changed.count() == 1; }));

    ASSERT_TRUE(writeFile(root.filePath("a/b/deep.mp4")));
    ASSERT_TRUE(qttest::waitUntil([&] { return changed.count() == 2; }));

    // A folder made while watching is watched once its creation has been read.
    ASSERT_TRUE(QDir().mkpath(root.filePath("later")));
    ASSERT_TRUE(qttest::waitUntil([&] { return changed.count() == 3; }));
    // The write into later comes only after its creation signal was seen, so the folder's watch is
    // in place and this write is the fourth signal.
    ASSERT_TRUE(writeFile(root.filePath("later/new.mp4")));
    ASSERT_TRUE(qttest::waitUntil([&] { return changed.count() == 4; }));
}

TEST(FolderTreeWatcher, FoldersMovedOutAndLinkedFoldersAreNotReported) {
    QTemporaryDir root;
    QTemporaryDir outside;
    ASSERT_TRUE(QDir().mkpath(root.filePath("moving")));
    // linked is a symbolic link inside the tree that points at a directory outside it. A write
    // through it must not be reported.
    ASSERT_TRUE(QFile::link(outside.path(), root.filePath("linked")));
    FolderTreeWatcher watcher(root.path());
    QSignalSpy changed(&watcher, &FolderTreeWatcher::changed);

    ASSERT_TRUE(writeFile(outside.filePath("through-link.mp4")));
    settle();
    // A count of zero after settling shows the write reached through the link went unreported.
    EXPECT_EQ(changed.count(), 0);

    // Moving a watched folder out of the tree is itself one change. After settling, the moved
    // folder must no longer be watched, so a write into it leaves the count at afterMove.
    ASSERT_TRUE(QDir().rename(root.filePath("moving"), outside.filePath("moved")));
    ASSERT_TRUE(qttest::waitUntil([&] { return changed.count() == 1; }));
    settle();
    const int afterMove = changed.count();
    ASSERT_TRUE(writeFile(outside.filePath("moved/after.mp4")));
    settle();
    EXPECT_EQ(changed.count(), afterMove);
}

TEST(FolderTreeWatcher, AFolderRenamedWithinTheTreeStaysWatched) {
    QTemporaryDir root;
    ASSERT_TRUE(QDir().mkpath(root.filePath("old")));
    ASSERT_TRUE(QDir().mkpath(root.filePath("other")));
    FolderTreeWatcher watcher(root.path());
    QSignalSpy changed(&watcher, &FolderTreeWatcher::changed);

    struct Move {
        const char *from;
        const char *to;
    };
    // Within its parent, and into another folder of the tree.
    for (const Move &move : {Move{"old", "new"}, Move{"new", "other/deeper"}}) {
        SCOPED_TRACE(move.to);
        // Each rename must be seen before the write. settle and clear then drop any further
        // signals the rename produced, so the next wait counts only the write into the folder
        // under its new path.
        ASSERT_TRUE(QDir().rename(root.filePath(move.from), root.filePath(move.to)));
        ASSERT_TRUE(qttest::waitUntil([&] { return changed.count() > 0; }));
        settle();
        changed.clear();
        ASSERT_TRUE(writeFile(root.filePath(QString::fromLatin1(move.to) + "/after.mp4")));
        EXPECT_TRUE(qttest::waitUntil([&] { return changed.count() > 0; }));
        settle();
        changed.clear();
    }
}

// The root path is itself a link to disk. Unlike links found below the root, this one is followed,
// so writes in disk and in disk/sub are each reported once.
TEST(FolderTreeWatcher, ARootThatIsALinkIsWatched) {
    QTemporaryDir place;
    ASSERT_TRUE(QDir().mkpath(place.filePath("disk/sub")));
    ASSERT_TRUE(QFile::link(place.filePath("disk"), place.filePath("Videos")));
    FolderTreeWatcher watcher(place.filePath("Videos"));
    ASSERT_TRUE(watcher.isWatching());
    QSignalSpy changed(&watcher, &FolderTreeWatcher::changed);

    ASSERT_TRUE(writeFile(place.filePath("disk/top.mp4")));
    EXPECT_TRUE(qttest::waitUntil([&] { return changed.count() == 1; }));
    ASSERT_TRUE(writeFile(place.filePath("disk/sub/deep.mp4")));
    EXPECT_TRUE(qttest::waitUntil([&] { return changed.count() == 2; }));
}

}  // namespace
