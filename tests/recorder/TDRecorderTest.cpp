/*
 * Tests the TDRecorder front end against the fake components set up by fake::Install: the defaults
 * chosen for each kind of output, refusal of bad configurations, the prepare, start, pause and
 * stop sequence, and how errors from TDRecorder and its TDRecorderWorker reach the caller. Events
 * records every answer block and checks that each ran on the thread that built it. The tests pump
 * MainLoop until the expected number of answers has arrived. Some tests hold the fake encoder's
 * parameter sets, to show that other calls answer without waiting and that answers keep the order
 * of the calls.
 */
#include "recorder/TDRecorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "FakeComponents.h"
#include "platform/dispatch/Dispatch.h"
#include "recorder/TDRecorderWorker.h"
#include "tests/support/TestSupport.h"

using testing_support::LogCapture;
using testing_support::waitFor;

namespace {

// What reached the caller's blocks, in order, and whether each came on the main thread.
struct Events {
    // Answers in arrival order: an error block adds "error <domain> <code>", any other block adds
    // its name, and either adds a marker when it was handed a null recorder.
    std::vector<std::string> seen;
    bool allOnMain = true;
    // Taken when Events is built, so the test's own thread counts as the main thread for every
    // later check.
    std::thread::id mainThread = std::this_thread::get_id();

    void add(const std::string &event) {
        // Once a single block runs on another thread, this stays false for the rest of the test.
        allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
        seen.push_back(event);
    }
    TDRecorder::ErrorBlock errorBlock() {
        // Captures this, so the Events must outlive every block the recorder may still run. The
        // "(no recorder)" prefix is absent when a recorder is passed, which is how
        // InvalidConfigurations shows that even a refused configuration hands a live recorder to
        // its error block.
        return [this](std::shared_ptr<TDRecorder> recorder, ErrorPtr error) {
            add(std::string(recorder ? "" : "(no recorder) ") + "error " + error->domain() + " " +
                std::to_string(error->code()));
        };
    }
    TDRecorder::Block block(const std::string &name) {
        return [this, name](std::shared_ptr<TDRecorder> recorder) {
            add(name + (recorder ? "" : " (no recorder)"));
        };
    }
    bool waitForCount(size_t count) {
        // Pumps the main loop so that queued blocks can run. Returns false if fewer than count
        // answers have come when the limit of 10.0 runs out.
        return MainLoop::runUntil([&] { return seen.size() >= count; }, 10.0);
    }
};

// The same .mov file output for every test here; DefaultsDependOnTheKindOfOutput shows that a
// network URL gets other defaults.
std::shared_ptr<TDRecorderConfigure> movConfig() {
    return TDRecorderConfigure::defaultConfigureForRecordScreenVoiceWithOutputUrl(
        Url::fileURLWithPath("/recordings/a.mov"));
}

class TDRecorderTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Runs whatever the test left queued before contexts are counted, so a context freed by a
        // late block is not taken for a leak.
        MainLoop::drain();
        EXPECT_EQ(fake::liveContexts(), 0);
    }
};

TEST(TDRecorderConfigureTest, DefaultsDependOnTheKindOfOutput) {
    struct Case {
        std::optional<Url> url;
        int resolution;
        int videoBitrate;
    };
    // A file output expects resolution 720 and bitrate 8000000, and an rtmp URL expects 360 and
    // 1000000. Every other field checked below is the same for both.
    const Case cases[] = {
        {Url::fileURLWithPath("/home/u/Documents/Pivora/a.mov"), 720, 8000000},
        {Url::URLWithString("rtmp://live.example/app/key"), 360, 1000000},
    };
    for (const Case &c : cases) {
        auto config = TDRecorderConfigure::defaultConfigureForRecordScreenVoiceWithOutputUrl(c.url);
        EXPECT_EQ(config->outputUrl(), c.url);
        EXPECT_EQ(config->resolution(), c.resolution);
        EXPECT_EQ(config->videoBitrate(), c.videoBitrate);
        EXPECT_EQ(config->audioCodecId(), 2);
        EXPECT_EQ(config->audioBitrate(), 64000);
        EXPECT_EQ(config->channels(), 2);
        EXPECT_EQ(config->sampleRate(), 44100);
        EXPECT_EQ(config->fps(), 30.0);
        EXPECT_EQ(config->orientation(), 0);
        EXPECT_EQ(config->audioSource(), 1);
        EXPECT_EQ(config->videoSource(), 1);
        EXPECT_FALSE(config->headers().has_value());
        EXPECT_FALSE(config->isBroadcast());
    }
}

