// The secret strings against a real Secret Service: gnome-keyring-daemon on the private session
// bus (scripts/secret-store), which the tests stop and restart. The items are looked up on the
// bus with busctl, apart from the code under test.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/qt/secrets/SecretFile.h"
#include "platform/qt/secrets/SecretVault.h"
#include "tests/qt/support/QtTestSupport.h"
#include "utility/NLUtility.h"

namespace {

// The log text the tests count with fallbackLines: they expect no such line while the service
// answers, and exactly one after a single store made while it is stopped.
constexpr const char *kFallbackLine = "no Secret Service answers";

// An unset variable gives a null QString, which SetUp's isEmpty checks reject the same way as an
// empty one.
QString environment(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? QString::fromLocal8Bit(value) : QString();
}

// Each test gets its own vault file in a fresh temporary folder, made current for the code under
// test, and a key new to this run. Because of that key, items that earlier tests or runs left on
// the shared service never match this test's lookups.
class SecretStoreServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = environment("DBUS_SESSION_BUS_ADDRESS");
        script_ = environment("PIVORA_SECRET_STORE_SCRIPT");
        dir_ = environment("PIVORA_SECRET_STORE_DIR");
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // missing service.
        ASSERT_FALSE(bus_.isEmpty())
            << "no session bus: DBUS_SESSION_BUS_ADDRESS is not set (scripts/test-services)";
        ASSERT_FALSE(script_.isEmpty() || dir_.isEmpty())
            << "no secret store: PIVORA_SECRET_STORE_SCRIPT and PIVORA_SECRET_STORE_DIR are not "
               "set (scripts/test-services starts scripts/secret-store)";
        ASSERT_TRUE(files_.isValid());
        // The vault's fallback file lies inside files_, so each test starts with no file and the
        // file goes away with the fixture.
        vault_ = std::make_shared<SecretVault>(files_.filePath(QStringLiteral("secrets.json")));
        SecretVault::setCurrent(vault_);
        // A key such as "K-" followed by a 36-character UUID; the services of both scopes are
        // derived from it.
        key_ = QStringLiteral("K-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    void TearDown() override {
        SecretVault::setCurrent(nullptr);
        // A test that stopped the service leaves it running for the next one.
        if (stopped_) {
            EXPECT_TRUE(secretStore("start"));
        }
    }

    // Runs the secret-store script with the action and the store folder, and forwards its output
    // to the test's own. Returns true only for a normal exit with code 0 within 30 seconds. It
    // sets stopped_ on every call: true after a successful "stop" or a failed "start"/"restart",
    // and false otherwise.
    bool secretStore(const char *action) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(script_, {QString::fromLatin1(action), dir_});
        const bool done = process.waitForFinished(30000) &&
                          process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        // A failed start or restart may leave the service stopped too.
        stopped_ = std::string(action) == "stop" ? done : !done;
        return done;
    }

    // The items whose "service" attribute is the text, in the generic-password schema, as the
    // service itself reports them (unlocked and locked); -1 when the bus could not be asked.
    int itemsOnTheBus(const QString &service) const {
        // Uses SearchItems with an a{ss} map of two entries. busctl's JSON "data" holds the
        // unlocked and the locked object paths as two arrays.
        QProcess busctl;
        busctl.start(
            QStringLiteral("busctl"),
            {QStringLiteral("--address=") + bus_, QStringLiteral("--json=short"),
             QStringLiteral("call"), QStringLiteral("org.freedesktop.secrets"),
             QStringLiteral("/org/freedesktop/secrets"),
             QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"),
             QStringLiteral("a{ss}"), QStringLiteral("2"), QStringLiteral("service"), service,
             QStringLiteral("xdg:schema"), QStringLiteral("org.freedesktop.Secret.Generic")});
        // A timeout or a failed call gives -1, which no expected count matches, so a dead bus
        // fails the check instead of passing as zero items.
        if (!busctl.waitForFinished(10000) || busctl.exitCode() != 0) {
            return -1;
        }
        const QJsonArray data =
            QJsonDocument::fromJson(busctl.readAllStandardOutput()).object()["data"].toArray();
        // The two arrays are added up: one unlocked and no locked item gives 1. Output of any
        // other shape gives -1.
        return data.size() == 2 ? data[0].toArray().size() + data[1].toArray().size() : -1;
    }

    // The service attribute expected on the app scope's item: the bundle id, ".", then the key.
    QString appService() const { return NLUtility::appBundleId() + QStringLiteral(".") + key_; }
    QString systemService() const { return QStringLiteral("System-Global-.") + key_; }

    QString bus_;
    QString script_;
    QString dir_;
    QTemporaryDir files_;
    std::shared_ptr<SecretVault> vault_;
    QString key_;
    bool stopped_ = false;
};

size_t fallbackLines(const qttest::LogCapture &log) {
    const auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string &line) {
        return line.find(kFallbackLine) != std::string::npos;
    });
}

// The restart clears whatever the service held in memory, so reading "abc" back afterwards shows
// the item was kept in the service's storage. A fallback line of zero shows the read did not go
// through the file.
TEST_F(SecretStoreServiceTest, StringOutlivesARestartOfTheService) {
    qttest::LogCapture log;
    NLUtility::setLockboxAppString(QStringLiteral("abc"), key_);
    EXPECT_EQ(itemsOnTheBus(appService()), 1) << "the item's service is bundle id, '.', key";
    EXPECT_FALSE(QFile::exists(vault_->fallbackPath())) << "nothing went to the file";

    ASSERT_TRUE(secretStore("restart"));
    EXPECT_EQ(NLUtility::getLockboxAppStringForKey(key_), QStringLiteral("abc"));
    EXPECT_EQ(fallbackLines(log), 0u);
}

