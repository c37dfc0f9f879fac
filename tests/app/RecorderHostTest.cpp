// The recorder host's promises, over the engine's test doubles: one answer per start, one per
// stop, a finished recorder before "stop_without_error", errors remembered for the stop.

#include "app/host/RecorderHost.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AllAppTweak.h"
#include "app/TweakChannel.h"
#include "platform/dispatch/Dispatch.h"
#include "tests/qt/support/QtTestSupport.h"
#include "tests/recorder/FakeComponents.h"

namespace {

using namespace TweakChannel;
using Names = std::vector<std::string>;

std::string shortName(const char *notification) {
    const std::string name = notification;
    return name.substr(name.rfind('.') + 1);
}

// A host over the test doubles, with what it posted.
class Harness {
public:
    explicit Harness(fake::Settings settings) : install_(std::move(settings)) {
        host_ = RecorderHost::create([this](const char *notification) {
            posted.push_back(shortName(notification));
            // The recorder has completed its stop by the time the clean answer goes out.
            trailerAtCleanStop.push_back(fake::record().trailerWritten);
        });
    }
    ~Harness() {
        if (host_->phase() != RecorderHost::Phase::Idle) {
            host_->shutdown(nullptr);
            qttest::waitUntil([this] { return host_->phase() == RecorderHost::Phase::Idle; },
                              20000);
        }
    }

    static QVariantMap settings(const QString &url) {
        return {{kUrlKey, url},
                {kResolutionKey, qlonglong{0}},
                {kOrientationKey, qlonglong{1}},
                {kAudioSourceKey, qlonglong{1}},
                {kCamSourceKey, qlonglong{0}},
                {kFloatMarkerKey, qlonglong{0}}};
    }
    static QString fileUrl(const QString &name) {
        return QStringLiteral("file://") + AllAppTweak::recordingsDir() + QLatin1Char('/') + name;
    }

    void start(const QString &name = QStringLiteral("a.mov")) {
        startWith(settings(fileUrl(name)));
    }
    void startWith(const std::optional<QVariantMap> &info) { host_->start(info); }
    void stop() { host_->stop(); }

    bool waitFor(const std::string &name, int times = 1) {
        return qttest::waitUntil(
            [&] { return std::count(posted.begin(), posted.end(), name) >= times; }, 20000);
    }
    // Idle, and every task queued on the main queue so far has run.
    bool settle() {
        if (!qttest::waitUntil([this] { return host_->phase() == RecorderHost::Phase::Idle; },
                               20000)) {
            return false;
        }
        bool drained = false;
        DispatchQueue::main().async([&drained] { drained = true; });
        return qttest::waitUntil([&drained] { return drained; });
    }

    RecorderHost &host() { return *host_; }