TEST_F(TDRecorderTest, InvalidConfigurationsGiveNoRecorderAndLaterAnError) {
    struct Case {
        const char *name;
        int audioSource;
        int videoSource;
        bool withUrl;
    };
    // Sound source 2 is refused by init itself. An unknown picture source alongside sound passes
    // init and fails only in prepare, as FailedPrepareReportsPrepareFailedAndStopStillCompletes
    // shows.
    const Case cases[] = {
        {"unknown sound source", 2, 1, true},
        {"no source", 0, 0, true},
        {"no output", 1, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake::Install install;
        LogCapture log;
        Events events;
        auto config = movConfig();
        config->setAudioSource(c.audioSource);
        config->setVideoSource(c.videoSource);
        if (!c.withUrl) {
            config->setOutputUrl(std::nullopt);
        }
        // Init answers nullptr at once; the error arrives later through the main loop, with the
        // TDRecorder domain and code -101.
        EXPECT_EQ(TDRecorder::initWithConfigure(config, events.errorBlock()), nullptr);
        EXPECT_TRUE(events.seen.empty()) << "the error came before init returned";
        ASSERT_TRUE(events.waitForCount(1));
        EXPECT_EQ(events.seen, std::vector<std::string>{"error TDRecorder -101"});
        EXPECT_TRUE(events.allOnMain);
        // Exactly one DEALLOC line after the error shows that the refused recorder lived only as
        // long as delivering its error needed.
        EXPECT_EQ(log.count("TDRecorder DEALLOC!"), 1) << "kept alive only until the error";
    }
}

TEST_F(TDRecorderTest, RecordsFromPrepareToStop) {
    fake::Install install;
    Events events;
    LogCapture log;
    {
        auto config = movConfig();
        auto recorder = TDRecorder::initWithConfigure(config, events.errorBlock());
        // Drops the test's reference, so the TDRecorderConfigure DEALLOC line checked below can
        // only appear once the recorder lets its own reference go.
        config.reset();
        ASSERT_TRUE(recorder);
        EXPECT_FALSE(recorder->start()) << "start before prepare";
        EXPECT_EQ(recorder->currentDuration(), 0);

        EXPECT_TRUE(recorder->prepareWithSuccessfulBlock(events.block("prepared")));
        ASSERT_TRUE(events.waitForCount(1));
        EXPECT_EQ(events.seen[0], "prepared");
        EXPECT_FALSE(recorder->isRecording());

        ASSERT_TRUE(recorder->start());
        EXPECT_TRUE(recorder->isRecording());
        // The duration grows only while recording, so the pause that follows has a nonzero value
        // to hold.
        ASSERT_TRUE(waitFor([&] { return recorder->currentDuration() > 0.1; }));
        ASSERT_TRUE(recorder->pause());
        EXPECT_FALSE(recorder->isRecording());
        ASSERT_TRUE(recorder->start());
        // config() still answers the default resolution in the middle of a recording.
        EXPECT_EQ(recorder->config()->resolution(), 720);

        EXPECT_TRUE(recorder->stopWithCompleteBlock(events.block("stopped")));
        ASSERT_TRUE(events.waitForCount(2));
        EXPECT_EQ(events.seen, (std::vector<std::string>{"prepared", "stopped"}));
        EXPECT_TRUE(events.allOnMain);
        // The trailer was already written by the time "stopped" ran.
        EXPECT_TRUE(fake::record().trailerWritten);

        // Spent after stop.
        EXPECT_FALSE(recorder->start());
        EXPECT_FALSE(recorder->pause());
        EXPECT_FALSE(recorder->isRecording());
        EXPECT_EQ(recorder->currentDuration(), 0);
    }
    // The stop's background task may hold the last reference a moment after its completion ran.
    const char *lines[] = {"TDRecorder DEALLOC!", "TDRecorderWorker DEALLOC!",
                           "TDRecorderConfigure DEALLOC!"};
    // Polls instead of checking once, because the last reference may drop on a background task
    // just after "stopped" ran. Each line must then appear exactly once.
    EXPECT_TRUE(MainLoop::runUntil(
        [&] {
            for (const char *line : lines) {
                if (log.count(line) == 0) {
                    return false;
                }
            }
            return true;
        },
        10.0));
    for (const char *line : lines) {
        EXPECT_EQ(log.count(line), 1) << line;
    }
}

TEST_F(TDRecorderTest, FailedPrepareReportsPrepareFailedAndStopStillCompletes) {
    fake::Install install;
    Events events;
    auto config = movConfig();
    config->setVideoSource(2);  // valid, but no picture stream can be added
    auto recorder = TDRecorder::initWithConfigure(config, events.errorBlock());
    ASSERT_TRUE(recorder);
    recorder->prepareWithSuccessfulBlock(events.block("prepared"));
    ASSERT_TRUE(events.waitForCount(1));
    // In the TDRecorder domain, -102 means prepare failed. The error block answers in place of the
    // success block, which never runs.
    EXPECT_EQ(events.seen[0], "error TDRecorder -102");
    EXPECT_FALSE(recorder->start());

    // Stop after a failed prepare still runs its block, and every component context is freed by
    // then.
    recorder->stopWithCompleteBlock(events.block("stopped"));
    ASSERT_TRUE(events.waitForCount(2));
    EXPECT_EQ(events.seen[1], "stopped");
    EXPECT_EQ(fake::liveContexts(), 0);
}

TEST_F(TDRecorderTest, PrepareTwiceReportsAnError) {
    fake::Install install;
    Events events;
    auto recorder = TDRecorder::initWithConfigure(movConfig(), events.errorBlock());
    recorder->prepareWithSuccessfulBlock(events.block("prepared"));
    // Asked before the first prepare has answered, yet its -102 comes second.
    recorder->prepareWithSuccessfulBlock(events.block("prepared again"));
    ASSERT_TRUE(events.waitForCount(2));
    EXPECT_EQ(events.seen, (std::vector<std::string>{"prepared", "error TDRecorder -102"}));
    recorder->stopWithCompleteBlock(events.block("stopped"));
    ASSERT_TRUE(events.waitForCount(3));
}

TEST_F(TDRecorderTest, PrepareWithoutSuccessBlockStillPrepares) {
    fake::Install install;
    Events events;
    auto recorder = TDRecorder::initWithConfigure(movConfig(), events.errorBlock());
    // A null success block is accepted.
    recorder->prepareWithSuccessfulBlock(nullptr);
    // Nothing says when it is done: start answers YES once it is.
    ASSERT_TRUE(waitFor([&] { return recorder->start(); }));
    // muxerStarted shows that start followed a complete prepare.
    EXPECT_TRUE(fake::record().muxerStarted);
    recorder->stopWithCompleteBlock(events.block("stopped"));
    ASSERT_TRUE(events.waitForCount(1));
    EXPECT_EQ(events.seen, std::vector<std::string>{"stopped"});
}

TEST_F(TDRecorderTest, StopWithoutPrepareCompletes) {
    fake::Install install;
    Events events;
    auto recorder = TDRecorder::initWithConfigure(movConfig(), events.errorBlock());
    // Pause before prepare is refused.
    EXPECT_FALSE(recorder->pause());
    recorder->stopWithCompleteBlock(events.block("stopped"));
    ASSERT_TRUE(events.waitForCount(1));
    EXPECT_EQ(events.seen, std::vector<std::string>{"stopped"});
    // A stop with nothing prepared makes no call to any component.
    EXPECT_TRUE(fake::record().calls.empty());
}

TEST_F(TDRecorderTest, ErrorsDuringTheRecordingReachTheMainQueue) {
    fake::Settings settings;
    // Picture frame 4 fails to encode. The worker's -101 comes through the recorder's error block
    // with the TDRecorderWorker domain kept.
    settings.failingVideoFrames = {4};
    fake::Install install(settings);
    Events events;
    auto recorder = TDRecorder::initWithConfigure(movConfig(), events.errorBlock());
    recorder->prepareWithSuccessfulBlock(events.block("prepared"));
    ASSERT_TRUE(events.waitForCount(2));
    EXPECT_EQ(events.seen, (std::vector<std::string>{"prepared", "error TDRecorderWorker -101"}));
    EXPECT_TRUE(events.allOnMain);
    EXPECT_TRUE(recorder->start()) << "a lost picture does not stop the recording";
    recorder->stopWithCompleteBlock(events.block("stopped"));
    ASSERT_TRUE(events.waitForCount(3));
}

TEST_F(TDRecorderTest, AnErrorDuringPrepareComesAfterPreparesAnswer) {
    fake::Settings settings;
    settings.failingAudioFrames = {0};
    settings.videoParamsDelayMs = 300;  // the first sound frame fails while prepare waits
    fake::Install install(settings);
    Events events;
    auto recorder = TDRecorder::initWithConfigure(movConfig(), events.errorBlock());
    recorder->prepareWithSuccessfulBlock(events.block("prepared"));
    ASSERT_TRUE(events.waitForCount(2));
    // The failure happened while prepare was still waiting, yet it reaches the caller only after
    // "prepared".
    EXPECT_EQ(events.seen, (std::vector<std::string>{"prepared", "error TDRecorderWorker -100"}));
    recorder->stopWithCompleteBlock(events.block("stopped"));
    ASSERT_TRUE(events.waitForCount(3));
}

TEST_F(TDRecorderTest, AStoredErrorReplacesPreparesAnswer) {
    // Stored before the second prepare: that prepare's failure shows the stored error.
    fake::Settings settings;
    // Picture frame 0 fails during the first prepare, so its -101 arrives after "prepared" and is
    // stored.
    settings.failingVideoFrames = {0};
    fake::Install install(settings);
    Events events;
    auto recorder = TDRecorder::initWithConfigure(movConfig(), events.errorBlock());
    recorder->prepareWithSuccessfulBlock(events.block("prepared"));
    ASSERT_TRUE(events.waitForCount(2));
    recorder->prepareWithSuccessfulBlock(events.block("prepared again"));
    ASSERT_TRUE(events.waitForCount(3));
    // The second prepare fails as in PrepareTwiceReportsAnError, but its answer carries the stored
    // -101 instead of -102.
    EXPECT_EQ(events.seen[2], "error TDRecorderWorker -101");
    recorder->stopWithCompleteBlock(events.block("stopped"));
    ASSERT_TRUE(events.waitForCount(4));
}

TEST_F(TDRecorderTest, AnOutputThatCouldNotBeFinishedIsReportedBeforeTheStopCompletes) {
    fake::Settings settings;
    settings.failingOps = {"muxer.stop"};
    fake::Install install(settings);
    Events events;
    auto recorder = TDRecorder::initWithConfigure(movConfig(), events.errorBlock());
    recorder->prepareWithSuccessfulBlock(events.block("prepared"));
    ASSERT_TRUE(events.waitForCount(1));
    ASSERT_TRUE(recorder->start());
    recorder->stopWithCompleteBlock(events.block("stopped"));
    ASSERT_TRUE(events.waitForCount(3));
    // In the worker's domain, -102 means the output could not be finished, which is not
    // TDRecorder's -102 for prepare. It must arrive before "stopped".
    EXPECT_EQ(events.seen,
              (std::vector<std::string>{"prepared", "error TDRecorderWorker -102", "stopped"}));
}

TEST_F(TDRecorderTest, VideoParametersThatNeverComeFailPrepare) {
    fake::Settings settings;
    settings.deliverVideoParams = false;
    fake::Install install(settings);
    // The wait limit is a static setting of TDRecorderWorker, so the old value is kept here and
    // put back once the answer has arrived, leaving later tests unaffected.
    const double limit = TDRecorderWorker::videoParamsWaitLimit();
    TDRecorderWorker::setVideoParamsWaitLimit(0.3);
    Events events;
    auto recorder = TDRecorder::initWithConfigure(movConfig(), events.errorBlock());
    recorder->prepareWithSuccessfulBlock(events.block("prepared"));
    ASSERT_TRUE(events.waitForCount(1));
    TDRecorderWorker::setVideoParamsWaitLimit(limit);
    EXPECT_EQ(events.seen[0], "error TDRecorder -102");
    recorder->stopWithCompleteBlock(events.block("stopped"));
    ASSERT_TRUE(events.waitForCount(2));
}

// Lets the held parameter sets go if the test is stuck, so that it fails instead of hanging.
class ReleaseLater {
public:
    // mutex_, cond_ and done_ are declared before thread_, so they are built before the thread
    // starts using them.
    ReleaseLater()
        : thread_([this] {
              std::unique_lock lock(mutex_);
              // Wakes on done_ or after 20 seconds. Only on a timeout are the parameter sets
              // released, which lets a stuck prepare end so the test fails on its own checks.
              if (!cond_.wait_for(lock, std::chrono::seconds(20), [this] { return done_; })) {
                  fake::releaseVideoParams();
              }
          }) {}
    // Declared after fake::Install in each test, so it is destroyed first and joins while the
    // fakes still exist.
    ~ReleaseLater() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cond_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool done_ = false;
    std::thread thread_;
};

// Prepare can wait long for the encoder's parameter sets and the network; the other calls do
// not wait behind it, and answer as before a successful prepare.
TEST_F(TDRecorderTest, CallsAnswerWhilePrepareWaits) {
    fake::Settings settings;
    settings.holdVideoParams = true;
    fake::Install install(settings);
    ReleaseLater guard;
    Events events;
    auto recorder = TDRecorder::initWithConfigure(movConfig(), events.errorBlock());
    recorder->prepareWithSuccessfulBlock(events.block("prepared"));
    // Waits until prepare is blocked inside the fake encoder before asking the other calls.
    ASSERT_TRUE(waitFor([] { return fake::videoParamsHeld(); }));

    EXPECT_EQ(recorder->currentDuration(), 0.0);
    EXPECT_FALSE(recorder->start());
    EXPECT_FALSE(recorder->pause());
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_NE(recorder->config(), nullptr);
    EXPECT_TRUE(fake::videoParamsHeld()) << "the calls waited for prepare to end";

    // Lets prepare finish; once "prepared" has come, start succeeds.
    fake::releaseVideoParams();
    ASSERT_TRUE(events.waitForCount(1));
    EXPECT_EQ(events.seen[0], "prepared");
    EXPECT_TRUE(recorder->start());
    EXPECT_TRUE(waitFor([&] { return recorder->currentDuration() > 0; }));
    recorder->stopWithCompleteBlock(events.block("stopped"));
    ASSERT_TRUE(events.waitForCount(2));
    EXPECT_FALSE(recorder->start()) << "spent after stop";
    EXPECT_EQ(recorder->currentDuration(), 0.0);
}

// Answers keep the order of the calls: a stop or a second prepare asked while prepare waits
// is answered after it, and a failed prepare's answer comes before the stop's.
TEST_F(TDRecorderTest, AnswersComeInTheOrderOfTheCalls) {
    for (bool prepares : {true, false}) {
        SCOPED_TRACE(prepares ? "prepare succeeds" : "prepare fails");
        fake::Settings settings;
        settings.holdVideoParams = true;
        if (!prepares) {
            // With muxer.start failing, the first prepare fails with -102, but only after the
            // parameter sets are released.
            settings.failingOps = {"muxer.start"};
        }
        fake::Install install(settings);
        ReleaseLater guard;
        Events events;
        auto recorder = TDRecorder::initWithConfigure(movConfig(), events.errorBlock());
        recorder->prepareWithSuccessfulBlock(events.block("prepared"));
        ASSERT_TRUE(waitFor([] { return fake::videoParamsHeld(); }));
        recorder->prepareWithSuccessfulBlock(events.block("prepared twice"));
        recorder->stopWithCompleteBlock(events.block("stopped"));
        // runUntil answers false when 0.2 passes with no answer: neither the second prepare nor
        // the stop got ahead of the waiting prepare.
        EXPECT_FALSE(MainLoop::runUntil([&] { return !events.seen.empty(); }, 0.2))
            << "answered before prepare ended";
        fake::releaseVideoParams();
        ASSERT_TRUE(events.waitForCount(3));
        // Only the first answer changes between the two runs. The second prepare always gets -102,
        // and the stop always answers last.
        const std::string first = prepares ? "prepared" : "error TDRecorder -102";
        EXPECT_EQ(events.seen,
                  (std::vector<std::string>{first, "error TDRecorder -102", "stopped"}));
    }
}

}  // namespace
