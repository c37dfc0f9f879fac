// Which outputs the host writes to: files inside the recordings folder, after following every
// link, and rtmp: or rtmps: addresses; and how addresses appear in its log.

#include "app/host/OutputUrlCheck.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/foundation/UrlRedaction.h"

namespace {

// home/Documents/Pivora (the recordings folder) with a file, a link out of the folder, a link
// to a folder outside, a hard-linked file and a subfolder; "outside" beside it.
class OutputUrlCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        folder_ = root_.filePath(QStringLiteral("home/Documents/Pivora"));
        outside_ = root_.filePath(QStringLiteral("outside"));
        ASSERT_TRUE(QDir().mkpath(folder_));
        ASSERT_TRUE(QDir().mkpath(folder_ + QStringLiteral("/sub")));
        ASSERT_TRUE(QDir().mkpath(outside_));
        write(folder_ + QStringLiteral("/old.mov"));
        write(outside_ + QStringLiteral("/secret"));
        // QFile::link makes a symbolic link, so link.mov is a regular-looking name in the folder
        // that resolves outside it.
        ASSERT_TRUE(QFile::link(outside_ + QStringLiteral("/secret"),
                                folder_ + QStringLiteral("/link.mov")));
        ASSERT_TRUE(QFile::link(outside_, folder_ + QStringLiteral("/away")));
        // alias reaches the folder by another path; a case expects a file named through it to be
        // accepted.
        ASSERT_TRUE(QFile::link(folder_, root_.filePath(QStringLiteral("alias"))));
        write(outside_ + QStringLiteral("/shared"));
        // A hard link gives the outside file a second name inside the folder; a case expects this
        // name to be refused even though it is not a symlink.
        ASSERT_EQ(::link(QFile::encodeName(outside_ + QStringLiteral("/shared")).constData(),
                         QFile::encodeName(folder_ + QStringLiteral("/hard.mov")).constData()),
                  0);
        // A link whose name is not valid UTF-8, leading out of the folder.
        ASSERT_EQ(symlink(QFile::encodeName(outside_ + QStringLiteral("/secret")).constData(),
                          (QFile::encodeName(folder_) + "/\xFF.mov").constData()),
                  0);
    }

    // Qt cannot name the link that is not UTF-8, so the folder's removal would leave it.
    void TearDown() override { unlink((QFile::encodeName(folder_) + "/\xFF.mov").constData()); }

    // Writes one byte; only the file's existence matters to the cases.
    static void write(const QString &path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

    QString url(const QString &path) const { return QStringLiteral("file://") + path; }

    QTemporaryDir root_;
    QString folder_;
    QString outside_;
};

