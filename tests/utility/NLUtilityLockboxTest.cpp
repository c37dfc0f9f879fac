// The secret strings where no Secret Service answers: the session bus named in the environment
// is a socket that does not exist, so the strings go to the owner-only file.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "platform/qt/core/Bundle.h"
#include "platform/qt/secrets/SecretFile.h"
#include "platform/qt/secrets/SecretStore.h"
#include "platform/qt/secrets/SecretVault.h"
#include "tests/qt/support/QtTestSupport.h"
#include "utility/NLUtility.h"

namespace {

// Text expected in the log line that reports the switch to the file store; the test counts the
// lines that contain it.
constexpr const char *kFallbackLine = "no Secret Service answers";

// The mask 07777 keeps the permission bits plus setuid, setgid and sticky. lstat looks at the path
// itself, not at a link target. A path that can't be stat'ed gives 0, which never equals an
// expected mode.
mode_t modeOf(const QString &path) {
    struct stat info {};
    return lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A missing file or content that isn't a JSON object gives an empty object, so size checks then
// fail rather than crash.
QJsonObject fileItems(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                          : QJsonObject();
}

// SetUp points the D-Bus session address at a socket that never exists, so no Secret Service can
// be reached. It also installs, as the current vault, a SecretVault whose file lies in the
// temporary directory; NLUtility and SecretStore both use that vault.
class NLUtilityLockboxFallbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The old address is saved first so TearDown can restore it, or unset the variable if
        // previousBus_ stayed empty.
        const char *previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (previous != nullptr) {
            previousBus_ = previous;
        }
        // "no-bus" is never created, so a connection attempt fails at once instead of waiting.
        const QByteArray noBus = "unix:path=" + QFile::encodeName(dir_.filePath("no-bus"));
        setenv("DBUS_SESSION_BUS_ADDRESS", noBus.constData(), 1);
        // None of these folders exist yet; the tests rely on the vault to create them.
        filePath_ = dir_.filePath(QStringLiteral("data/pivora/secrets/secrets.json"));
        vault_ = std::make_shared<SecretVault>(filePath_);
        SecretVault::setCurrent(vault_);
    }

