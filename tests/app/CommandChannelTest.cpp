// The command channel's application side: the start command's dictionary from the settings,
// the form of the two messages on the bus, and the process lookup.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDBusMetaType>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <limits>
#include <memory>

#include "app/AllApp.h"
#include "app/JailbreakAppTweak.h"
#include "app/TweakChannel.h"
#include "platform/qt/core/UserDefaults.h"
#include "platform/qt/dbus/DBusNames.h"
#include "platform/qt/dbus/MessagingCenter.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

using namespace TweakChannel;

// Each store made here is the program's store until the next one, or the test's end.
class SettingsTest : public ::testing::Test {
protected:
    // Stops the test at once if the temporary folder could not be made, since every store this
    // fixture makes keeps its file there.
    void SetUp() override { ASSERT_TRUE(folder_.isValid()); }
    // Clears the program's store so that no later test reads a store whose folder is removed with
    // this fixture.
    void TearDown() override { UserDefaults::setStandard(nullptr); }

    std::shared_ptr<UserDefaults> freshDefaults() {
        auto defaults = std::make_shared<UserDefaults>(
            folder_.filePath(QStringLiteral("defaults-%1.plist").arg(++made_)));
        // Installs the new store as the program's store, which the static setting calls below read
        // and write.
        UserDefaults::setStandard(defaults);
        return defaults;
    }

    QTemporaryDir folder_;
    int made_ = 0;
};

// Holds one case: the values written as settings, the values registered as defaults, and the five
// integers the start dictionary should then hold.
struct DictionaryCase {
    const char *what;
    QVariantMap stored;
    QVariantMap registered;
    qlonglong resolution, orientation, audio, cam, marker;
};

TEST_F(SettingsTest, TheStartDictionaryCarriesTheIntegerValuesOfTheSettings) {
    const DictionaryCase cases[] = {
        {"nothing stored", {}, {}, 0, 1, 0, 0, 0},
        {"orientation stored as the number 2", {{"ST_VIDEO_ORIENTATION", 2}}, {}, 0, 3, 0, 0, 0},
        {"orientation stored as the text 3", {{"ST_VIDEO_ORIENTATION", "3"}}, {}, 0, 4, 0, 0, 0},
        {"a switch on, a fraction",
         {{"ST_FLOAT_CAM", true}, {"ST_FLOAT_MARKER", 2.7}},
         {},
         0,
         1,
         0,
         1,
         2},
        {"registered defaults, one overridden",
         {{"ST_AUDIO_SOURCE", 0}},
         {{"ST_VIDEO_RESOLUTION", 1}, {"ST_AUDIO_SOURCE", 1}, {"ST_VIDEO_ORIENTATION", 1}},
         1,
         2,
         0,
         0,
         0},
        {"texts with blanks, signs and trailing words",
         {{"ST_VIDEO_RESOLUTION", " 12abc"}, {"ST_AUDIO_SOURCE", "-4"}, {"ST_FLOAT_CAM", "on"}},
         {},
         12,
         1,
         -4,
         0,
         0},
        {"the orientation's plus 1 is a 32-bit addition",
         {{"ST_VIDEO_ORIENTATION", qlonglong{std::numeric_limits<int32_t>::max()}}},
         {},
         0,
         std::numeric_limits<int32_t>::min(),
         0,
         0,
         0},
        {"a number wider than 32 bits is cut to its low bits",
         {{"ST_VIDEO_RESOLUTION", (qlonglong{1} << 32) + 720}},
         {},
         720,
         1,
         0,
         0,
         0},
        {"values with no integer in them",
         {{"ST_VIDEO_RESOLUTION", QByteArray("720")}, {"ST_FLOAT_CAM", QVariantList{1}}},
         {},
         0,
         1,
         0,
         0,
         0},
    };
    // The space in this path must come out percent-encoded in the dictionary's text.
    const Url url = Url::fileURLWithPath("/home/u/Documents/Pivora/my clip.mov");
    for (const DictionaryCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Registers the defaults before any value is stored, so a stored value overrides a
        // registered one. In the "one overridden" case, audio is registered as 1 and stored as 0,
        // so the expected value is 0, while resolution keeps its registered 1.
        freshDefaults()->registerDefaults(c.registered);
        for (auto it = c.stored.cbegin(); it != c.stored.cend(); ++it) {
            // Takes the value first and the key second.
            AllApp::setSettingVaule(it.value(), it.key());
        }

        const QVariantMap dictionary = AllApp::assembleSettings(url);
        // Six entries: the address and the five integers, whether or not any setting was stored.
        EXPECT_EQ(dictionary.size(), 6);
        EXPECT_EQ(dictionary.value(kUrlKey),
                  QVariant(QStringLiteral("file:///home/u/Documents/Pivora/my%20clip.mov")));
        const std::pair<const char *, qlonglong> integers[] = {
            {kResolutionKey, c.resolution}, {kOrientationKey, c.orientation},
            {kAudioSourceKey, c.audio},     {kCamSourceKey, c.cam},
            {kFloatMarkerKey, c.marker},
        };
        for (const auto &[key, expected] : integers) {
            const QVariant value = dictionary.value(key);
            // Each integer must arrive as a qlonglong, not as an int, a bool or a double, whatever
            // type the setting was stored with.
            EXPECT_EQ(value.metaType(), QMetaType::fromType<qlonglong>()) << key;
            EXPECT_EQ(value.toLongLong(), expected) << key;
        }
    }
}

