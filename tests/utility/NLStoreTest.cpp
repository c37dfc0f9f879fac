/*
 * Checks NLStore, a key-value store that the tests expect to read and write through whatever
 * UserDefaults is installed as the standard one, with one key treated apart. Each test gets a
 * fresh UserDefaults backed by a plist in a temporary folder, so writes land in a file that goes
 * away with the fixture. Results are checked three ways: on that shared object, on a second
 * UserDefaults reopened from the same path, and in the raw file bytes.
 */
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/qt/core/UserDefaults.h"
#include "utility/NLStore.h"

namespace {

class NLStoreTest : public ::testing::Test {
protected:
    // Installing the object in the constructor means every test body sees it as the standard
    // defaults. The destructor sets the standard back to null, so later suites don't inherit a
    // file in a folder that is about to be deleted.
    NLStoreTest() { UserDefaults::setStandard(defaults_); }
    ~NLStoreTest() override { UserDefaults::setStandard(nullptr); }

    // Declared before defaults_ on purpose: members initialise in declaration order, so the folder
    // must exist before the defaults' file path is built from it.
    QTemporaryDir dir_;
    std::shared_ptr<UserDefaults> defaults_ =
        std::make_shared<UserDefaults>(dir_.filePath(QStringLiteral("defaults.plist")));
};

TEST_F(NLStoreTest, StoringNothingRemovesTheKey) {
    NLStore::setObject(QStringLiteral("abc"), QStringLiteral("TwitchStreamKey"));
    EXPECT_EQ(NLStore::objectForKey(QStringLiteral("TwitchStreamKey")),
              QVariant(QStringLiteral("abc")));
    // An invalid QVariant works as a delete. The key must be gone from the in-memory dictionary
    // and also from a reader freshly opened on the file, not merely set to an empty value.
    NLStore::setObject(QVariant(), QStringLiteral("TwitchStreamKey"));
    EXPECT_FALSE(NLStore::objectForKey(QStringLiteral("TwitchStreamKey")).isValid());
    EXPECT_FALSE(defaults_->dictionaryRepresentation().contains(QStringLiteral("TwitchStreamKey")));
    EXPECT_FALSE(UserDefaults(defaults_->path())
                     .persistentDomain()
                     .contains(QStringLiteral("TwitchStreamKey")));
}

TEST_F(NLStoreTest, ANewValueReplacesTheOld) {
    NLStore::setObject(QStringLiteral("one"), QStringLiteral("k"));
    // The value changes type from string to qlonglong, and the stored QVariant must carry the new
    // type.
    NLStore::setObject(qlonglong(2), QStringLiteral("k"));
    EXPECT_EQ(NLStore::objectForKey(QStringLiteral("k")), QVariant(qlonglong(2)));
}

TEST_F(NLStoreTest, ANullKeyDoesNothing) {
    // A null QString key is ignored: nothing is written, and a lookup returns an invalid variant.
    NLStore::setObject(QStringLiteral("x"), QString());
    EXPECT_TRUE(defaults_->persistentDomain().isEmpty());
    EXPECT_FALSE(NLStore::objectForKey(QString()).isValid());
    // An empty key is still a key.
    NLStore::setObject(QStringLiteral("e"), QStringLiteral(""));
    EXPECT_EQ(NLStore::objectForKey(QStringLiteral("")), QVariant(QStringLiteral("e")));
}

TEST_F(NLStoreTest, SharesTheStandardDefaultsWithoutPrefixOrDomain) {
    // NLStore adds no prefix or domain. A key written through either side reads back unchanged on
    // the other, and registered defaults show through NLStore as well.
    NLStore::setObject(QStringLiteral("via store"), QStringLiteral("a"));
    EXPECT_EQ(defaults_->objectForKey(QStringLiteral("a")), QVariant(QStringLiteral("via store")));
    defaults_->setObject(QStringLiteral("direct"), QStringLiteral("b"));
    EXPECT_EQ(NLStore::objectForKey(QStringLiteral("b")), QVariant(QStringLiteral("direct")));
    defaults_->registerDefaults({{QStringLiteral("c"), true}});
    EXPECT_EQ(NLStore::objectForKey(QStringLiteral("c")), QVariant(true));
}

TEST_F(NLStoreTest, ValuesSurviveARestart) {
    NLStore::setObject(QStringLiteral("key"), QStringLiteral("TwitchStreamKey"));
    // A new object on the same path stands in for a restart, so the value has to come from the
    // file.
    UserDefaults::setStandard(std::make_shared<UserDefaults>(defaults_->path()));
    EXPECT_EQ(NLStore::objectForKey(QStringLiteral("TwitchStreamKey")),
              QVariant(QStringLiteral("key")));
}

// The stream key is a secret: it never reaches the user-defaults file, and a copy that an
// earlier version left there moves into the secret store.
TEST_F(NLStoreTest, TheStreamKeyStaysOutOfTheDefaultsFile) {
    const QString key = QLatin1String(NLStore::kTwitchStreamKey);
    NLStore::setObject(QStringLiteral("live_123_secret"), key);
    EXPECT_EQ(NLStore::objectForKey(key), QVariant(QStringLiteral("live_123_secret")));
    EXPECT_FALSE(defaults_->persistentDomain().contains(key));
    QFile file(defaults_->path());
    // The file may not exist yet, in which case there is nothing to search. Searching the raw
    // bytes catches the value however the plist encodes it.
    if (file.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(file.readAll().contains("live_123_secret"));
    }
    NLStore::setObject(QVariant(), key);
    EXPECT_FALSE(NLStore::objectForKey(key).isValid());

    // Writing straight into the defaults imitates a leftover plain copy. The first read returns
    // it, the reopen shows it is gone from the file, and the second read must still find it.
    defaults_->setObject(QStringLiteral("old_plain_key"), key);
    EXPECT_EQ(NLStore::objectForKey(key), QVariant(QStringLiteral("old_plain_key")));
    EXPECT_FALSE(UserDefaults(defaults_->path()).persistentDomain().contains(key));
    EXPECT_EQ(NLStore::objectForKey(key), QVariant(QStringLiteral("old_plain_key")));
    // Clears the secret so it does not carry over into other tests.
    NLStore::setObject(QVariant(), key);
}

}  // namespace
