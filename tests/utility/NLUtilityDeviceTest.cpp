/*
 * Tests NLUtility's device-dependent helpers: parsing the system version, choosing the push
 * registration path, bookkeeping for background tasks, and the boot time. ScopedService swaps in a
 * fake Device, PushRegistration or BackgroundTask for one scope, so the utility calls read the
 * fake instead of the platform. The fakes record their calls in order, which shows which platform
 * calls were made and when. Boot time and uptime are compared against Linux's /proc files.
 */
#include <time.h>

#include <QFile>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/qt/core/BackgroundTask.h"
#include "platform/qt/core/Device.h"
#include "platform/qt/core/PushRegistration.h"
#include "tests/qt/support/QtTestSupport.h"
#include "utility/NLUtility.h"

namespace {

using qttest::ScopedService;

// One expected parse per row: the string the device reports, the float it must become, and which
// of the three major-version checks hold.
struct VersionRow {
    const char *text;
    float value;
    bool is6;
    bool is7;
    bool is8;
};

class NLUtilityVersionTest : public ::testing::TestWithParam<VersionRow> {};

TEST_P(NLUtilityVersionTest, LeadingNumberDecidesTheTests) {
    const VersionRow &row = GetParam();
    auto device = std::make_shared<FakeDevice>();
    device->version = QString::fromUtf8(row.text);
    ScopedService<Device, FakeDevice> installed(device);

    EXPECT_EQ(NLUtility::iOSVersionString(), QString::fromUtf8(row.text));
    EXPECT_EQ(NLUtility::iOSVersionValue(), row.value);
    EXPECT_EQ(NLUtility::isIOS6(), row.is6);
    EXPECT_EQ(NLUtility::isIOS7(), row.is7);
    EXPECT_EQ(NLUtility::isIOS8(), row.is8);
}

// The rows trace the parse. "9.0.2" stops at its second dot, giving 9.0. " 7" skips the leading
// space. ".5x" reads 0.5 and drops the tail. "8e0.1" reads 8e0 as 8.0. "v8.0", "abc", "" and "-"
// have no leading number and give 0. "6.99" still counts as 6, so nothing is rounded up, and
// "10.3" passes none of the checks.
INSTANTIATE_TEST_SUITE_P(
    Versions, NLUtilityVersionTest,
    ::testing::Values(
        VersionRow{"7.1.2", 7.1f, false, true, false}, VersionRow{"9.0", 9.0f, false, false, false},
        VersionRow{"9.0.2", 9.0f, false, false, false}, VersionRow{"8.4", 8.4f, false, false, true},
        VersionRow{"8.0", 8.0f, false, false, true}, VersionRow{"6.0", 6.0f, true, false, false},
        VersionRow{"6.99", 6.99f, true, false, false},
        VersionRow{"10.3", 10.3f, false, false, false}, VersionRow{" 7", 7.0f, false, true, false},
        VersionRow{".5x", 0.5f, false, false, false}, VersionRow{"8e0.1", 8.0f, false, false, true},
        VersionRow{"abc", 0.0f, false, false, false}, VersionRow{"", 0.0f, false, false, false},
        VersionRow{"v8.0", 0.0f, false, false, false}, VersionRow{"-", 0.0f, false, false, false}));

// Records which registration path was taken.
class RecordingPushRegistration final : public PushRegistration {
public:
    // Each entry names the call made and, for the two typed calls, the type mask passed.
    std::vector<std::string> calls;

    void registerUserNotificationSettings(unsigned types) override {
        calls.push_back("settings " + std::to_string(types));
    }
    void registerForRemoteNotifications() override { calls.emplace_back("remote"); }
    void registerForRemoteNotificationTypes(unsigned types) override {
        calls.push_back("types " + std::to_string(types));
    }
};

// Version 8 and later must take the settings-then-remote path. Anything older, including an
// unparsable string that reads as 0, takes the single typed call. Both paths pass mask 7.
TEST(NLUtilityPush, PathFollowsTheSystemVersion) {
    struct Row {
        const char *version;
        std::vector<std::string> calls;
    };
    const Row rows[] = {
        {"8.0", {"settings 7", "remote"}},
        {"9.1", {"settings 7", "remote"}},
        {"7.1", {"types 7"}},
        {"abc", {"types 7"}},
    };
    for (const Row &row : rows) {
        auto device = std::make_shared<FakeDevice>();
        device->version = QString::fromUtf8(row.version);
        ScopedService<Device, FakeDevice> installedDevice(device);
        ScopedService<PushRegistration, RecordingPushRegistration> push(
            std::make_shared<RecordingPushRegistration>());

        NLUtility::askPushNotificationsPermissions();
        EXPECT_EQ(push->calls, row.calls) << "version " << row.version;
    }
}

// NoPushRegistration stands for a platform without push. For both paths its handler must run
// exactly once, later, with an empty token and the class's own error.
TEST(NLUtilityPush, DesktopRegistrationReportsRefusalOnTheMainQueue) {
    for (const char *version : {"9.1", "7.1"}) {
        auto device = std::make_shared<FakeDevice>();
        device->version = QString::fromUtf8(version);
        ScopedService<Device, FakeDevice> installedDevice(device);
        ScopedService<PushRegistration, NoPushRegistration> push(
            std::make_shared<NoPushRegistration>());
        int outcomes = 0;
        ErrorPtr refusal;
        QByteArray token = "unset";
        push->setHandler([&](const QByteArray &deviceToken, const ErrorPtr &error) {
            ++outcomes;
            token = deviceToken;
            refusal = error;
        });

        NLUtility::askPushNotificationsPermissions();
        // Checked right after the call: the handler must not run inside it, only once queued
        // main-thread work is processed.
        EXPECT_EQ(outcomes, 0) << "the outcome comes later, from the main queue";
        ASSERT_TRUE(qttest::waitUntil([&] { return outcomes > 0; })) << version;
        // One more pass of the event loop gives any duplicate report the chance to arrive, so the
        // count of 1 is meaningful.
        QCoreApplication::processEvents();
        EXPECT_EQ(outcomes, 1) << version;
        EXPECT_TRUE(token.isEmpty());
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->domain(), NoPushRegistration::kErrorDomain);
        EXPECT_EQ(refusal->code(), NoPushRegistration::kNoServiceCode);
    }
}