    void TearDown() override {
        // The vault is cleared before the environment is restored, mirroring the order of SetUp.
        SecretVault::setCurrent(nullptr);
        if (previousBus_) {
            setenv("DBUS_SESSION_BUS_ADDRESS", previousBus_->c_str(), 1);
        } else {
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }

    QString folder() const { return dir_.filePath(QStringLiteral("data/pivora/secrets")); }

    QTemporaryDir dir_;
    std::optional<std::string> previousBus_;
    QString filePath_;
    std::shared_ptr<SecretVault> vault_;
};

TEST_F(NLUtilityLockboxFallbackTest, StringsRoundTripInTwoScopesThatDoNotMeet) {
    const QString key = QStringLiteral("InstallationTokenKey");
    // A key never stored reads as a null QString, not an empty one.
    EXPECT_TRUE(NLUtility::getLockboxAppStringForKey(key).isNull()) << "nothing stored yet";

    NLUtility::setLockboxAppString(QStringLiteral("abc"), key);
    // A non-ASCII value checks that the round trip keeps UTF-8.
    NLUtility::setLockboxSystemString(QStringLiteral("système ✓"), key);
    EXPECT_EQ(NLUtility::getLockboxAppStringForKey(key), QStringLiteral("abc"));
    EXPECT_EQ(NLUtility::getLockboxSystemStringForKey(key), QStringLiteral("système ✓"));

    // The items' service texts are "prefix.key", the secret the UTF-8 bytes.
    const QJsonObject items = fileItems(filePath_);
    // In the file, app items are named after the bundle id and system items after
    // "System-Global-", each followed by "." and the key; values are base64.
    const QString appService = NLUtility::appBundleId() + QStringLiteral(".") + key;
    // The naming check assumes a bundle id is set; without one the app name would be just "." plus
    // the key.
    ASSERT_FALSE(NLUtility::appBundleId().isEmpty());
    EXPECT_EQ(QByteArray::fromBase64(items.value(appService).toString().toLatin1()), "abc");
    EXPECT_EQ(QByteArray::fromBase64(
                  items.value(QStringLiteral("System-Global-.") + key).toString().toLatin1()),
              QStringLiteral("système ✓").toUtf8());
    // Exactly one item per scope and nothing else.
    EXPECT_EQ(items.size(), 2);

    // A second store replaces; a null string deletes in its own scope only.
    NLUtility::setLockboxAppString(QStringLiteral("second"), key);
    EXPECT_EQ(NLUtility::getLockboxAppStringForKey(key), QStringLiteral("second"));
    // The count stays at two, so the second value overwrote the first rather than adding an item.
    EXPECT_EQ(fileItems(filePath_).size(), 2);
    NLUtility::setLockboxAppString(QString(), key);
    EXPECT_TRUE(NLUtility::getLockboxAppStringForKey(key).isNull());
    EXPECT_EQ(NLUtility::getLockboxSystemStringForKey(key), QStringLiteral("système ✓"));
    NLUtility::setLockboxSystemString(QString(), key);
    EXPECT_TRUE(NLUtility::getLockboxSystemStringForKey(key).isNull());
    // What is left are the marks of the removals, for a service that may still keep a copy.
    const QJsonObject left = fileItems(filePath_);
    // Both deleted names remain with null values, and the loop checks that no value survives.
    EXPECT_EQ(left.size(), 2);
    for (const QJsonValue &value : left) {
        EXPECT_TRUE(value.isNull()) << "no secret is left in the file";
    }
}

TEST_F(NLUtilityLockboxFallbackTest, EmptyStringIsKeptAndNotUtf8ReadsAsNothing) {
    // A store with the prefix "tests" names its items "tests." followed by the key, as the direct
    // file lookups in later tests show.
    const SecretStore store(QStringLiteral("tests"));
    ASSERT_TRUE(store.setString(QStringLiteral(""), QStringLiteral("empty")));
    const QString empty = store.stringForKey(QStringLiteral("empty"));
    EXPECT_FALSE(empty.isNull()) << "an empty string is a value, not nothing";
    EXPECT_TRUE(empty.isEmpty());

    // Bytes that aren't valid UTF-8 are written straight through the vault under the store's name
    // for "binary"; reading them as a string gives null.
    ASSERT_TRUE(vault_->store(store.serviceForKey(QStringLiteral("binary")), "\xff\xfe\x80"));
    EXPECT_TRUE(store.stringForKey(QStringLiteral("binary")).isNull());

    // A null key is refused on write and reads back as null.
    EXPECT_FALSE(store.setString(QStringLiteral("x"), QString())) << "a null key stores nothing";
    EXPECT_TRUE(store.stringForKey(QString()).isNull());
}

TEST_F(NLUtilityLockboxFallbackTest, FileIsTheOwnersOnlyAndTheFallbackIsLoggedOnce) {
    // A folder that others may enter, as another program might have left it.
    ASSERT_TRUE(QDir().mkpath(folder()));
    // 0755 lets others enter the folder; after the writes it is expected to be 0700.
    ASSERT_EQ(chmod(QFile::encodeName(folder()).constData(), 0755), 0);

    qttest::LogCapture log;
    // Searched for in every captured log line, to check that no secret reaches the log.
    const QString secret = QStringLiteral("do-not-log-me");
    // Several writes, a read and a delete, each of which could report the fallback; the count
    // below allows one line in total.
    NLUtility::setLockboxAppString(secret, QStringLiteral("a"));
    NLUtility::setLockboxAppString(secret, QStringLiteral("b"));
    EXPECT_EQ(NLUtility::getLockboxAppStringForKey(QStringLiteral("a")), secret);
    NLUtility::setLockboxAppString(QString(), QStringLiteral("b"));

    EXPECT_EQ(modeOf(filePath_), 0600u);
    EXPECT_EQ(modeOf(folder()), 0700u);
    // Hidden is included so dot-files, such as half-written temporaries, would be listed too.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("secrets.json")})
        << "no temporary file or lock file is left behind";

    const auto lines = log.lines();
    const auto fallbackLines = std::count_if(lines.begin(), lines.end(), [](const auto &line) {
        return line.find(kFallbackLine) != std::string::npos;
    });
    EXPECT_EQ(fallbackLines, 1);
    for (const auto &line : lines) {
        EXPECT_EQ(line.find(secret.toStdString()), std::string::npos) << line;
        // The fallback line must also name the file's path.
        if (line.find(kFallbackLine) != std::string::npos) {
            EXPECT_NE(line.find(filePath_.toStdString()), std::string::npos)
                << "the line names the file: " << line;
        }
    }
}

TEST_F(NLUtilityLockboxFallbackTest, UnreadableFileIsKeptAsideNotOverwritten) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    {
        QFile broken(filePath_);
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        // Truncated JSON that can't be parsed.
        broken.write("{\"half");
    }
    const SecretStore store(QStringLiteral("tests"));
    // An unparsable file reads as holding nothing.
    EXPECT_TRUE(store.stringForKey(QStringLiteral("k")).isNull());

    // The first write moves the broken file to ".broken" with its bytes intact and starts a new
    // file in its place.
    ASSERT_TRUE(store.setString(QStringLiteral("v"), QStringLiteral("k")));
    EXPECT_EQ(store.stringForKey(QStringLiteral("k")), QStringLiteral("v"));
    QFile aside(filePath_ + QStringLiteral(".broken"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), "{\"half");
}