TEST_F(SettingsTest, WithoutAUrlEveryEntryIsStillThere) {
    freshDefaults();
    // With no address the entry is still there, holding an empty text. The orientation is 1
    // because nothing is stored, and the stored 0 plus one gives 1.
    const QVariantMap dictionary = AllApp::assembleSettings(std::nullopt);
    EXPECT_EQ(dictionary.size(), 6);
    EXPECT_EQ(dictionary.value(kUrlKey), QVariant(QStringLiteral("")));
    EXPECT_EQ(dictionary.value(kOrientationKey).toLongLong(), 1);
}

TEST(CommandMessageTest, StartCarriesTheDictionaryAndStopCarriesNothingAtAll) {
    const QVariantMap settings{{kUrlKey, QStringLiteral("rtmp://h/app/k")},
                               {kResolutionKey, qlonglong{1}}};
    // Returns an empty result when a name cannot be mapped onto the bus, as the last two checks of
    // the next test show.
    const auto start = MessagingCenter::messageFor(kCenterName, kStartMessage, settings);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->service(), kCenterName);
    EXPECT_EQ(start->path(), QStringLiteral("/tv/taldor/rec/tweak/notify_cmd/center"));
    EXPECT_EQ(start->interface(), QStringLiteral("tv.taldor.rec.tweak.notify_cmd"));
    EXPECT_EQ(start->member(), QStringLiteral("start"));
    ASSERT_EQ(start->arguments().size(), 1);
    EXPECT_EQ(start->arguments()[0].metaType(), QMetaType::fromType<QVariantMap>());
    // The dictionary must be marshalled as a map from string to variant.
    EXPECT_STREQ(QDBusMetaType::typeToSignature(start->arguments()[0].metaType()), "a{sv}");
    EXPECT_EQ(start->arguments()[0].toMap(), settings);
    EXPECT_TRUE(start->autoStartService()) << "a missing host is started on demand";

    const auto stop = MessagingCenter::messageFor(kCenterName, kStopMessage, std::nullopt);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->member(), QStringLiteral("stop"));
    // With no user information the message has no argument at all, unlike an empty dictionary
    // below, which is still sent as one argument.
    EXPECT_TRUE(stop->arguments().isEmpty()) << "no user information, not an empty dictionary";
    EXPECT_TRUE(stop->autoStartService());

    const auto empty = MessagingCenter::messageFor(kCenterName, kStopMessage, QVariantMap{});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->arguments().size(), 1);
}