// Hands out identifiers from 100 and keeps the expiration handlers, to fire them.
class RecordingBackgroundTask final : public BackgroundTask {
public:
    std::vector<std::string> calls;
    std::vector<std::function<void()>> handlers;

    // The identifier comes from the number of handlers stored so far: the first call returns 100,
    // the second 101.
    Identifier beginBackgroundTask(std::function<void()> expirationHandler) override {
        handlers.push_back(std::move(expirationHandler));
        const Identifier id = 100 + handlers.size() - 1;
        calls.push_back("begin " + std::to_string(id));
        return id;
    }
    void endBackgroundTask(Identifier identifier) override {
        calls.push_back("end " + std::to_string(identifier));
    }
};

TEST(NLUtilityBackground, EachAskEndsThePreviousTaskAndExpiryClearsIt) {
    ScopedService<BackgroundTask, RecordingBackgroundTask> tasks(
        std::make_shared<RecordingBackgroundTask>());
    NLUtility::askBackgroundProcess();  // may end a task that an earlier test left
    // Clearing the log after the warm-up ask means the "end 100" expected next refers to the task
    // begun here.
    tasks->calls.clear();

    NLUtility::askBackgroundProcess();
    // The order matters: the previous task is ended before the next one begins.
    EXPECT_EQ(tasks->calls, (std::vector<std::string>{"end 100", "begin 101"}));

    tasks->calls.clear();
    // Running the stored handler simulates expiry. The handler itself must end 101 and forget it,
    // or the next ask would end it a second time.
    tasks->handlers.back()();  // the system's time for task 101 is up
    EXPECT_EQ(tasks->calls, (std::vector<std::string>{"end 101"}));

    tasks->calls.clear();
    NLUtility::askBackgroundProcess();
    EXPECT_EQ(tasks->calls, (std::vector<std::string>{"begin 102"}))
        << "an expired task is not ended twice";
}

// The desktop implementation never refuses and hands out distinct identifiers, even when no
// handler is given.
TEST(NLUtilityBackground, DesktopTasksAlwaysBegin) {
    DesktopBackgroundTask desktop;
    const auto first =
        desktop.beginBackgroundTask([] { FAIL() << "a desktop task never expires"; });
    const auto second = desktop.beginBackgroundTask({});
    EXPECT_NE(first, BackgroundTask::kInvalid);
    EXPECT_NE(second, BackgroundTask::kInvalid);
    EXPECT_NE(first, second);
    desktop.endBackgroundTask(first);
}

// Returns the btime value from /proc/stat, the boot time in whole seconds since the epoch,
// skipping the six characters of "btime ". Returns -1 if the file or the line is missing.
double procStatBootTime() {
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : stat.readAll().split('\n')) {
        if (line.startsWith("btime ")) {
            return line.mid(6).trimmed().toDouble();
        }
    }
    return -1;
}

// The first field of /proc/uptime is the number of seconds since boot; -1 if the file can't be
// read.
double procUptime() {
    QFile uptime(QStringLiteral("/proc/uptime"));
    return uptime.open(QIODevice::ReadOnly) ? uptime.readAll().split(' ').value(0).toDouble() : -1;
}

TEST(NLUtilityBootTime, MatchesTheKernel) {
    const double kernelBoot = procStatBootTime();
    ASSERT_GT(kernelBoot, 0) << "no btime in /proc/stat";
    const double boot = NLUtility::systemBootTime();
    // The one-second tolerance covers btime's whole-second resolution.
    EXPECT_NEAR(boot, kernelBoot, 1.0);

    const double kernelUptime = procUptime();
    ASSERT_GT(kernelUptime, 0) << "no /proc/uptime";
    EXPECT_NEAR(NLUtility::systemUptime(), kernelUptime, 1.0);

    const QDateTime date = NLUtility::systemBootDate();
    // The date must equal the boot time in milliseconds, within 2 ms, and must be in UTC.
    EXPECT_NEAR(static_cast<double>(date.toMSecsSinceEpoch()), NLUtility::systemBootTime() * 1000,
                2.0);
    EXPECT_EQ(date.timeSpec(), Qt::UTC);
}

}  // namespace