TEST_F(NLUtilityLockboxFallbackTest, NewFileLeftByACrashedWriterGoesWithTheNextChange) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    // A dot-file beside secrets.json, standing for a write that was cut off before it replaced the
    // file.
    const QString leftover = folder() + QStringLiteral("/.secrets-a1B2c3");
    {
        QFile file(leftover);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Holds a base64 value under a name the real file doesn't have.
        file.write("{\"tests.removed\":\"c2VjcmV0\"}");
    }
    const SecretStore store(QStringLiteral("tests"));
    ASSERT_TRUE(store.setString(QStringLiteral("v"), QStringLiteral("k")));
    EXPECT_FALSE(QFile::exists(leftover)) << "an old copy of removed secrets stays on disk";
    EXPECT_EQ(store.stringForKey(QStringLiteral("k")), QStringLiteral("v"));
}

TEST_F(NLUtilityLockboxFallbackTest, FileWrittenByAnotherProcessIsSeen) {
    // Two stores on one file, as two programs of the user share it.
    SecretFile other(filePath_);
    ASSERT_TRUE(other.store(QStringLiteral("tests.shared"), "from the other"));
    const SecretStore store(QStringLiteral("tests"));
    // The store reads the item written through the other object, so reads pick up changes made
    // outside it.
    EXPECT_EQ(store.stringForKey(QStringLiteral("shared")), QStringLiteral("from the other"));
    ASSERT_TRUE(store.setString(QStringLiteral("mine"), QStringLiteral("own")));
    // The other object still finds its own item and the store's new one, so a write merges with
    // the file instead of replacing it.
    EXPECT_EQ(other.lookup(QStringLiteral("tests.shared")), QByteArray("from the other"));
    EXPECT_EQ(other.lookup(QStringLiteral("tests.own")), QByteArray("mine"));
}

TEST_F(NLUtilityLockboxFallbackTest, ConcurrentWritersLoseNoString) {
    // Two stores on one file, as two programs share it, each written from threads of its own.
    SecretFile first(filePath_);
    SecretFile second(filePath_);
    // Three threads with distinct prefixes write 15 items each, so 45 distinct names are expected.
    constexpr int kPerWriter = 15;
    auto write = [](SecretFile *file, const QString &prefix) {
        for (int i = 0; i < kPerWriter; ++i) {
            EXPECT_TRUE(file->store(prefix + QString::number(i), QByteArray::number(i)));
        }
    };
    // Threads a and c share one SecretFile while b uses another, so both two threads on one object
    // and two objects on one file are exercised.
    std::thread a(write, &first, QStringLiteral("a."));
    std::thread b(write, &second, QStringLiteral("b."));
    std::thread c(write, &first, QStringLiteral("c."));
    a.join();
    b.join();
    c.join();
    const QJsonObject items = fileItems(filePath_);
    EXPECT_EQ(items.size(), 3 * kPerWriter);
    // Reading through the second object finds a value written through the first.
    EXPECT_EQ(second.lookup(QStringLiteral("c.7")), QByteArray("7"));
}

TEST_F(NLUtilityLockboxFallbackTest, BusThatNeverAnswersIsNoServiceAndHoldsNoCall) {
    // A socket that takes connections and never speaks, as a frozen bus does.
    const QByteArray socketPath = QFile::encodeName(dir_.filePath(QStringLiteral("mute-bus")));
    // Connections to this listening socket queue in its backlog of 8, but nothing ever accepts,
    // reads or writes, so a client waits for a reply that never comes.
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must keep room for a terminating NUL, which the zeroed address supplies.
    ASSERT_LT(static_cast<size_t>(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), socketPath.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    // Replaces the fixture's missing socket for this test only; TearDown still restores the
    // original address.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socketPath).constData(), 1);

    // The second argument is how long each bus call may wait: 500 ms.
    SecretVault vault(filePath_, std::chrono::milliseconds(500));
    // The calls run on another thread, so a hang shows up as the timeout below rather than a
    // blocked test.
    auto calls = std::async(std::launch::async, [&vault] {
        const bool stored = vault.store(QStringLiteral("tests.mute"), "kept");
        return std::make_pair(stored, vault.lookup(QStringLiteral("tests.mute")));
    });
    // Generous: the calls give up after half a second each; this only tells a hang.
    const bool returned = calls.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Closing the socket ends a call that is still waiting, so the thread can be joined.
    close(listener);
    // get() waits for the task however long it takes, which is why the socket is closed first.
    const auto [stored, found] = calls.get();
    ASSERT_TRUE(returned) << "a call waited on a bus that never answers";
    // With a silent bus the store falls back to the file and reports success, and the lookup then
    // finds the value there.
    EXPECT_TRUE(stored) << "the secret went to the file";
    EXPECT_EQ(found, QByteArray("kept"));
}

}  // namespace
