/*
 * Tests FileManager's move, remove, existence, directory and backup-exclusion calls inside a fresh
 * temporary folder for each test. The fixture's write asserts that the whole buffer was written.
 * read returns a marker instead of failing when a file is missing, so a vanished file shows up as
 * a plain mismatch. Failures are checked through ErrorPtr out-parameters, whose code carries the
 * errno value, such as EEXIST, ENOENT or ENOTDIR. All three move calls refuse an existing
 * destination and leave the source intact when they fail.
 */
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/foundation/ErrorKeys.h"
#include "platform/qt/core/FileManager.h"

namespace {

class FileManagerTest : public ::testing::Test {
protected:
    QString path(const QString &name) const { return dir_.filePath(name); }

    // ASSERT in a void helper returns only from the helper, so the calling test goes on after a
    // failed write.
    static void write(const QString &file, const QByteArray &bytes) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(bytes), bytes.size());
    }

    static QByteArray read(const QString &file) {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<missing>");
    }

    // QTemporaryDir removes the folder and all its contents when the fixture is destroyed.
    QTemporaryDir dir_;
};

TEST_F(FileManagerTest, MoveOntoAnExistingItemKeepsBoth) {
    write(path("a"), "source");
    write(path("b"), "target");
    ASSERT_TRUE(QDir().mkdir(path("folder")));

    // A file and a folder at the target both count as existing; the error is in the POSIX domain
    // with EEXIST.
    for (const QString &target : {path("b"), path("folder")}) {
        ErrorPtr error;
        EXPECT_FALSE(FileManager::moveItem(path("a"), target, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), kPOSIXErrorDomain);
        EXPECT_EQ(error->code(), EEXIST);
    }
    EXPECT_EQ(read(path("a")), "source");
    EXPECT_EQ(read(path("b")), "target");

    // A folder onto an empty folder is no exception either.
    ASSERT_TRUE(QDir().mkdir(path("empty")));
    // rename(2) may replace an empty folder, but moveItem refuses here and leaves the source
    // folder in place.
    EXPECT_FALSE(FileManager::moveItem(path("folder"), path("empty")));
    EXPECT_TRUE(QFileInfo(path("folder")).isDir());
}

TEST_F(FileManagerTest, MovesFilesAndFoldersWithinOneFileSystem) {
    write(path("a"), "data");
    ASSERT_TRUE(FileManager::moveItem(path("a"), path("c")));
    EXPECT_FALSE(QFileInfo::exists(path("a")));
    EXPECT_EQ(read(path("c")), "data");

    ASSERT_TRUE(QDir().mkpath(path("tree/inner")));
    write(path("tree/inner/x"), "x");
    ASSERT_TRUE(FileManager::moveItem(path("tree"), path("moved")));
    EXPECT_EQ(read(path("moved/inner/x")), "x");

    ErrorPtr error;
    // A missing source reports ENOENT.
    EXPECT_FALSE(FileManager::moveItem(path("missing"), path("d"), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ENOENT);
}

TEST_F(FileManagerTest, LinkingMoveNeverReplacesEither) {
    write(path("a"), "source");
    write(path("b"), "target");
    ErrorPtr error;
    // Moving by linking reports EEXIST when the target exists and touches neither file.
    EXPECT_FALSE(FileManager::moveItemByLinking(path("a"), path("b"), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), EEXIST);
    EXPECT_EQ(read(path("a")), "source");
    EXPECT_EQ(read(path("b")), "target");

    ASSERT_TRUE(FileManager::moveItemByLinking(path("a"), path("c")));
    EXPECT_FALSE(QFileInfo::exists(path("a")));
    EXPECT_EQ(read(path("c")), "source");

    ASSERT_TRUE(QDir().mkpath(path("tree/inner")));
    ASSERT_TRUE(QDir().mkdir(path("existing")));
    // A folder onto an existing folder fails and leaves the source tree whole; moving to a new
    // name then succeeds and removes the old name.
    EXPECT_FALSE(FileManager::moveItemByLinking(path("tree"), path("existing")));
    EXPECT_TRUE(QFileInfo(path("tree/inner")).isDir());
    ASSERT_TRUE(FileManager::moveItemByLinking(path("tree"), path("moved")));
    EXPECT_TRUE(QFileInfo(path("moved/inner")).isDir());
    EXPECT_FALSE(QFileInfo::exists(path("tree")));
}

TEST_F(FileManagerTest, CopyingMoveCarriesDataModeAndTimesAndRemovesTheSource) {
    // 307200 bytes of the pattern i*7 truncated to char, so a copy that drops or reorders bytes is
    // caught.
    QByteArray big(300 * 1024, '\0');
    for (int i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 7);
    }
    ASSERT_TRUE(QDir().mkpath(path("src/sub")));
    write(path("src/file.bin"), big);
    write(path("src/sub/small"), "small");
    ASSERT_EQ(chmod(QFile::encodeName(path("src/file.bin")).constData(), 0640), 0);
    // A relative link. After the move, its target must resolve to dst/file.bin, which shows it was
    // carried as a link rather than replaced by a copy of the file.
    ASSERT_EQ(symlink("file.bin", QFile::encodeName(path("src/link")).constData()), 0);
    struct stat before {};
    ASSERT_EQ(stat(QFile::encodeName(path("src/file.bin")).constData(), &before), 0);

    ASSERT_TRUE(FileManager::moveItemByCopying(path("src"), path("dst")));
    EXPECT_FALSE(QFileInfo::exists(path("src")));
    EXPECT_EQ(read(path("dst/file.bin")), big);
    EXPECT_EQ(read(path("dst/sub/small")), "small");
    EXPECT_EQ(QFileInfo(path("dst/link")).symLinkTarget(), path("dst/file.bin"));
    struct stat after {};
    ASSERT_EQ(stat(QFile::encodeName(path("dst/file.bin")).constData(), &after), 0);
    // The 07777 mask includes the setuid, setgid and sticky bits, so exactly 0640 must survive.
    // The modification time must match to the nanosecond.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(FileManagerTest, CopyingMoveRefusesAnExistingDestinationAndLeavesTheSource) {
    write(path("a"), "source");
    write(path("b"), "target");
    ErrorPtr error;
    // Moving by copying refuses an existing file with EEXIST and leaves both contents unchanged.
    EXPECT_FALSE(FileManager::moveItemByCopying(path("a"), path("b"), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), EEXIST);
    EXPECT_EQ(read(path("a")), "source");
    EXPECT_EQ(read(path("b")), "target");
}