    Names posted;
    std::vector<bool> trailerAtCleanStop;

private:
    fake::Install install_;
    std::shared_ptr<RecorderHost> host_;
};

fake::Settings slowPrepare() {
    fake::Settings settings;
    settings.videoParamsDelayMs = 300;
    return settings;
}

fake::Settings failingPrepare() {
    fake::Settings settings;
    settings.failingOps = {"muxer.start"};
    return settings;
}

fake::Settings failingSound() {
    fake::Settings settings;
    settings.failingAudioFrames = {3};
    return settings;
}

TEST(RecorderHostTest, AnswersEveryStartAndEveryStopExactlyOnce) {
    struct Case {
        const char *what;
        fake::Settings settings;
        std::function<void(Harness &)> commands;
        Names expected;
    };
    const Case cases[] = {
        {"start, stop",
         {},
         [](Harness &h) {
             h.start();
             ASSERT_TRUE(h.waitFor("prepared_successful"));
             h.stop();
         },
         {"prepared_successful", "stop_without_error"}},
        {"a stop with nothing recording", {}, [](Harness &h) { h.stop(); }, {"stop_with_error"}},
        {"a refused output, then its stop",
         {},
         [](Harness &h) {
             h.startWith(Harness::settings(QStringLiteral("file:///etc/passwd")));
             h.stop();
         },
         {"preapred_failed", "stop_with_error"}},
        {"a start without its dictionary",
         {},
         [](Harness &h) {
             h.startWith(std::nullopt);
             h.stop();
         },
         {"preapred_failed", "stop_with_error"}},
        {"preparing fails, then the stop",
         failingPrepare(),
         [](Harness &h) {
             h.start();
             ASSERT_TRUE(h.waitFor("preapred_failed"));
             h.stop();
         },
         {"preapred_failed", "stop_with_error"}},
        {"a stop while preparing waits for the start's answer",
         slowPrepare(),
         [](Harness &h) {
             h.start();
             h.stop();
         },
         {"prepared_successful", "stop_without_error"}},
        {"a stop while preparing that fails",
         failingPrepare(),
         [](Harness &h) {
             h.start();
             h.stop();
         },
         {"preapred_failed", "stop_with_error"}},
        {"two stops, two answers",
         {},
         [](Harness &h) {
             h.start();
             ASSERT_TRUE(h.waitFor("prepared_successful"));
             h.stop();
             h.stop();
         },
         {"prepared_successful", "stop_without_error", "stop_without_error"}},
        {"a second start while recording is refused",
         {},
         [](Harness &h) {
             h.start();
             ASSERT_TRUE(h.waitFor("prepared_successful"));
             h.start(QStringLiteral("b.mov"));
             h.stop();
         },
         {"prepared_successful", "failed_to_start", "stop_without_error"}},
        {"a second start while preparing is refused",
         slowPrepare(),
         [](Harness &h) {
             h.start();
             h.start(QStringLiteral("b.mov"));
             ASSERT_TRUE(h.waitFor("prepared_successful"));
             h.stop();
         },
         {"failed_to_start", "prepared_successful", "stop_without_error"}},
        {"an error while recording is answered at the stop",
         failingSound(),
         [](Harness &h) {
             qttest::LogCapture log;
             h.start();
             ASSERT_TRUE(h.waitFor("prepared_successful"));
             ASSERT_TRUE(qttest::waitUntil([&log] {
                 for (const std::string &line : log.lines()) {
                     if (line.rfind("pivora-host: an error while recording", 0) == 0) {
                         return true;
                     }
                 }
                 return false;
             }));
             EXPECT_EQ(h.host().phase(), RecorderHost::Phase::Recording)
                 << "an error does not end the recording";
             h.stop();
         },
         {"prepared_successful", "stop_with_error"}},
        {"a new recording after a clean one",
         {},
         [](Harness &h) {
             h.start();
             ASSERT_TRUE(h.waitFor("prepared_successful"));
             h.stop();
             ASSERT_TRUE(h.waitFor("stop_without_error"));
             h.start(QStringLiteral("b.mov"));
             ASSERT_TRUE(h.waitFor("prepared_successful", 2));
             h.stop();
         },
         {"prepared_successful", "stop_without_error", "prepared_successful",
          "stop_without_error"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Harness harness(c.settings);
        c.commands(harness);
        ASSERT_TRUE(harness.settle());
        EXPECT_EQ(harness.posted, c.expected);
        for (size_t i = 0; i < harness.posted.size(); ++i) {
            if (harness.posted[i] == "stop_without_error") {
                EXPECT_TRUE(harness.trailerAtCleanStop[i]) << "answered before the file was done";
            }
        }
    }
}

TEST(RecorderHostTest, ARefusedSecondStartLeavesTheRunningRecordingAlone) {
    Harness harness({});
    harness.start(QStringLiteral("first.mov"));
    ASSERT_TRUE(harness.waitFor("prepared_successful"));
    harness.start(QStringLiteral("second.mov"));
    EXPECT_EQ(harness.host().phase(), RecorderHost::Phase::Recording);
    harness.stop();
    ASSERT_TRUE(harness.settle());
    const fake::Record record = fake::record();
    EXPECT_NE(record.output.find("first.mov"), std::string::npos) << record.output;
    EXPECT_TRUE(record.trailerWritten);
    EXPECT_EQ(std::count(record.calls.begin(), record.calls.end(), "muxer.start"), 1);
}

TEST(RecorderHostTest, ShutdownFinishesTheRecordingAndTellsTheApplication) {
    Harness harness({});
    harness.start();
    ASSERT_TRUE(harness.waitFor("prepared_successful"));
    bool done = false;
    harness.host().shutdown([&done] { done = true; });
    ASSERT_TRUE(qttest::waitUntil([&done] { return done; }, 20000));
    EXPECT_TRUE(fake::record().trailerWritten);
    harness.start(QStringLiteral("b.mov"));
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(harness.posted,
              (Names{"prepared_successful", "stop_without_error", "failed_to_start"}));
}

TEST(RecorderHostTest, AnIdleShutdownEndsAtOnceWithoutAnswers) {
    Harness harness({});
    bool done = false;
    harness.host().shutdown([&done] { done = true; });
    ASSERT_TRUE(qttest::waitUntil([&done] { return done; }));
    EXPECT_TRUE(harness.posted.empty());
}

TEST(RecorderHostTest, TheStreamKeyStaysOutOfTheLog) {
    qttest::LogCapture log;
    {
        Harness harness({});
        harness.startWith(Harness::settings(QStringLiteral("rtmp://127.0.0.1/live/SECRETKEY")));
        ASSERT_TRUE(harness.waitFor("prepared_successful"));
        harness.stop();
        ASSERT_TRUE(harness.settle());
        harness.startWith(Harness::settings(QStringLiteral("http://u:SECRETKEY@h/SECRETKEY")));
        ASSERT_TRUE(harness.waitFor("preapred_failed"));
    }
    bool named = false;
    for (const std::string &line : log.lines()) {
        if (line.rfind("pivora-host:", 0) == 0) {
            EXPECT_EQ(line.find("SECRETKEY"), std::string::npos) << line;
            named = named ||
                    line.find("rtmp://127.0.0.1/live/<stream key hidden>") != std::string::npos;
        }
    }
    EXPECT_TRUE(named) << "the host says which address it records to";
}

}  // namespace
