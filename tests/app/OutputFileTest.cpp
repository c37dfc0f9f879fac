// The host's own creation of an output file: once, relative to the folder, through no link,
// over nothing; and its removal only while the name still names the file it created.

#include "app/host/OutputFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Fixture with a temporary root that holds the folder files are created in, plus a file beside it,
// outside, written as "untouched" so tests can show no link or refused call wrote through to it.
class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        // Paths are kept as encoded bytes because OutputFile::create and the POSIX calls below
        // take byte paths; decodeName turns them back for Qt.
        folder_ = QFile::encodeName(root_.filePath(QStringLiteral("Pivora")));
        outside_ = QFile::encodeName(root_.filePath(QStringLiteral("outside")));
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(folder_)));
        write(outside_, "untouched");
    }

    static void write(const QByteArray &path, const QByteArray &text) {
        QFile file(QFile::decodeName(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    static QByteArray read(const QByteArray &path) {
        QFile file(QFile::decodeName(path));
        // An unopenable file reads as "(unreadable)", so a missing file never compares equal to
        // any expected text.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    }
    // Joins with '/' and checks nothing, so names such as "sub/x.mov" or ".." reach create exactly
    // as written.
    QByteArray in(const char *name) const { return folder_ + '/' + name; }

    QTemporaryDir root_;
    QByteArray folder_;
    QByteArray outside_;
};

// The descriptor handed out is a duplicate. The test writes through it, closes it, and then
// destroys the OutputFile; reading "abc" back shows that neither step removed the file.
TEST_F(OutputFileTest, CreatesANewFileAndHandsOutItsDescriptor) {
    QString why;
    std::unique_ptr<OutputFile> file = OutputFile::create(folder_, "new.mov", &why);
    ASSERT_TRUE(file) << why.toStdString();
    const int fd = file->duplicateDescriptor();
    ASSERT_GE(fd, 0);
    // The duplicate must carry FD_CLOEXEC, so a child started by exec does not inherit it.
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(::write(fd, "abc", 3), 3);
    close(fd);
    file.reset();
    EXPECT_EQ(read(in("new.mov")), QByteArray("abc")) << "closing leaves the file";
}

TEST_F(OutputFileTest, CreatesNothingWhereSomethingStands) {
    write(in("old.mov"), "an earlier recording");
    ASSERT_EQ(symlink(outside_.constData(), in("link.mov").constData()), 0);
    // A dangling link: following it would create outside-missing, and the check after the loop
    // shows nothing was created.
    ASSERT_EQ(symlink((outside_ + "-missing").constData(), in("dangling.mov").constData()), 0);
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(in("sub"))));
    struct Case {
        const char *name;
        const char *why;
    };
    // An existing file, a link to one, a dangling link and a directory are each refused as "never
    // overwritten". A name with a slash, "..", or an empty name is refused as "not a file name".
    const Case cases[] = {
        {"old.mov", "never overwritten"},
        {"link.mov", "never overwritten"},
        {"dangling.mov", "never overwritten"},
        {"sub", "never overwritten"},
        {"sub/x.mov", "not a file name"},
        {"..", "not a file name"},
        {"", "not a file name"},
    };
    for (const Case &c : cases) {
        QString why;
        EXPECT_FALSE(OutputFile::create(folder_, c.name, &why)) << c.name;
        EXPECT_TRUE(why.contains(QLatin1String(c.why))) << c.name << ": " << why.toStdString();
    }
    EXPECT_EQ(read(in("old.mov")), QByteArray("an earlier recording"));
    EXPECT_EQ(read(outside_), QByteArray("untouched"));
    EXPECT_FALSE(QFile::exists(QFile::decodeName(outside_ + "-missing")));
    QString why;
    // A folder that does not exist is refused with a reason that names the recordings folder.
    EXPECT_FALSE(OutputFile::create(folder_ + "-missing", "new.mov", &why));
    EXPECT_TRUE(why.contains(QLatin1String("recordings folder"))) << why.toStdString();
}

TEST_F(OutputFileTest, RemovesOnlyTheFileItCreated) {
    QString why;
    {
        std::unique_ptr<OutputFile> file = OutputFile::create(folder_, "a.mov", &why);
        ASSERT_TRUE(file);
        // The first removal succeeds. The second returns false, because the name no longer names
        // the created file.
        EXPECT_TRUE(file->removeIfUnchanged());
        EXPECT_FALSE(QFile::exists(QFile::decodeName(in("a.mov"))));
        EXPECT_FALSE(file->removeIfUnchanged()) << "removed once";
    }
    // Replaced by another file, and by a link to one outside: both stay.
    for (const bool byLink : {false, true}) {
        std::unique_ptr<OutputFile> file = OutputFile::create(folder_, "b.mov", &why);
        ASSERT_TRUE(file);
        // Either a link to the outside file or a renamed-in regular file takes the created file's
        // name, while the OutputFile still exists.
        if (byLink) {
            ASSERT_EQ(unlink(in("b.mov").constData()), 0);
            ASSERT_EQ(symlink(outside_.constData(), in("b.mov").constData()), 0);
        } else {
            write(in("other"), "someone else's");
            ASSERT_EQ(rename(in("other").constData(), in("b.mov").constData()), 0);
        }
        EXPECT_FALSE(file->removeIfUnchanged()) << (byLink ? "link" : "file");
        struct stat info {};
        // lstat does not follow the link, so it shows that the replacement itself still stands and
        // whether it is a link.
        EXPECT_EQ(lstat(in("b.mov").constData(), &info), 0);
        EXPECT_EQ(S_ISLNK(info.st_mode), byLink);
        // Removed so that the next iteration's create of b.mov is not refused as "never
        // overwritten".
        ASSERT_EQ(unlink(in("b.mov").constData()), 0);
    }
    // The outside file's text survives, so the refused removal neither followed the link nor wrote
    // through it.
    EXPECT_EQ(read(outside_), QByteArray("untouched"));
}

}  // namespace