TEST_F(FileManagerTest, MovesAcrossFileSystems) {
    // /dev/shm is a tmpfs apart from the disk on common systems; the move succeeds either way.
    QTemporaryDir other(QStringLiteral("/dev/shm/pivora-fm-XXXXXX"));
    ASSERT_TRUE(other.isValid());
    write(path("a"), "across");
    const QString target = other.filePath(QStringLiteral("a"));
    ASSERT_TRUE(FileManager::moveItem(path("a"), target));
    EXPECT_FALSE(QFileInfo::exists(path("a")));
    EXPECT_EQ(read(target), "across");

    write(path("b"), "stays");
    write(other.filePath(QStringLiteral("b")), "there");
    // Across file systems, an existing target is still refused and both files are kept.
    EXPECT_FALSE(FileManager::moveItem(path("b"), other.filePath(QStringLiteral("b"))));
    EXPECT_EQ(read(path("b")), "stays");
    EXPECT_EQ(read(other.filePath(QStringLiteral("b"))), "there");
}

// Links inside the tree and at the top level are removed as links. The file in the outside folder
// they point to must survive.
TEST_F(FileManagerTest, RemoveTakesFoldersWholeButNeverFollowsLinks) {
    QTemporaryDir outside;
    write(outside.filePath(QStringLiteral("keep")), "keep");
    ASSERT_TRUE(QDir().mkpath(path("tree/a/b")));
    write(path("tree/a/b/f"), "f");
    ASSERT_EQ(symlink(QFile::encodeName(outside.path()).constData(),
                      QFile::encodeName(path("tree/a/out")).constData()),
              0);
    ASSERT_EQ(symlink(QFile::encodeName(outside.path()).constData(),
                      QFile::encodeName(path("top-link")).constData()),
              0);

    EXPECT_TRUE(FileManager::removeItem(path("tree")));
    EXPECT_FALSE(FileManager::itemExists(path("tree")));
    EXPECT_TRUE(FileManager::removeItem(path("top-link")));
    EXPECT_FALSE(FileManager::itemExists(path("top-link")));
    EXPECT_EQ(read(outside.filePath(QStringLiteral("keep"))), "keep");

    ErrorPtr error;
    // Removing something already gone reports ENOENT.
    EXPECT_FALSE(FileManager::removeItem(path("tree"), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ENOENT);
}

// itemExists does not follow links: a link to nothing still exists, while an empty path does not.
TEST_F(FileManagerTest, ADanglingLinkIsAnItem) {
    ASSERT_EQ(symlink("nowhere", QFile::encodeName(path("dangling")).constData()), 0);
    EXPECT_TRUE(FileManager::itemExists(path("dangling")));
    EXPECT_FALSE(FileManager::itemExists(path("nothing")));
    EXPECT_FALSE(FileManager::itemExists(QString()));
}

TEST_F(FileManagerTest, CreateDirectoryWithAndWithoutIntermediates) {
    // Without intermediates, a missing parent fails. With them, the whole chain is made, and
    // repeating the call on an existing folder still succeeds.
    EXPECT_FALSE(FileManager::createDirectory(path("x/y"), false));
    EXPECT_TRUE(FileManager::createDirectory(path("x/y/z"), true));
    EXPECT_TRUE(FileManager::isDirectory(path("x/y/z")));
    EXPECT_TRUE(FileManager::createDirectory(path("x/y/z"), true));
    write(path("file"), "f");
    ErrorPtr error;
    // A regular file in the middle of the path reports ENOTDIR.
    EXPECT_FALSE(FileManager::createDirectory(path("file/sub"), true, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ENOTDIR);
}

TEST_F(FileManagerTest, ExclusionFromBackupIsAnAttributeOfAnExistingFile) {
    // A missing file cannot be marked.
    EXPECT_FALSE(FileManager::setExcludedFromBackup(path("missing")));
    write(path("f"), "f");
    ErrorPtr error;
    const bool marked = FileManager::setExcludedFromBackup(path("f"), &error);
    char value[16] = {};
    // Reads the attribute directly; length is negative when the attribute is absent or cannot be
    // read.
    const ssize_t length = getxattr(QFile::encodeName(path("f")).constData(),
                                    "user.xdg.robots.backup", value, sizeof value);
    // When marking succeeded, the attribute holds the text false.
    if (marked) {
        EXPECT_EQ(QByteArray(value, static_cast<int>(length)), "false");
    } else {
        // A file system without user attributes: the failure is reported, not hidden.
        ASSERT_TRUE(error);
        EXPECT_LT(length, 0);
    }
}

}  // namespace