TEST(CommandMessageTest, NamesMapOntoTheBusOrAreRefused) {
    struct Case {
        const char *name;
        const char *path;  // "" when it has none
        const char *interfaceName;
        const char *member;  // "" when it does not split
    };
    // A dotted name whose elements are all valid gives an object path, even when it cannot be
    // split. Splitting needs an interface of at least two elements and a member that does not
    // start with a digit. A hyphen, an empty element or an empty name gives neither a path nor a
    // split.
    const Case cases[] = {
        {"tv.taldor.rec.tweak.notify_state.preapred_failed",
         "/tv/taldor/rec/tweak/notify_state/preapred_failed", "tv.taldor.rec.tweak.notify_state",
         "preapred_failed"},
        {"a.b", "/a/b", "", ""},  // one element is no interface
        {"nodots", "/nodots", "", ""},
        {"a.b.1x", "/a/b/1x", "", ""},
        {"a-b.c.d", "", "", ""},
        {"a..b.c", "", "", ""},
        {"", "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DBusNames::objectPathFor(c.name), QString::fromLatin1(c.path));
        QString interfaceName;
        QString member;
        const bool split = DBusNames::splitMember(c.name, &interfaceName, &member);
        // The split must succeed exactly in the cases that expect a member.
        EXPECT_EQ(split, *c.member != '\0');
        EXPECT_EQ(interfaceName, QString::fromLatin1(c.interfaceName));
        EXPECT_EQ(member, QString::fromLatin1(c.member));
    }
    // Refused because the centre's name has no dots and so no object path.
    EXPECT_FALSE(
        MessagingCenter::messageFor(QStringLiteral("no-dots"), kStopMessage, std::nullopt));
    // Refused because a bare "stop" cannot be split into an interface and a member.
    EXPECT_FALSE(MessagingCenter::messageFor(kCenterName, QStringLiteral("stop"), std::nullopt));
}

TEST(ProcessLookupTest, FindsTheFirstMatchInTableOrderOrLogsAndGivesZero) {
    const QList<ProcessRecord> table{
        {10, QStringLiteral("SpringBoard")},
        {20, QStringLiteral("backboardd")},
        {30, QStringLiteral("MobileMail")},
        {40, QStringLiteral("Springy")},
    };
    struct Case {
        const char *name;
        std::optional<QList<ProcessRecord>> table;
        int32_t pid;
        const char *logged;  // "" for no line
    };
    // The match is on a case-sensitive substring, and the first matching record in table order
    // wins. "oard" is found in SpringBoard at pid 10 before backboardd. On a miss, the name is
    // logged in upper case and 0 is returned. This also happens for an empty table and for no
    // table.
    const Case cases[] = {
        {"Spring", table, 10, ""},
        {"board", table, 20, ""},  // case-sensitive: not SpringBoard's "Board"
        {"oard", table, 10, ""},
        {"Mail", table, 30, ""},
        {"spring", table, 0, "Error: Get process SPRING failed."},
        {"", table, 0, "Error: Get process  failed."},
        {"Spring", QList<ProcessRecord>{}, 0, "Error: Get process SPRING failed."},
        {"Spring", std::nullopt, 0, "Error: Get process SPRING failed."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.name + "\"");
        // Catches the log lines written during this one lookup, so each case checks only its own
        // output.
        qttest::LogCapture log;
        EXPECT_EQ(JailbreakAppTweak::processIdForProcessName(c.name, c.table), c.pid);
        const std::vector<std::string> lines = log.lines();
        if (*c.logged) {
            EXPECT_EQ(lines, std::vector<std::string>{c.logged});
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST(ProcessLookupTest, FindsTheOlderOfTwoRunningProcessesOfOneName) {
    // A program of a name no other process has, started twice.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The process id, cut to five digits, keeps the name short and unlike that of any other
    // process on the machine.
    const QString name = QStringLiteral("pvlook%1").arg(getpid() % 100000);
    const QString program = folder.filePath(name);
    // A copy of sleep under the new name gives two processes that no other process shares a name
    // with.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));

    QProcess first;
    QProcess second;
    first.start(program, {QStringLiteral("30")});
    ASSERT_TRUE(first.waitForStarted());
    second.start(program, {QStringLiteral("30")});
    ASSERT_TRUE(second.waitForStarted());
    // The two ids are cast to int32_t, the type the lookup returns, and the lower one is taken as
    // the expected result.
    const auto lower = static_cast<int32_t>(std::min(first.processId(), second.processId()));

    // Called without a table, so the lookup reads the processes that are running.
    EXPECT_EQ(JailbreakAppTweak::processIdForProcessName(name), lower);

    // Kills and waits for both processes, so no sleeping copy outlives the test.
    for (QProcess *process : {&first, &second}) {
        process->kill();
        process->waitForFinished();
    }
}

}  // namespace