// Stores into both scopes under the same key and checks that each read returns its own scope's
// value. The value "system ✓" also checks that non-ASCII text comes back unchanged.
TEST_F(SecretStoreServiceTest, ScopesStayApartAndAStoreReplaces) {
    NLUtility::setLockboxAppString(QStringLiteral("app"), key_);
    NLUtility::setLockboxSystemString(QStringLiteral("system ✓"), key_);
    EXPECT_EQ(NLUtility::getLockboxAppStringForKey(key_), QStringLiteral("app"));
    EXPECT_EQ(NLUtility::getLockboxSystemStringForKey(key_), QStringLiteral("system ✓"));

    NLUtility::setLockboxAppString(QStringLiteral("second"), key_);
    EXPECT_EQ(itemsOnTheBus(appService()), 1) << "the second store replaced the first item";
    EXPECT_EQ(NLUtility::getLockboxAppStringForKey(key_), QStringLiteral("second"));

    // A null QString removes the item instead of storing empty text: the count on the bus drops to
    // 0 and the read returns a null string.
    NLUtility::setLockboxAppString(QString(), key_);
    EXPECT_EQ(itemsOnTheBus(appService()), 0);
    EXPECT_TRUE(NLUtility::getLockboxAppStringForKey(key_).isNull());
    EXPECT_EQ(NLUtility::getLockboxSystemStringForKey(key_), QStringLiteral("system ✓"))
        << "deleting in one scope leaves the other";

    NLUtility::setLockboxSystemString(QString(), key_);
    EXPECT_EQ(itemsOnTheBus(systemService()), 0);
    EXPECT_TRUE(NLUtility::getLockboxSystemStringForKey(key_).isNull());
}

// While the service is stopped, the store goes to the fallback file and logs one fallback line.
// After the service starts, the read still returns the file's copy. The next store reaches the
// service and takes the copy out of the file.
TEST_F(SecretStoreServiceTest, StringStoredWhileTheServiceIsAwayIsNotLost) {
    ASSERT_TRUE(secretStore("stop"));
    qttest::LogCapture log;
    NLUtility::setLockboxAppString(QStringLiteral("while away"), key_);
    EXPECT_EQ(NLUtility::getLockboxAppStringForKey(key_), QStringLiteral("while away"));
    EXPECT_EQ(fallbackLines(log), 1u);
    EXPECT_TRUE(QFile::exists(vault_->fallbackPath()));

    ASSERT_TRUE(secretStore("start"));
    EXPECT_EQ(NLUtility::getLockboxAppStringForKey(key_), QStringLiteral("while away"))
        << "the file's copy is read while the service has none";

    NLUtility::setLockboxAppString(QStringLiteral("back"), key_);
    EXPECT_EQ(itemsOnTheBus(appService()), 1);
    // The file is keyed by the same service string that the item carries on the bus.
    EXPECT_EQ(SecretFile(vault_->fallbackPath()).lookup(appService()), std::nullopt)
        << "the stale copy left the file";
    EXPECT_EQ(NLUtility::getLockboxAppStringForKey(key_), QStringLiteral("back"));
    // Removes the item so that nothing of this key stays on the shared service.
    NLUtility::setLockboxAppString(QString(), key_);
}

// Before the stop, the service holds "old" for key_ and "gone" for removedKey. The store and the
// removal made while it is away go only to the file. The reads afterwards show that the file's
// newer record wins over the service's older copy, and that a removal counts as a record too.
TEST_F(SecretStoreServiceTest, StoreAndRemovalWhileTheServiceIsAwayOutdoItsOlderCopy) {
    const QString removedKey = key_ + QStringLiteral("-removed");
    NLUtility::setLockboxAppString(QStringLiteral("old"), key_);
    NLUtility::setLockboxAppString(QStringLiteral("gone"), removedKey);
    ASSERT_EQ(itemsOnTheBus(appService()), 1);

    ASSERT_TRUE(secretStore("stop"));
    NLUtility::setLockboxAppString(QStringLiteral("new"), key_);
    NLUtility::setLockboxAppString(QString(), removedKey);
    ASSERT_TRUE(secretStore("start"));

    // Only key_'s item is counted here; removedKey's item carries appService() + "-removed".
    EXPECT_EQ(itemsOnTheBus(appService()), 1) << "the service still keeps the older copy";
    EXPECT_EQ(NLUtility::getLockboxAppStringForKey(key_), QStringLiteral("new"));
    EXPECT_TRUE(NLUtility::getLockboxAppStringForKey(removedKey).isNull())
        << "a removed string does not come back";

    // The next store that reaches the service settles it.
    NLUtility::setLockboxAppString(QStringLiteral("settled"), removedKey);
    EXPECT_EQ(NLUtility::getLockboxAppStringForKey(removedKey), QStringLiteral("settled"));
    // The file entry for the removed key is gone once a store for it has reached the service.
    EXPECT_EQ(SecretFile(vault_->fallbackPath()).lookup(appService() + QStringLiteral("-removed")),
              std::nullopt);
    NLUtility::setLockboxAppString(QString(), key_);
    NLUtility::setLockboxAppString(QString(), removedKey);
    EXPECT_EQ(itemsOnTheBus(appService()), 0);
}

}  // namespace
