/*
 * Tests a preferences store kept in a property-list file. Registered values sit under persistent
 * ones and are never written, while persistent values of each property-list type survive
 * reopening. The file is expected to have mode 0600, stores and threads sharing one file must keep
 * each other's changes, and invalid keys or values must be refused. An unreadable file is moved
 * aside, and a failed write stays visible and is written by synchronize. Each test uses a path in
 * a fresh temporary folder whose "prefs" subfolder does not exist yet.
 */
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/qt/core/PropertyList.h"
#include "platform/qt/core/UserDefaults.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    // The "prefs" folder is not created here; the failed-write test relies on its name.
    QString file() const { return dir_.filePath(QStringLiteral("prefs/tv.taldor.rec.plist")); }
    QTemporaryDir dir_;
};

// objectForKey gives the persistent value when there is one and the registered value otherwise.
TEST_F(UserDefaultsTest, PersistentDomainSitsOverTheRegistrationDomain) {
    UserDefaults defaults(file());
    defaults.registerDefaults({{QStringLiteral("ST_VERSION"), QStringLiteral("1.0")},
                               {QStringLiteral("ST_FLOAT_CAM"), true}});
    EXPECT_EQ(defaults.objectForKey(QStringLiteral("ST_VERSION")), QVariant(QStringLiteral("1.0")));

    ASSERT_TRUE(defaults.setObject(QStringLiteral("2.0"), QStringLiteral("ST_VERSION")));
    EXPECT_EQ(defaults.objectForKey(QStringLiteral("ST_VERSION")), QVariant(QStringLiteral("2.0")));
    EXPECT_EQ(defaults.dictionaryRepresentation().value(QStringLiteral("ST_VERSION")),
              QVariant(QStringLiteral("2.0")));

    // Removing the persistent value uncovers the registered one.
    defaults.removeObjectForKey(QStringLiteral("ST_VERSION"));
    EXPECT_EQ(defaults.objectForKey(QStringLiteral("ST_VERSION")), QVariant(QStringLiteral("1.0")));
    EXPECT_FALSE(defaults.persistentDomain().contains(QStringLiteral("ST_VERSION")));
}

TEST_F(UserDefaultsTest, ValuesSurviveARestartButRegisteredOnesDoNot) {
    // One value of each stored type: text, 64-bit integer, double, bool, UTC date, bytes
    // containing a zero byte, list and map.
    const QVariantMap values{
        {QStringLiteral("text"), QStringLiteral("stream key")},
        {QStringLiteral("number"), qlonglong(3)},
        {QStringLiteral("real"), 0.25},
        {QStringLiteral("flag"), true},
        {QStringLiteral("date"), QDateTime(QDate(2024, 12, 31), QTime(8, 0), QTimeZone::utc())},
        {QStringLiteral("data"), QByteArray("\x00\x01", 2)},
        {QStringLiteral("list"), QVariantList{QStringLiteral("a"), qlonglong(1)}},
        {QStringLiteral("dict"), QVariantMap{{QStringLiteral("k"), false}}},
    };
    {
        // The scope destroys the first store before the file is reopened, so only what reached the
        // file is read back.
        UserDefaults defaults(file());
        defaults.registerDefaults({{QStringLiteral("registered"), true}});
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            ASSERT_TRUE(defaults.setObject(it.value(), it.key())) << qPrintable(it.key());
        }
    }
    UserDefaults restarted(file());
    EXPECT_EQ(restarted.persistentDomain(), values);
    EXPECT_FALSE(restarted.objectForKey(QStringLiteral("registered")).isValid());
}