// Accepted cases come first. Refused ones cover existing names, bytes that are not valid UTF-8,
// overlong and surrogate encodings, "..", control bytes, any link or hard link leading out,
// subfolders, other schemes and hosts, non-text values, and an rtmp address with an empty host.
TEST_F(OutputUrlCheckTest, AcceptsOnlyFilesInTheFolderAndRtmpAddresses) {
    struct Case {
        QString what;
        QVariant value;
        bool accepted;
    };
    const Case cases[] = {
        {"a new file in the folder", url(folder_ + "/new.mov"), true},
        {"a name in UTF-8", url(folder_ + "/caf%C3%A9.mov"), true},
        {"the folder reached through a link to it", url(root_.filePath("alias") + "/new.mov"),
         true},
        {"a name with encoded characters", url(folder_ + "/a%20b.mov"), true},
        {"file://localhost", "file://localhost" + folder_ + "/new.mov", true},
        {"rtmp", QStringLiteral("rtmp://live.twitch.tv/app/live_123_abc"), true},
        {"rtmps, any case", QStringLiteral("RTMPS://127.0.0.1:1936/live/key"), true},

        {"an existing recording (same name twice)", url(folder_ + "/old.mov"), false},
        {"a link named with a byte that is not UTF-8", url(folder_ + "/%FF.mov"), false},
        {"a byte that is not UTF-8, nothing there", url(folder_ + "/%FE.mov"), false},
        {"an overlong encoding of \"/\"", url(folder_ + "/a%C0%AFb.mov"), false},
        {"an encoded surrogate", url(folder_ + "/%ED%A0%80.mov"), false},
        {"\"..\" back into the folder", url(folder_ + "/../Pivora/new.mov"), false},
        {"\"..\" encoded", url(folder_ + "/%2E%2E/x.mov"), false},
        {"an encoded line break", url(folder_ + "/bad%0Aname.mov"), false},
        {"a link out of the folder in the file's place", url(folder_ + "/link.mov"), false},
        {"a file below a link to a folder outside", url(folder_ + "/away/new.mov"), false},
        {"a file with another name outside", url(folder_ + "/hard.mov"), false},
        {"a subfolder's file", url(folder_ + "/sub/new.mov"), false},
        {"the folder itself", url(folder_), false},
        {"a folder in the file's place", url(folder_ + "/sub"), false},
        {"a file elsewhere", url(outside_ + "/new.mov"), false},
        {"a system file", QStringLiteral("file:///etc/passwd"), false},
        {"another host's file", "file://server" + folder_ + "/new.mov", false},
        {"a relative file URL", QStringLiteral("file:new.mov"), false},
        {"a NUL in the path", url(folder_ + "/a%00.mov"), false},
        {"a line break", url(folder_ + "/a\n.mov"), false},
        {"http", QStringLiteral("http://example.com/upload"), false},
        {"udp", QStringLiteral("udp://127.0.0.1:1234"), false},
        {"an rtmp address without a host", QStringLiteral("rtmp:///live/key"), false},
        {"a plain path", folder_ + "/new.mov", false},
        {"empty text", QStringLiteral(""), false},
        {"a number", QVariant(qlonglong{1}), false},
        {"nothing", QVariant(), false},
    };
    // SCOPED_TRACE tags each failure with the case's description, since one loop runs every case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what.toStdString());
        const OutputUrlCheck check = checkOutputUrl(c.value, folder_);
        EXPECT_EQ(check.accepted, c.accepted) << check.reason.toStdString();
        // The reason must be empty exactly when the value is accepted, so every refusal explains
        // itself and no acceptance carries a reason.
        EXPECT_EQ(check.reason.isEmpty(), c.accepted);
    }
    // new.mov is named by several accepted cases, yet it does not exist afterwards.
    EXPECT_FALSE(QFile::exists(folder_ + "/new.mov")) << "judging writes nothing";
}

// A URL through alias with "%C3%A9" and "%20" must yield the canonical folder's bytes and the
// decoded name "caf\xC3\xA9 x.mov"; an rtmp address yields no file name.
TEST_F(OutputUrlCheckTest, NamesTheBytesToCreateInTheCanonicalFolder) {
    const OutputUrlCheck check =
        checkOutputUrl(url(root_.filePath("alias") + "/caf%C3%A9%20x.mov"), folder_);
    ASSERT_TRUE(check.accepted) << check.reason.toStdString();
    // canonicalFilePath resolves alias and any link above the temporary root, so the expected
    // folder is the real one.
    EXPECT_EQ(check.folder, QFile::encodeName(QFileInfo(folder_).canonicalFilePath()));
    EXPECT_EQ(check.fileName, QByteArray("caf\xC3\xA9 x.mov"));
    const OutputUrlCheck rtmp = checkOutputUrl(QStringLiteral("rtmp://h/app/key"), folder_);
    ASSERT_TRUE(rtmp.accepted);
    EXPECT_TRUE(rtmp.fileName.isEmpty());
}

TEST_F(OutputUrlCheckTest, AMissingFolderAcceptsNothing) {
    // With the folder gone, even a new file name is refused.
    EXPECT_FALSE(checkOutputUrl(url(folder_ + "/new.mov"), root_.filePath("gone/Pivora")).accepted);
}

// loggableUrl must give the same text as redactedOutputUrl for an rtmp address with a key, a file
// URL with escapes, and text that is not a URL.
TEST(LoggableUrlTest, FollowsTheSharedRule) {
    for (const char *text : {"rtmp://live.twitch.tv/app/live_1234_SECRET/",
                             "file:///home/u/Documents/Pivora/a%20b.mov", "not a url"}) {
        EXPECT_EQ(loggableUrl(QString::fromUtf8(text)).toStdString(), redactedOutputUrl(text));
    }
    // An rtmp address is accepted even with the folder set to /nonexistent, and its loggable form
    // must not contain the key path segment "SECRET".
    const OutputUrlCheck check =
        checkOutputUrl(QStringLiteral("rtmp://h/app/SECRET/"), QStringLiteral("/nonexistent"));
    EXPECT_TRUE(check.accepted);
    EXPECT_FALSE(check.loggable.contains(QLatin1String("SECRET")));
}

}  // namespace
