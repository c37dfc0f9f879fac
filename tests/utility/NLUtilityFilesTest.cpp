/*
 * Tests NLUtility's file helpers on real files in a per-test temporary directory. The helpers
 * covered are reading values from the main bundle's Info.plist, building home-based folder paths
 * as text, making folders on demand, checking or clearing a path before writing, moving files into
 * folders with an optional new name, and removing items. The fixture's read helper returns a
 * marker for a missing file, so absence shows up as an unequal comparison rather than an abort.
 * The bundle test installs a process-wide main bundle and resets it to null before it ends.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/foundation/ErrorKeys.h"
#include "platform/qt/core/Bundle.h"
#include "tests/qt/support/QtTestSupport.h"
#include "utility/NLUtility.h"

namespace {

class NLUtilityFilesTest : public ::testing::Test {
protected:
    // Only joins the name onto the temporary directory; nested names like "a/b/c" are kept as
    // given and nothing is created.
    QString path(const QString &name) const { return dir_.filePath(name); }

    // ASSERT_TRUE in a void helper returns only from the helper, so a failed open is recorded but
    // the calling test goes on.
    static void write(const QString &file, const QByteArray &bytes) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }

    static QByteArray read(const QString &file) {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<missing>");
    }

    // Removed with its contents when the fixture is destroyed, so tests never see each other's
    // files.
    QTemporaryDir dir_;
};

TEST(NLUtilityAppInfo, ReadsTheMainBundle) {
    QTemporaryDir dir;
    {
        // The inner scope closes the file, so the plist is on disk before the Bundle reads the
        // folder.
        QFile info(dir.filePath(QStringLiteral("Info.plist")));
        ASSERT_TRUE(info.open(QIODevice::WriteOnly));
        info.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>tv.taldor.rec</string>
<key>CFBundleVersion</key><string>42</string>
<key>CFBundleShortVersionString</key><string>1.2</string>
</dict></plist>)");
    }
    // setMain replaces the process-wide bundle that NLUtility reads, which is why it is set back
    // to nullptr at the end.
    Bundle::setMain(std::make_shared<const Bundle>(dir.path()));
    EXPECT_EQ(NLUtility::appInfo(QStringLiteral("CFBundleIdentifier")),
              QVariant(QStringLiteral("tv.taldor.rec")));
    EXPECT_EQ(NLUtility::appVersion(), QStringLiteral("42")) << "the build version, not 1.2";
    EXPECT_EQ(NLUtility::appBundleId(), QStringLiteral("tv.taldor.rec"));
    // A missing key and an empty key both give an invalid QVariant, not an empty string.
    EXPECT_FALSE(NLUtility::appInfo(QStringLiteral("Absent")).isValid());
    EXPECT_FALSE(NLUtility::appInfo(QString()).isValid());
    Bundle::setMain(nullptr);
}

TEST(NLUtilityFolders, AreTextMadeFromTheHomeDirectory) {
    // The home directory is the test support's sandbox root plus "/home", so these paths depend on
    // the test environment having redirected it.
    const QString home = qttest::sandboxRoot() + QStringLiteral("/home");
    EXPECT_EQ(NLUtility::homeDir(), home);
    EXPECT_EQ(NLUtility::docDir(), home + QStringLiteral("/Documents"));
    EXPECT_EQ(NLUtility::tmpDir(), home + QStringLiteral("/tmp"));
    EXPECT_EQ(NLUtility::documentsPath(QStringLiteral("Pivora")),
              home + QStringLiteral("/Documents/Pivora"));
    // cachesPath ignores its argument: empty, relative and absolute values all give the same
    // Library/Caches folder.
    for (const QString &argument : {QString(), QStringLiteral("x"), QStringLiteral("/other")}) {
        EXPECT_EQ(NLUtility::cachesPath(argument), home + QStringLiteral("/Library/Caches"));
    }
    // Nothing was made on disk.
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/Library")));
}

TEST_F(NLUtilityFilesTest, GetDirPathCreateIfNeedMakesOnlyWhereNothingIs) {
    const QString nested = path(QStringLiteral("a/b/c"));
    // The whole missing chain a/b/c is made in one call.
    EXPECT_EQ(NLUtility::getDirPathCreateIfNeed(nested), nested);
    EXPECT_TRUE(QFileInfo(nested).isDir());

    write(path(QStringLiteral("file")), "plain");
    // An existing regular file at the path is returned untouched, not replaced by a folder; its
    // content is checked next.
    EXPECT_EQ(NLUtility::getDirPathCreateIfNeed(path(QStringLiteral("file"))),
              path(QStringLiteral("file")));
    EXPECT_EQ(read(path(QStringLiteral("file"))), "plain");

    // A failure to make it is ignored: the path comes back all the same.
    const QString impossible = path(QStringLiteral("file/sub"));
    // "file/sub" can't be made because "file" is a regular file.
    EXPECT_EQ(NLUtility::getDirPathCreateIfNeed(impossible), impossible);
}

TEST_F(NLUtilityFilesTest, WriteTest) {
    // A non-null error is preloaded into the out-parameter, so each check can tell whether it was
    // cleared or replaced.
    const ErrorPtr stale = Error::make("stale", 1);

    ErrorPtr error = stale;
    EXPECT_TRUE(NLUtility::creatableAtFilePath(path(QStringLiteral("new.mov")), false, &error));
    EXPECT_FALSE(error) << "cleared on success";

    write(path(QStringLiteral("old.mov")), "x");
    error = stale;
    // With removal off, an existing file gives false, and the error has domain "NLUtility", code
    // -1041 and only a localized description.
    EXPECT_FALSE(NLUtility::creatableAtFilePath(path(QStringLiteral("old.mov")), false, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "NLUtility");
    EXPECT_EQ(error->code(), -1041);
    EXPECT_EQ(error->userInfo(),
              (Error::UserInfo{{kErrorLocalizedDescriptionKey, "Can't write to this path"}}));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("old.mov"))));

    // With removal on, the same file is deleted and the error left by the previous call is
    // cleared.
    EXPECT_TRUE(NLUtility::creatableAtFilePath(path(QStringLiteral("old.mov")), true, &error));
    EXPECT_FALSE(error);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("old.mov"))));

    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("folder/inner"))));
    write(path(QStringLiteral("folder/inner/f")), "f");
    // Removal also takes a folder with nested contents, and the error argument may be left out.
    EXPECT_TRUE(NLUtility::creatableAtFilePath(path(QStringLiteral("folder")), true));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("folder"))));

    error = stale;
    // An empty path is refused even with removal on.
    EXPECT_FALSE(NLUtility::creatableAtFilePath(QString(), true, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -1041);

    // Without somewhere to put the error, the answer alone.
    EXPECT_TRUE(NLUtility::creatableAtFilePath(path(QStringLiteral("new.mov")), false));
}

TEST_F(NLUtilityFilesTest, MoveIntoAMissingFolderMakesTheFolder) {
    write(path(QStringLiteral("clip.mov")), "clip");
    // The second argument is a destination folder; both missing levels of "new/folder" are created
    // and the file keeps its name.
    ASSERT_TRUE(
        NLUtility::moveItem(path(QStringLiteral("clip.mov")), path(QStringLiteral("new/folder"))));
    EXPECT_EQ(read(path(QStringLiteral("new/folder/clip.mov"))), "clip");
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("clip.mov"))));

    // A third argument renames the file in the same move.
    ASSERT_TRUE(NLUtility::moveItem(path(QStringLiteral("new/folder/clip.mov")),
                                    path(QStringLiteral("x")), QStringLiteral("renamed.mov")));
    EXPECT_EQ(read(path(QStringLiteral("x/renamed.mov"))), "clip");
}

TEST_F(NLUtilityFilesTest, MoveOntoAnExistingFileKeepsBothFiles) {
    write(path(QStringLiteral("a.mov")), "new");
    ASSERT_TRUE(QDir().mkdir(path(QStringLiteral("dest"))));
    write(path(QStringLiteral("dest/a.mov")), "old");
    // Both forms refuse to overwrite: into the folder by name, and onto the full path.
    EXPECT_FALSE(NLUtility::moveItem(path(QStringLiteral("a.mov")), path(QStringLiteral("dest"))));
    EXPECT_FALSE(NLUtility::moveItemAtSrc(path(QStringLiteral("a.mov")),
                                          path(QStringLiteral("dest/a.mov"))));
    EXPECT_EQ(read(path(QStringLiteral("a.mov"))), "new");
    EXPECT_EQ(read(path(QStringLiteral("dest/a.mov"))), "old");
}

TEST_F(NLUtilityFilesTest, MoveRefusesMissingArgumentsAndNamesThatLeaveTheFolder) {
    write(path(QStringLiteral("a.mov")), "a");
    ASSERT_TRUE(QDir().mkdir(path(QStringLiteral("dest"))));
    qttest::LogCapture log;
    EXPECT_FALSE(NLUtility::moveItem(QString(), path(QStringLiteral("dest"))));
    EXPECT_FALSE(NLUtility::moveItem(path(QStringLiteral("a.mov")), QString()));
    // Each is rejected: empty, the dot entries, a name that climbs out of dest, one with a
    // separator, and one with an embedded NUL.
    const QString badNames[] = {
        QStringLiteral(""),
        QStringLiteral("."),
        QStringLiteral(".."),
        QStringLiteral("../escaped.mov"),
        QStringLiteral("sub/a.mov"),
        QString(QStringLiteral("a")) + QChar(u'\0') + QStringLiteral(".mov")};
    for (const QString &name : badNames) {
        EXPECT_FALSE(
            NLUtility::moveItem(path(QStringLiteral("a.mov")), path(QStringLiteral("dest")), name))
            << qPrintable(name);
    }
    EXPECT_EQ(read(path(QStringLiteral("a.mov"))), "a");
    // escaped.mov would land in the temporary root if "../escaped.mov" had been followed.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("escaped.mov"))));
}

TEST_F(NLUtilityFilesTest, MoveAtSrcSplitsTheDestination) {
    write(path(QStringLiteral("a.mov")), "a");
    // moveItemAtSrc takes a full destination path and splits it into the folder "d", which it
    // creates, and the name "b.mov".
    ASSERT_TRUE(
        NLUtility::moveItemAtSrc(path(QStringLiteral("a.mov")), path(QStringLiteral("d/b.mov"))));
    EXPECT_EQ(read(path(QStringLiteral("d/b.mov"))), "a");
}

TEST_F(NLUtilityFilesTest, MoveToDocDirAnswersWhetherTheMoveWasTried) {
    write(path(QStringLiteral("rec.mov")), "rec");
    // The target is the real docDir under the sandbox home, so the file is removed at the end of
    // the test.
    EXPECT_TRUE(NLUtility::moveItemToDocDir(QUrl::fromLocalFile(path(QStringLiteral("rec.mov")))));
    EXPECT_EQ(read(NLUtility::docDir() + QStringLiteral("/rec.mov")), "rec");

    // A local file that doesn't exist still counts as an attempted move.
    EXPECT_TRUE(
        NLUtility::moveItemToDocDir(QUrl::fromLocalFile(path(QStringLiteral("missing.mov")))))
        << "tried, failed, still true";
    // An empty URL and a non-file URL give false without any attempt.
    EXPECT_FALSE(NLUtility::moveItemToDocDir(QUrl()));
    EXPECT_FALSE(NLUtility::moveItemToDocDir(QUrl(QStringLiteral("rtmp://host/app/key"))));
    NLUtility::removeItemAtPath(NLUtility::docDir() + QStringLiteral("/rec.mov"));
}

TEST_F(NLUtilityFilesTest, RemoveTakesFilesAndFoldersAndIgnoresTheMissing) {
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("f/g"))));
    write(path(QStringLiteral("f/g/h")), "h");
    write(path(QStringLiteral("plain")), "p");
    // removeItemAtPath has no result; a missing path and an empty string must simply pass, and
    // only the two real items are checked afterwards.
    NLUtility::removeItemAtPath(path(QStringLiteral("f")));
    NLUtility::removeItemAtPath(path(QStringLiteral("plain")));
    NLUtility::removeItemAtPath(path(QStringLiteral("missing")));
    NLUtility::removeItemAtPath(QString());
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("f"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("plain"))));
}

}  // namespace
