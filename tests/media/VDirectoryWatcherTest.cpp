/*
 * Tests VDirectoryWatcher against real folders in a temporary directory, checking both how often
 * the callback runs and what the process holds open. Each test builds a Fixture with a watched
 * folder and a sibling outside it, starts a watch, changes the filesystem, then either waits with
 * qttest::waitUntil for a call or runs settle() and checks that none came. inotifyCount and
 * holdsFolder read /proc/self/fd before and after, to show that a watcher holds one inotify
 * instance and no descriptor on the watched folder, and that it closes everything on refusal,
 * invalidate or destruction.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>
#include <functional>
#include <thread>

#include "media/VDirectoryWatcher.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

// What this process's descriptors point at: folders by path, inotify as "anon_inode:inotify".
QStringList openFdTargets() {
    QStringList targets;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // QDir::System is included so that links whose targets are not regular files, such as the
    // inotify anon inode, are listed as well.
    for (const QString &name : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        char link[4096];
        const QByteArray path = QFile::encodeName(fds.filePath(name));
        // readlink writes no terminating NUL, so n is used as the length; an error or an empty
        // result skips the entry.
        const ssize_t n = ::readlink(path.constData(), link, sizeof link);
        if (n > 0) {
            targets << QFile::decodeName(QByteArray(link, int(n)));
        }
    }
    return targets;
}

int inotifyCount() {
    return int(openFdTargets().count(QStringLiteral("anon_inode:inotify")));
}

bool holdsFolder(const QString &path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // /proc shows paths with symlinks resolved, so the canonical form is compared; a path that
    // does not exist has no canonical form and is compared as given.
    return openFdTargets().contains(canonical.isEmpty() ? path : canonical);
}

// Lets every event already queued by the kernel reach its handler, and deletes what was left
// for later. inotify queues an event before the system call that caused it returns, so no wait
// is needed for a change made before this call.
void settle() {
    // Several rounds drain events posted while handling earlier ones. Sending DeferredDelete
    // explicitly runs deleteLater requests, which processEvents outside a running loop leaves
    // pending.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

bool writeFile(const QString &path, const QByteArray &bytes = QByteArrayLiteral("data")) {
    QFile file(path);
    // True only if the file opened and every byte was written; WriteOnly truncates an existing
    // file.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// outside sits in the same temporary root, so renames between the two folders are moves within one
// filesystem. watch() captures this, so a Fixture must outlive its watcher; each test declares it
// first for that reason.
struct Fixture {
    QTemporaryDir root;
    QString watched;
    QString outside;
    int calls = 0;

    Fixture() {
        watched = root.filePath(QStringLiteral("watched"));
        outside = root.filePath(QStringLiteral("outside"));
        QDir().mkpath(watched);
        QDir().mkpath(outside);
    }
    QString in(const QString &name) const { return watched + QLatin1Char('/') + name; }
    QString out(const QString &name) const { return outside + QLatin1Char('/') + name; }
    std::shared_ptr<VDirectoryWatcher> watch() {
        return VDirectoryWatcher::watchDir(watched, [this] { ++calls; });
    }
};

TEST(VDirectoryWatcher, RefusesWhatCannotBeWatchedAndLeavesNothingOpen) {
    Fixture f;
    ASSERT_TRUE(writeFile(f.in(QStringLiteral("plain.mov"))));
    const int inotifyBefore = inotifyCount();
    struct Case {
        const char *what;
        QString path;
        bool withBlock;
    };
    const Case table[] = {
        {"empty path", QString(), true},
        {"no callback", f.watched, false},
        {"missing folder", f.in(QStringLiteral("missing")), true},
        {"a file, not a folder", f.in(QStringLiteral("plain.mov")), true},
    };
    for (const Case &c : table) {
        // A default-constructed ChangeBlock is empty, which is the "no callback" case.
        VDirectoryWatcher::ChangeBlock block;
        if (c.withBlock) {
            block = [] {};
        }
        EXPECT_EQ(VDirectoryWatcher::watchDir(c.path, block), nullptr) << c.what;
        EXPECT_EQ(inotifyCount(), inotifyBefore) << c.what;
        EXPECT_FALSE(holdsFolder(c.path)) << c.what;
    }

    // A thread without an event loop could never receive an event.
    std::shared_ptr<VDirectoryWatcher> fromPlainThread;
    // The plain std::thread runs no Qt event loop. join() makes sure the result is set before it
    // is checked.
    std::thread([&] { fromPlainThread = VDirectoryWatcher::watchDir(f.watched, [] {}); }).join();
    EXPECT_EQ(fromPlainThread, nullptr);
    EXPECT_EQ(inotifyCount(), inotifyBefore);
}

TEST(VDirectoryWatcher, ReportsEntryChangesOfTheFolder) {
    struct Case {
        const char *what;
        std::function<void(Fixture &)> before;  // made before the watch starts
        std::function<void(Fixture &)> change;
    };
    const Case table[] = {
        {"file created", nullptr, [](Fixture &f) { writeFile(f.in(QStringLiteral("new.mp4"))); }},
        {"file deleted", [](Fixture &f) { writeFile(f.in(QStringLiteral("old.mp4"))); },
         [](Fixture &f) { QFile::remove(f.in(QStringLiteral("old.mp4"))); }},
        {"file replaced by a rename over it",
         [](Fixture &f) {
             // The rename over rec.mov replaces it while the number of entries stays the same, and
             // it must still be reported.
             writeFile(f.in(QStringLiteral("rec.mov")), "first");
             writeFile(f.in(QStringLiteral(".rec.tmp")), "second");
         },
         [](Fixture &f) {
             ::rename(QFile::encodeName(f.in(QStringLiteral(".rec.tmp"))).constData(),
                      QFile::encodeName(f.in(QStringLiteral("rec.mov"))).constData());
         }},
        {"file moved in", [](Fixture &f) { writeFile(f.out(QStringLiteral("in.mov"))); },
         [](Fixture &f) {
             QFile::rename(f.out(QStringLiteral("in.mov")), f.in(QStringLiteral("in.mov")));
         }},
        {"file moved out", [](Fixture &f) { writeFile(f.in(QStringLiteral("away.mov"))); },
         [](Fixture &f) {
             QFile::rename(f.in(QStringLiteral("away.mov")), f.out(QStringLiteral("away.mov")));
         }},
        {"file renamed inside", [](Fixture &f) { writeFile(f.in(QStringLiteral("a.mov"))); },
         [](Fixture &f) {
             QFile::rename(f.in(QStringLiteral("a.mov")), f.in(QStringLiteral("b.mov")));
         }},
        {"subfolder made", nullptr,
         [](Fixture &f) { QDir(f.watched).mkdir(QStringLiteral("sub")); }},
    };
    // Each case gets a fresh Fixture, so entries made by `before` exist before the watch starts.
    // The check for zero calls after settle() shows that starting a watch does not report content
    // that is already there.
    for (const Case &c : table) {
        Fixture f;
        if (c.before) {
            c.before(f);
        }
        auto watcher = f.watch();
        ASSERT_NE(watcher, nullptr) << c.what;
        settle();
        EXPECT_EQ(f.calls, 0) << c.what;
        c.change(f);
        EXPECT_TRUE(qttest::waitUntil([&] { return f.calls > 0; })) << c.what;
    }
}

// Opening the file creates its entry, which is reported. Writing and flushing are not. Closing
// after the write is. onOwnerThread stays true only if every call ran on the application's main
// thread.
TEST(VDirectoryWatcher, ReportsARecordingWhenItsFileIsClosedOnTheOwnersThread) {
    Fixture f;
    bool onOwnerThread = true;
    auto watcher = VDirectoryWatcher::watchDir(f.watched, [&] {
        ++f.calls;
        onOwnerThread = onOwnerThread && QThread::currentThread() == qApp->thread();
    });
    ASSERT_NE(watcher, nullptr);

    QFile recording(f.in(QStringLiteral("recording.mov")));
    ASSERT_TRUE(recording.open(QIODevice::WriteOnly));
    ASSERT_TRUE(qttest::waitUntil([&] { return f.calls > 0; }));  // its creation

    f.calls = 0;
    recording.write(QByteArray(64 * 1024, 'x'));
    recording.flush();
    settle();
    EXPECT_EQ(f.calls, 0) << "writing into a file is not an entry change";
    recording.close();
    EXPECT_TRUE(qttest::waitUntil([&] { return f.calls > 0; })) << "closing after writing is";
    EXPECT_TRUE(onOwnerThread);
}

// sub exists before the watch starts, so its creation is never seen; changes inside it must give
// no call, since only the folder itself is watched.
TEST(VDirectoryWatcher, ChangesInSubfoldersAreNotReported) {
    Fixture f;
    const QString sub = f.in(QStringLiteral("sub"));
    QDir().mkpath(sub);
    auto watcher = f.watch();
    ASSERT_NE(watcher, nullptr);

    writeFile(sub + QStringLiteral("/inner.mov"));
    QFile::remove(sub + QStringLiteral("/inner.mov"));
    settle();
    EXPECT_EQ(f.calls, 0);
}

// Twenty creations queued before the loop runs must give exactly one call, not one per event.
TEST(VDirectoryWatcher, ABurstBeforeTheLoopTurnsIsOneCall) {
    Fixture f;
    auto watcher = f.watch();
    ASSERT_NE(watcher, nullptr);
    for (int i = 0; i < 20; ++i) {
        writeFile(f.in(QStringLiteral("burst-%1.mov").arg(i)));
    }
    settle();
    EXPECT_EQ(f.calls, 1);
}

// The object is used directly rather than through watchDir. dirFD, kq and dirKQRef read -1, -1 and
// null before a start and after each invalidate, and three rounds show it can start again.
TEST(VDirectoryWatcher, InvalidateStopsReportingAndTheWatcherStartsAgain) {
    Fixture f;
    const int inotifyBefore = inotifyCount();
    VDirectoryWatcher watcher;
    watcher.setChangeBlk([&] { ++f.calls; });
    EXPECT_EQ(watcher.dirFD(), -1);
    EXPECT_EQ(watcher.kq(), -1);
    EXPECT_EQ(watcher.dirKQRef(), nullptr);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(watcher.doStartMonitoringDirectory(f.watched));
        EXPECT_NE(watcher.dirKQRef(), nullptr);
        // A second start while one is active fails, and the count shows no second inotify instance
        // was opened.
        EXPECT_FALSE(watcher.doStartMonitoringDirectory(f.outside)) << "already watching";
        EXPECT_EQ(inotifyCount(), inotifyBefore + 1);
        EXPECT_FALSE(holdsFolder(f.watched)) << "a held folder would outlive its deletion";

        f.calls = 0;
        writeFile(f.in(QStringLiteral("round-%1.mov").arg(round)));
        ASSERT_TRUE(qttest::waitUntil([&] { return f.calls > 0; }));

        // A change made but not yet delivered is dropped by invalidate.
        f.calls = 0;
        QFile::remove(f.in(QStringLiteral("round-%1.mov").arg(round)));
        // The removal's event is already queued by the kernel, but invalidate runs before the loop
        // turns, so it must never reach the callback.
        watcher.invalidate();
        settle();
        EXPECT_EQ(f.calls, 0);
        EXPECT_EQ(watcher.dirFD(), -1);
        EXPECT_EQ(watcher.kq(), -1);
        EXPECT_EQ(watcher.dirKQRef(), nullptr);
        EXPECT_EQ(inotifyCount(), inotifyBefore);
        EXPECT_FALSE(holdsFolder(f.watched));
    }
    watcher.invalidate();  // a second invalidate closes nothing twice
}

TEST(VDirectoryWatcher, DestroyedWatcherClosesItsDescriptorsAndCallsNothing) {
    Fixture f;
    const int inotifyBefore = inotifyCount();
    auto watcher = f.watch();
    ASSERT_NE(watcher, nullptr);
    writeFile(f.in(QStringLiteral("pending.mov")));
    // Dropping the only reference while a creation event is queued must close the descriptors and
    // leave that event undelivered.
    watcher.reset();
    settle();
    EXPECT_EQ(f.calls, 0);
    EXPECT_EQ(inotifyCount(), inotifyBefore);
    EXPECT_FALSE(holdsFolder(f.watched));
}

TEST(VDirectoryWatcher, MayBeDestroyedFromItsOwnCallback) {
    Fixture f;
    const int inotifyBefore = inotifyCount();
    std::shared_ptr<VDirectoryWatcher> watcher;
    // The callback resets the last shared_ptr, so the watcher is destroyed while its own callback
    // runs.
    watcher = VDirectoryWatcher::watchDir(f.watched, [&] {
        ++f.calls;
        watcher.reset();
    });
    ASSERT_NE(watcher, nullptr);

    writeFile(f.in(QStringLiteral("one.mov")));
    ASSERT_TRUE(qttest::waitUntil([&] { return f.calls > 0; }));
    // No weak reference here: it would keep the watcher's memory and hide a use after free.
    EXPECT_EQ(watcher, nullptr);
    // After the self-destruction, a further change must call nothing, so calls stays at 1.
    writeFile(f.in(QStringLiteral("two.mov")));
    settle();
    EXPECT_EQ(f.calls, 1);
    EXPECT_EQ(inotifyCount(), inotifyBefore);
    EXPECT_FALSE(holdsFolder(f.watched));
}

TEST(VDirectoryWatcher, WatchedFolderRemovedReportsAndReleasesWithoutSpinning) {
    // With rec.mov present, its deletion during removeRecursively is an entry change and gives one
    // call. The empty folder's own removal gives none.
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty folder" : "folder with a recording");
        Fixture f;
        if (!empty) {
            writeFile(f.in(QStringLiteral("rec.mov")));
        }
        const int inotifyBefore = inotifyCount();
        auto watcher = f.watch();
        ASSERT_NE(watcher, nullptr);

        ASSERT_TRUE(QDir(f.watched).removeRecursively());
        // The watcher closes its descriptors on its own when the folder goes, without being
        // destroyed, and dirFD() turning -1 shows it.
        ASSERT_TRUE(qttest::waitUntil([&] { return watcher->dirFD() == -1; }));
        EXPECT_EQ(f.calls, empty ? 0 : 1);
        EXPECT_EQ(watcher->kq(), -1);
        settle();
        EXPECT_EQ(inotifyCount(), inotifyBefore);

        // The folder made anew under the same name is another folder: this watcher is done.
        QDir().mkpath(f.watched);
        writeFile(f.in(QStringLiteral("later.mov")));
        settle();
        EXPECT_EQ(f.calls, empty ? 0 : 1);
    }
}

// The watch follows the folder itself, not its path: renaming the folder changes only its parent,
// and entries made at the new location are still reported.
TEST(VDirectoryWatcher, WatchedFolderMovedAwayIsStillTheOneWatched) {
    Fixture f;
    auto watcher = f.watch();
    ASSERT_NE(watcher, nullptr);
    const QString moved = f.out(QStringLiteral("moved"));
    ASSERT_TRUE(QDir().rename(f.watched, moved));
    settle();
    EXPECT_EQ(f.calls, 0) << "the folder's own name lives in its parent";

    writeFile(moved + QStringLiteral("/after-move.mov"));
    EXPECT_TRUE(qttest::waitUntil([&] { return f.calls > 0; }));
    // A settle after the first report must bring no more calls, so one change is reported once and
    // not repeated.
    const int calls = f.calls;
    settle();
    EXPECT_EQ(f.calls, calls);
}

}  // namespace