TEST_F(UserDefaultsTest, TheFileIsPrivateAndAPropertyList) {
    UserDefaults defaults(file());
    ASSERT_TRUE(defaults.setObject(QStringLiteral("secret"), QStringLiteral("TwitchStreamKey")));
    QFile stored(file());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(PropertyList::read(stored.readAll()),
              QVariant(QVariantMap{{QStringLiteral("TwitchStreamKey"), QStringLiteral("secret")}}));
    // stat gives the mode bits; masking with 0777 drops the file-type bits before comparing with
    // 0600.
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(file()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Interleaved writes from two stores must merge with the file: second removes "a" after first
// wrote "c", and both, plus a fresh store, see only "b" and "c".
TEST_F(UserDefaultsTest, TwoStoresOnOneFileKeepEachOthersChanges) {
    // Two processes are two stores over the same file.
    UserDefaults first(file());
    UserDefaults second(file());
    ASSERT_TRUE(first.setObject(QStringLiteral("one"), QStringLiteral("a")));
    ASSERT_TRUE(second.setObject(QStringLiteral("two"), QStringLiteral("b")));
    ASSERT_TRUE(first.setObject(QStringLiteral("three"), QStringLiteral("c")));
    second.removeObjectForKey(QStringLiteral("a"));

    const QVariantMap expected{{QStringLiteral("b"), QStringLiteral("two")},
                               {QStringLiteral("c"), QStringLiteral("three")}};
    EXPECT_EQ(first.persistentDomain(), expected);
    EXPECT_EQ(second.persistentDomain(), expected);
    EXPECT_EQ(UserDefaults(file()).persistentDomain(), expected);
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
    std::vector<std::thread> writers;
    // Four threads, each with its own store, write 25 distinct keys, so 4 × 25 = 100 keys must
    // survive.
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([this, w] {
            UserDefaults mine(file());
            for (int i = 0; i < 25; ++i) {
                mine.setObject(i, QStringLiteral("w%1-%2").arg(w).arg(i));
            }
        });
    }
    for (std::thread &writer : writers) {
        writer.join();
    }
    EXPECT_EQ(UserDefaults(file()).persistentDomain().size(), 100);
}

TEST_F(UserDefaultsTest, RefusedValuesChangeNothing) {
    UserDefaults defaults(file());
    ASSERT_TRUE(defaults.setObject(QStringLiteral("kept"), QStringLiteral("k")));
    qttest::LogCapture log;
    // Refused are a QPoint value, an empty key and a key containing a NUL character; each returns
    // false and leaves "k" as it was.
    EXPECT_FALSE(defaults.setObject(QVariant::fromValue(QPoint(1, 2)), QStringLiteral("k")));
    EXPECT_FALSE(defaults.setObject(QStringLiteral("x"), QString()));
    EXPECT_FALSE(
        defaults.setObject(QStringLiteral("x"), QString(QStringLiteral("a")) + QChar(u'\0')));
    EXPECT_EQ(defaults.persistentDomain(),
              (QVariantMap{{QStringLiteral("k"), QStringLiteral("kept")}}));
}

TEST_F(UserDefaultsTest, AnUnreadableFileIsKeptAsideNotOverwritten) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file()).path()));
    {
        QFile broken(file());
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("not a property list");
    }
    qttest::LogCapture log;
    // The unreadable file reads as empty; the first successful write keeps the old bytes in a
    // ".broken" file beside it and writes a readable file in its place.
    UserDefaults defaults(file());
    EXPECT_FALSE(defaults.objectForKey(QStringLiteral("k")).isValid());
    ASSERT_TRUE(defaults.setObject(true, QStringLiteral("k")));
    QFile aside(file() + QStringLiteral(".broken"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), "not a property list");
    EXPECT_EQ(UserDefaults(file()).objectForKey(QStringLiteral("k")), QVariant(true));
}

TEST_F(UserDefaultsTest, AChangeThatCannotBeWrittenStaysVisibleAndIsWrittenLater) {
    // A plain file where the folder should be makes the write fail.
    const QString blocker = dir_.filePath(QStringLiteral("prefs"));
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    qttest::LogCapture log;
    UserDefaults defaults(file());
    // setObject returns false, yet the value still shows in memory.
    EXPECT_FALSE(defaults.setObject(QStringLiteral("v"), QStringLiteral("k")));
    EXPECT_EQ(defaults.objectForKey(QStringLiteral("k")), QVariant(QStringLiteral("v")));

    ASSERT_TRUE(QFile::remove(blocker));
    // Once the blocker is gone, synchronize writes the pending value and a fresh store reads it
    // back.
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(UserDefaults(file()).objectForKey(QStringLiteral("k")),
              QVariant(QStringLiteral("v")));
}

TEST(StandardUserDefaults, LivesInTheSandboxedConfigFolderAndCanBeReplaced) {
    // The standard path must lie under the sandbox root and end with the app's folder and file
    // name.
    const QString path = UserDefaults::standardPath();
    EXPECT_TRUE(path.startsWith(qttest::sandboxRoot())) << qPrintable(path);
    EXPECT_TRUE(path.endsWith(QStringLiteral("/pivora/tv.taldor.rec.plist"))) << qPrintable(path);

    QTemporaryDir dir;
    auto replacement = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("d.plist")));
    UserDefaults::setStandard(replacement);
    EXPECT_EQ(UserDefaults::standard(), replacement);
    // Passing nullptr restores a default store at the standard path instead of the replacement.
    UserDefaults::setStandard(nullptr);
    EXPECT_NE(UserDefaults::standard(), replacement);
    EXPECT_EQ(UserDefaults::standard()->path(), path);
}

}  // namespace
