/*
 * Tests TDRecorderWorker directly against the fake components. Prepare opens the muxer, sets up
 * sound capture and its encoder, then picture capture and its encoder, and starts both captures
 * before the muxer starts. Capture runs from then on, but packets reach the muxer only after
 * start. The tests cover which configurations init accepts, the output size, the shared time line
 * of both streams, how writing ends at stop, and that each kind of failure reaches the error block
 * once, on a thread other than the caller's. fake::record snapshots the calls and the written
 * packets, and the fixture checks that no context or picture reference outlives a test.
 */
#include "recorder/TDRecorderWorker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "FakeComponents.h"
#include "tests/support/TestSupport.h"

using testing_support::waitFor;

namespace {

// What prepare asks of the components, in order.
const std::vector<std::string> kPrepareSteps = {
    "muxer.open",
    "acap.init",
    "acap.set_data_callback",
    "acap.get_format",
    "aenc.init",
    "aenc.set_packet_callback",
    "acap.get_format",
    "aenc.prepare",
    "acap.setup",
    "muxer.add_audio_stream",
    "vcap.init",
    "vcap.prepare",
    "venc.init",
    "venc.start",
    "acap.start",
    "vcap.start",
    "muxer.add_video_stream",
    "muxer.start",
};

// Every worker test writes to the same .mov path. The sources are set after the defaults, so
// either one can be 0 or an unknown value.
std::shared_ptr<TDRecorderConfigure> movConfig(int audioSource = 1, int videoSource = 1) {
    auto config = TDRecorderConfigure::defaultConfigureForRecordScreenVoiceWithOutputUrl(
        Url::fileURLWithPath("/recordings/a.mov"));
    config->setAudioSource(audioSource);
    config->setVideoSource(videoSource);
    return config;
}

// The error block defaults to null, for tests that do not watch errors.
std::shared_ptr<TDRecorderWorker> makeWorker(std::shared_ptr<TDRecorderConfigure> config,
                                             TDRecorderWorker::ErrorBlock block = nullptr) {
    return TDRecorderWorker::initWithConfigure(std::move(config), std::move(block));
}

// When both sources are added, stream 0 carries sound and stream 1 pictures; the time line test
// reads them that way.
int countStream(const fake::Record &record, int index) {
    int n = 0;
    for (const auto &packet : record.written) {
        n += packet.streamIndex == index ? 1 : 0;
    }
    return n;
}

// Points into record.written, so the result is valid only while that Record lives.
const fake::WrittenPacket *firstOf(const fake::Record &record, int index) {
    for (const auto &packet : record.written) {
        if (packet.streamIndex == index) {
            return &packet;
        }
    }
    return nullptr;
}

TEST(TDRecorderWorkerConfig, ValidityFollowsSourcesUrlAndTables) {
    struct Case {
        const char *name;
        int audioSource;
        int videoSource;
        bool withUrl;
        bool withMuxer;
        bool encoderAcceptsFormat;
        bool valid;
    };
    // Sound source 2 is invalid at init. Picture source 2 passes init as long as sound is on, and
    // is refused only in prepare.
    const Case cases[] = {
        {"both sources", 1, 1, true, true, true, true},
        {"picture only", 0, 1, true, true, true, true},
        {"sound only", 1, 0, true, true, true, true},
        {"no source", 0, 0, true, true, true, false},
        {"unknown sound source", 2, 1, true, true, true, false},
        {"unknown picture source with sound", 1, 2, true, true, true, true},
        {"unknown picture source alone", 0, 2, true, true, true, false},
        {"no output url", 1, 1, false, true, true, false},
        {"no muxer", 1, 1, true, false, true, false},
        {"encoder refuses the capture format", 1, 1, true, true, false, false},
        {"refused format does not matter without sound", 0, 1, true, true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake::Install install;
        // A copy of the fake encoder whose accepts_sample_format refuses every format. It and the
        // set that points to it last only for this iteration.
        TDAudioEncoder picky = fake::kAudioEncoder;
        picky.accepts_sample_format = [](int) { return false; };
        // Starts from what fake::Install put in place and replaces only the part the case needs.
        TDComponentSet set = TDComponentsCurrent();
        if (!c.withMuxer) {
            set.muxer = nullptr;
        }
        if (!c.encoderAcceptsFormat) {
            set.audioEncoder = &picky;
        }
        TDComponentsInstall(set);

        auto config = movConfig(c.audioSource, c.videoSource);
        if (!c.withUrl) {
            config->setOutputUrl(std::nullopt);
        }
        // Init itself returns nullptr for an invalid configuration.
        EXPECT_EQ(makeWorker(config) != nullptr, c.valid);
    }
}

TEST(TDRecorderWorkerConfig, OutputSizeKeepsTheAspectCapsAndIsEven) {
    struct Case {
        int captureWidth, captureHeight, resolution, width, height;
    };
    // The expected sizes cap the short side at the resolution, at the capture's short side and at
    // 1080, scale the long side with it, and keep both even. For 750x1334 at 720, 1334 × 720 / 750
    // = 1280.64 and 1280 is expected. For 2000x3000 at 1081 the cap gives 1080, and 3000 × 1080 /
    // 2000 = 1620.
    const Case cases[] = {
        {750, 1334, 720, 720, 1280},     // portrait screen
        {1334, 750, 1080, 1334, 750},    // landscape, capped by the short side
        {750, 1334, 2000, 750, 1334},    // capped by the screen
        {2000, 3000, 1081, 1080, 1620},  // capped at 1080
        {1080, 1920, 721, 720, 1280},    // odd sizes lose their lowest bit
        {1000, 1000, 500, 500, 500},     // square
    };
    for (const Case &c : cases) {
        int32_t width = 0, height = 0;
        TDRecorderWorker::outputSize(c.captureWidth, c.captureHeight, c.resolution, &width,
                                     &height);
        EXPECT_EQ(width, c.width) << c.captureWidth << "x" << c.captureHeight << " @"
                                  << c.resolution;
        EXPECT_EQ(height, c.height)
            << c.captureWidth << "x" << c.captureHeight << " @" << c.resolution;
    }
}

class TDRecorderWorkerTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Checked after every test, including ones whose prepare failed halfway.
        EXPECT_EQ(fake::liveContexts(), 0) << "a component context was not freed";
        EXPECT_EQ(fake::livePictures(), 0) << "a picture reference was not dropped";
    }
};

TEST_F(TDRecorderWorkerTest, PrepareRunsItsStepsInOrderAndHoldsPacketsUntilStart) {
    fake::Install install;
    auto worker = makeWorker(movConfig());
    ASSERT_TRUE(worker);
    ASSERT_TRUE(worker->prepare());

    const std::vector<std::string> expected = kPrepareSteps;
    fake::Record record = fake::record();
    // acap.get_format appears twice in kPrepareSteps, and the recorded calls must match that
    // exactly.
    EXPECT_EQ(record.calls, expected);
    EXPECT_EQ(record.output, "/recordings/a.mov");
    EXPECT_FALSE(record.hadHeaders);
    EXPECT_EQ(record.captureBufferBytes, fake::settings().audioFrameBytes);
    EXPECT_EQ(record.audioEncoderInChannels, 2);
    EXPECT_EQ(record.audioEncoderInRate, 44100);
    // The encoder is set to the output size, not the capture size.
    EXPECT_EQ(record.encoderWidth, 720);
    EXPECT_EQ(record.encoderHeight, 1280);

    // Capture runs from prepare on, but nothing is written before start.
    ASSERT_TRUE(waitFor([] { return fake::audioDeliveredUs() > 100000; }));
    EXPECT_TRUE(fake::record().written.empty());
    EXPECT_FALSE(worker->isRecording());

    ASSERT_TRUE(worker->start());
    EXPECT_TRUE(worker->isRecording());
    ASSERT_TRUE(waitFor([] {
        fake::Record r = fake::record();
        return countStream(r, 0) > 10 && countStream(r, 1) > 10;
    }));
    // Stop returns only after writing has ended, so the trailer is already written here.
    EXPECT_TRUE(worker->stop());
    EXPECT_FALSE(worker->isRecording());

    record = fake::record();
    EXPECT_TRUE(record.trailerWritten);
    // The first records of both kinds carry the same stamp, so both start at 0 on the shared
    // time line; the first packets are those captured before start.
    ASSERT_TRUE(firstOf(record, 0));
    ASSERT_TRUE(firstOf(record, 1));
    EXPECT_EQ(firstOf(record, 0)->pts, 0);
    EXPECT_EQ(firstOf(record, 1)->pts, 0);
    // The first picture packet written must be a key frame.
    EXPECT_TRUE(firstOf(record, 1)->key);
}

TEST_F(TDRecorderWorkerTest, WriterEndsOnlyAfterTheLastSourceEnds) {
    fake::Settings settings;
    settings.videoShutdownDelayMs = 150;  // audio's end marker comes well before video's
    fake::Install install(settings);
    auto worker = makeWorker(movConfig());
    ASSERT_TRUE(worker->prepare());
    ASSERT_TRUE(worker->start());
    ASSERT_TRUE(waitFor([] { return countStream(fake::record(), 1) > 5; }));
    worker->stop();

    const fake::Record record = fake::record();
    EXPECT_TRUE(record.trailerWritten);
    // kLastVideoPacketSize marks the picture stream's final packet. Finding it proves that writing
    // went on past the sound's end marker.
    EXPECT_TRUE(std::any_of(
        record.written.begin(), record.written.end(),
        [](const fake::WrittenPacket &p) { return p.size == fake::kLastVideoPacketSize; }))
        << "the writer ended at the first end marker";
}

TEST_F(TDRecorderWorkerTest, OneSourceEndsTheWriterAtItsOwnEndMarker) {
    for (int audioSource : {0, 1}) {
        SCOPED_TRACE(audioSource ? "sound only" : "picture only");
        fake::Install install;
        // Either sound source 1 with picture 0, or the reverse.
        auto worker = makeWorker(movConfig(audioSource, audioSource ? 0 : 1));
        ASSERT_TRUE(worker->prepare());
        ASSERT_TRUE(worker->start());
        ASSERT_TRUE(waitFor([] { return fake::record().written.size() > 5; }));
        worker->stop();
        const fake::Record record = fake::record();
        EXPECT_TRUE(record.trailerWritten);
        // Only the source that was asked for gets a muxer stream.
        EXPECT_EQ(record.audioStreamAdds, audioSource ? 1 : 0);
        EXPECT_EQ(record.videoStreamAdds, audioSource ? 0 : 1);
    }
}

TEST_F(TDRecorderWorkerTest, PauseHoldsCaptureAndDurationFollowsTheSound) {
    fake::Install install;
    auto worker = makeWorker(movConfig());
    EXPECT_EQ(worker->currentDuration(), 0);
    ASSERT_TRUE(worker->prepare());
    ASSERT_TRUE(worker->start());
    ASSERT_TRUE(waitFor([] { return fake::audioDeliveredUs() > 200000; }));

    ASSERT_TRUE(worker->pause());
    EXPECT_FALSE(worker->isRecording());
    const double pausedAt = worker->currentDuration();
    // Duration follows sound: microseconds delivered over 1e6, so 230000 µs delivered reads as
    // 0.23.
    EXPECT_DOUBLE_EQ(pausedAt, fake::audioDeliveredUs() / 1e6);
    // Nothing is delivered while paused (a negative check: give the capture time to misbehave).
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_DOUBLE_EQ(worker->currentDuration(), pausedAt);

    ASSERT_TRUE(worker->start());
    EXPECT_TRUE(worker->isRecording());
    ASSERT_TRUE(waitFor([&] { return worker->currentDuration() > pausedAt + 0.1; }));
    worker->stop();
    // Stop resets the duration to 0.
    EXPECT_EQ(worker->currentDuration(), 0);
}

// The counts of the line stop logs; false when there is no such line.
struct StopSummary {
    // -1 marks a count the line did not supply.
    long long captured = -1, encoded = -1, dropped = -1, failed = -1;
    long long audioEncoded = -1, audioFailed = -1;
};
bool findStopSummary(const std::vector<std::string> &lines, StopSummary *summary) {
    int found = 0;
    for (const std::string &line : lines) {
        StopSummary s;
        // A line matches only if sscanf fills all six counts, so the log's wording must match the
        // format exactly.
        if (std::sscanf(line.c_str(),
                        "TDRecorderWorker: video %lld captured, %lld encoded, %lld dropped (writer "
                        "full), %lld failed; audio %lld encoded, %lld failed",
                        &s.captured, &s.encoded, &s.dropped, &s.failed, &s.audioEncoded,
                        &s.audioFailed) == 6) {
            *summary = s;
            ++found;
        }
    }
    // A second matching line also fails, which catches a stop that logged its summary twice.
    return found == 1;
}

TEST_F(TDRecorderWorkerTest, EncodeFailuresAreReportedOnceEachAndTheRecordingGoesOn) {
    fake::Settings settings;
    // Two sound frames and three picture frames fail, yet only one error of each kind is expected.
    settings.failingAudioFrames = {2, 5};
    settings.failingVideoFrames = {3, 4, 8};
    fake::Install install(settings);

    std::mutex mutex;
    std::vector<std::pair<std::string, int>> errors;
    // Starts true; any block handed a null worker clears it.
    std::atomic<bool> sawWorker{true};
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> onCallerThread{false};
    auto worker = makeWorker(movConfig(), [&](std::shared_ptr<TDRecorderWorker> w, ErrorPtr e) {
        std::lock_guard lock(mutex);
        errors.emplace_back(e->domain(), e->code());
        sawWorker = sawWorker && w != nullptr;
        // Set if any block runs on the test's thread. The test expects none to, so errors must
        // come from the worker's own threads.
        onCallerThread = onCallerThread || std::this_thread::get_id() == caller;
    });
    // Capture starts before prepare so that stop's summary line is caught.
    testing_support::LogCapture log;
    ASSERT_TRUE(worker->prepare());
    ASSERT_TRUE(worker->start());
    // Past every failing frame, and more written after them.
    ASSERT_TRUE(waitFor([] { return countStream(fake::record(), 1) > 20; }));
    worker->stop();

    // Each kind once; every failure is counted.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return errors.size() >= 2;
    }));
    // Waiting 0.3 with no third error shows that later failures of the same kind are counted
    // without being reported.
    EXPECT_FALSE(waitFor(
        [&] {
            std::lock_guard lock(mutex);
            return errors.size() > 2;
        },
        0.3));
    StopSummary summary;
    ASSERT_TRUE(findStopSummary(log.lines(), &summary));
    EXPECT_EQ(summary.failed, 3);
    EXPECT_EQ(summary.audioFailed, 2);
    std::lock_guard lock(mutex);
    // Sorting puts -101 before -100, because pairs compare by domain first and then by code.
    std::sort(errors.begin(), errors.end());
    const std::vector<std::pair<std::string, int>> expected = {{"TDRecorderWorker", -101},
                                                               {"TDRecorderWorker", -100}};
    EXPECT_EQ(errors, expected);
    EXPECT_TRUE(sawWorker);
    EXPECT_FALSE(onCallerThread);
}

TEST_F(TDRecorderWorkerTest, PicturesTheBusyEncoderDropsAreCountedNotReported) {
    fake::Settings settings;
    // Pictures 2, 3 and 9 find the encoder busy and are dropped. Picture 6 and sound frame 4 truly
    // fail.
    settings.busyVideoFrames = {2, 3, 9};
    settings.failingVideoFrames = {6};
    settings.failingAudioFrames = {4};
    fake::Install install(settings);
    testing_support::LogCapture log;

    std::mutex mutex;
    std::vector<int> codes;
    auto worker = makeWorker(movConfig(), [&](std::shared_ptr<TDRecorderWorker>, ErrorPtr e) {
        std::lock_guard lock(mutex);
        codes.push_back(static_cast<int>(e->code()));
    });
    ASSERT_TRUE(worker->prepare());
    ASSERT_TRUE(worker->start());
    ASSERT_TRUE(waitFor([] { return countStream(fake::record(), 1) > 20; }));
    worker->stop();

    // Only the real failures are errors.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return codes.size() >= 2;
    }));
    {
        std::lock_guard lock(mutex);
        std::sort(codes.begin(), codes.end());
        EXPECT_EQ(codes, (std::vector<int>{-101, -100}));
    }

    // One line says where every picture went; each was either encoded or accounted for.
    StopSummary summary;
    ASSERT_TRUE(findStopSummary(log.lines(), &summary));
    EXPECT_EQ(summary.dropped, 3);
    EXPECT_EQ(summary.failed, 1);
    // Every captured picture is encoded, dropped or failed. For example, 30 captured with 3
    // dropped and 1 failed leaves 26 encoded, and 26 picture packets written.
    EXPECT_EQ(summary.captured, summary.encoded + summary.dropped + summary.failed);
    EXPECT_EQ(summary.encoded, countStream(fake::record(), 1)) << "one packet per picture";
    EXPECT_EQ(summary.audioFailed, 1);
    EXPECT_EQ(summary.audioEncoded, countStream(fake::record(), 0));
}

TEST_F(TDRecorderWorkerTest, PrepareFailsAtEachStepAndStopStillCleansUp) {
    // Every step once (the capture's format is asked for twice).
    std::vector<std::string> steps;
    for (const auto &step : kPrepareSteps) {
        if (std::find(steps.begin(), steps.end(), step) == steps.end()) {
            steps.push_back(step);
        }
    }
    // Each step fails in turn. Stop must still free whatever the earlier steps made.
    for (const std::string &step : steps) {
        SCOPED_TRACE(step);
        fake::Settings settings;
        settings.failingOps = {step};
        fake::Install install(settings);
        auto worker = makeWorker(movConfig());
        ASSERT_TRUE(worker);
        EXPECT_FALSE(worker->prepare());
        EXPECT_FALSE(worker->start());
        EXPECT_FALSE(worker->isRecording());
        EXPECT_EQ(worker->currentDuration(), 0);
        // Stop still answers true after a failed prepare, and no trailer is written.
        EXPECT_TRUE(worker->stop());
        EXPECT_FALSE(fake::record().trailerWritten);
        EXPECT_EQ(fake::liveContexts(), 0);
        EXPECT_EQ(fake::livePictures(), 0);
    }
}

TEST_F(TDRecorderWorkerTest, PrepareFailsWithoutAPictureSize) {
    fake::Settings settings;
    // A capture width of 0 is enough to make prepare fail.
    settings.captureWidth = 0;
    fake::Install install(settings);
    auto worker = makeWorker(movConfig());
    EXPECT_FALSE(worker->prepare());
    worker->stop();
}

TEST_F(TDRecorderWorkerTest, PrepareGivesUpWhenTheVideoParametersNeverCome) {
    fake::Settings settings;
    settings.deliverVideoParams = false;
    fake::Install install(settings);
    const double limit = TDRecorderWorker::videoParamsWaitLimit();
    // Lowered so the test does not wait out the full limit, and restored before the checks so
    // later tests get the usual value.
    TDRecorderWorker::setVideoParamsWaitLimit(0.3);
    auto worker = makeWorker(movConfig());
    EXPECT_FALSE(worker->prepare());
    TDRecorderWorker::setVideoParamsWaitLimit(limit);
    EXPECT_FALSE(fake::record().muxerStarted);
    worker->stop();
}

TEST_F(TDRecorderWorkerTest, UnknownPictureSourceFailsPrepare) {
    fake::Install install;
    auto worker = makeWorker(movConfig(1, 2));
    ASSERT_TRUE(worker);
    EXPECT_FALSE(worker->prepare());
    // The sound stream was already added when the picture source was refused, so stop must undo a
    // half-made output.
    EXPECT_EQ(fake::record().audioStreamAdds, 1);
    worker->stop();
}

TEST_F(TDRecorderWorkerTest, PrepareOnlyOnceAndNothingAfterStop) {
    fake::Install install;
    auto worker = makeWorker(movConfig());
    EXPECT_FALSE(worker->start()) << "start before prepare";
    EXPECT_FALSE(worker->pause()) << "pause before prepare";
    ASSERT_TRUE(worker->prepare());
    const size_t calls = fake::record().calls.size();
    // The second prepare is refused, and the unchanged call count shows it touched no component.
    EXPECT_FALSE(worker->prepare());
    EXPECT_EQ(fake::record().calls.size(), calls) << "a second prepare touched a component";
    worker->stop();
    // After stop every call is refused except a further stop, which still answers true.
    EXPECT_FALSE(worker->prepare());
    EXPECT_FALSE(worker->start());
    EXPECT_FALSE(worker->pause());
    EXPECT_TRUE(worker->stop());
}

TEST_F(TDRecorderWorkerTest, StopWithoutPrepareMakesNothing) {
    fake::Install install;
    auto worker = makeWorker(movConfig());
    EXPECT_TRUE(worker->stop());
    EXPECT_TRUE(fake::record().calls.empty());
}

TEST_F(TDRecorderWorkerTest, MovieFilesTagTheRotationOtherOutputsTurnThePicture) {
    struct Case {
        std::optional<Url> url;
        int captureOrientation;
        int rotation;
        std::string output;
    };
    // .mov and .MP4 file outputs, in either case, keep the capture at orientation 0 and tag
    // rotation 90. .flv, a path that ends in mov with no dot, and an rtmp URL keep the configured
    // orientation 3 and carry rotation 0.
    const Case cases[] = {
        {Url::fileURLWithPath("/r/a.mov"), 0, 90, "/r/a.mov"},
        {Url::fileURLWithPath("/r/a.MP4"), 0, 90, "/r/a.MP4"},
        {Url::fileURLWithPath("/r/a.flv"), 3, 0, "/r/a.flv"},
        {Url::fileURLWithPath("/r/mov"), 3, 0, "/r/mov"},
        {Url::URLWithString("rtmp://127.0.0.1/live/a.mp4"), 3, 0, "rtmp://127.0.0.1/live/a.mp4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        fake::Install install;
        auto config = TDRecorderConfigure::defaultConfigureForRecordScreenVoiceWithOutputUrl(c.url);
        config->setOrientation(3);
        // Sound is off, so only the picture path is set up.
        config->setAudioSource(0);
        auto worker = makeWorker(config);
        ASSERT_TRUE(worker->prepare());
        const fake::Record record = fake::record();
        EXPECT_EQ(record.captureOrientation, c.captureOrientation);
        EXPECT_EQ(record.videoRotation, c.rotation);
        EXPECT_EQ(record.output, c.output);
        worker->stop();
    }
}

TEST_F(TDRecorderWorkerTest, HeadersReachTheOutput) {
    fake::Install install;
    auto config = movConfig(1, 0);
    config->setHeaders("X-Test: 1\r\n");
    auto worker = makeWorker(config);
    ASSERT_TRUE(worker->prepare());
    EXPECT_TRUE(fake::record().hadHeaders);
    // Headers reach the output byte for byte.
    EXPECT_EQ(fake::record().headers, "X-Test: 1\r\n");
    worker->stop();
}

TEST_F(TDRecorderWorkerTest, DroppingARunningWorkerEndsIt) {
    fake::Install install;
    testing_support::LogCapture log;
    auto worker = makeWorker(movConfig());
    ASSERT_TRUE(worker->prepare());
    ASSERT_TRUE(worker->start());
    ASSERT_TRUE(waitFor([] { return !fake::record().written.empty(); }));
    // Dropped without a stop; the trailer is already written when reset returns, and the worker
    // logs its DEALLOC once.
    worker.reset();
    EXPECT_TRUE(fake::record().trailerWritten);
    EXPECT_EQ(log.count("TDRecorderWorker DEALLOC!"), 1);
}

// The caller's descriptor of the output file goes to the muxer, which then writes through it.
TEST_F(TDRecorderWorkerTest, TheOutputDescriptorReachesTheMuxerOfAFileOutput) {
    struct Row {
        const char *name;
        std::string url;
        bool descriptor;
        bool reachesMuxer;
        bool prepares;
    };
    const std::vector<Row> rows = {
        {"file with a descriptor", "/recordings/a.mov", true, true, true},
        {"file without one", "/recordings/a.mov", false, false, true},
        {"network output", "rtmp://127.0.0.1/live/key", true, false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        fake::Install install;
        // A leading slash picks a file URL; anything else is parsed, and the dereference assumes
        // it parses.
        const Url url =
            row.url[0] == '/' ? Url::fileURLWithPath(row.url) : *Url::URLWithString(row.url);
        auto config = TDRecorderConfigure::defaultConfigureForRecordScreenVoiceWithOutputUrl(url);
        if (row.descriptor) {
            // /dev/null gives a writable descriptor that the muxer can write through.
            config->setOutputDescriptor(open("/dev/null", O_WRONLY | O_CLOEXEC));
            ASSERT_GE(config->outputDescriptor(), 0);
        }
        auto worker = makeWorker(config);
        EXPECT_EQ(worker->prepare(), row.prepares);
        // The fake records -1 when the muxer got no descriptor. A network output ignores the
        // caller's descriptor.
        EXPECT_EQ(fake::record().outputDescriptor,
                  row.reachesMuxer ? config->outputDescriptor() : -1);
        worker->stop();
    }
    {
        SCOPED_TRACE("a descriptor the muxer refuses fails prepare");
        fake::Install install;
        auto config = movConfig();
        int fds[2];
        // Both ends are closed before use, so fds[1] names no open file.
        ASSERT_EQ(pipe(fds), 0);
        close(fds[0]);
        close(fds[1]);
        config->setOutputDescriptor(fds[1]);  // closed: the muxer cannot copy it
        auto worker = makeWorker(config);
        EXPECT_FALSE(worker->prepare());
        EXPECT_FALSE(fake::record().muxerStarted);
        worker->stop();
        // Clears the closed number from the config before the config is released.
        config->setOutputDescriptor(-1);
    }
}

// A disk that fills or a server that goes: told at the first failed write, while the
// recording runs, and once however many writes fail after it.
TEST_F(TDRecorderWorkerTest, FailedWritesAreReportedOnceWhileTheRecordingRuns) {
    fake::Settings settings;
    // Every write from the fifth on fails.
    settings.failingWritesFrom = 5;
    fake::Install install(settings);
    std::mutex mutex;
    std::vector<int> codes;
    auto worker = makeWorker(movConfig(), [&](std::shared_ptr<TDRecorderWorker>, ErrorPtr e) {
        std::lock_guard lock(mutex);
        // Errors from any other domain are recorded as 0, so they would show up against the single
        // -104.
        codes.push_back(e->domain() == "TDRecorderWorker" ? e->code() : 0);
    });
    ASSERT_TRUE(worker->prepare());
    ASSERT_TRUE(worker->start());
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return !codes.empty();
    }));
    // The failed write is reported while the recording keeps running.
    EXPECT_TRUE(worker->isRecording());
    // Many more writes fail before the stop.
    const int64_t heard = fake::audioDeliveredUs();
    // 200000 µs more sound after the report means many more failed writes before the stop.
    ASSERT_TRUE(waitFor([&] { return fake::audioDeliveredUs() > heard + 200000; }));
    worker->stop();
    std::lock_guard lock(mutex);
    EXPECT_EQ(codes, std::vector<int>{-104});
}

}  // namespace

// Both sources on one time line whose origin is the first record of either kind; a record
// stamped before the origin belongs before the recording and is left out whole.
TEST_F(TDRecorderWorkerTest, BothSourcesShareOneTimeLineFromTheFirstRecord) {
    using First = fake::Settings::First;
    constexpr int64_t kAudioBufferUs = 23219;  // 4096 bytes of stereo at 44100 Hz
    // Stamps are in µs. first sets which source's record arrives first and so fixes the origin. In
    // case one the picture at 1000000 is the origin and sound at 1500000 gets 500000. In case two
    // sound at 1000000 is the origin and the picture at 1200000 gets 200000. In case three the
    // expected first sound stamp is 990000 + 23219 - 1000000 = 13219.
    struct Case {
        const char *name;
        First first;
        int64_t firstVideoPtsUs;
        int64_t firstAudioPtsUs;
        int64_t expectedVideoPts;
        int64_t expectedAudioPts;
    } cases[] = {
        {"sound comes half a second after the picture", First::Picture, 1000000, 1500000, 0,
         500000},
        {"the picture comes after the sound", First::Sound, 1200000, 1000000, 200000, 0},
        {"a sound buffer that starts before the picture", First::Picture, 1000000, 990000, 0,
         990000 + kAudioBufferUs - 1000000},
        // Stamps 910000, 943333, 976666, 1010000: the first three are left out.
        {"pictures grabbed before the sound", First::Sound, 910000, 1000000, 10000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake::Settings settings;
        settings.firstRecord = c.first;
        settings.firstVideoPtsUs = c.firstVideoPtsUs;
        settings.firstAudioPtsUs = c.firstAudioPtsUs;
        fake::Install install(settings);
        auto worker = makeWorker(movConfig());
        ASSERT_TRUE(worker->prepare());
        ASSERT_TRUE(worker->start());
        ASSERT_TRUE(waitFor([] {
            fake::Record r = fake::record();
            return countStream(r, 0) > 3 && countStream(r, 1) > 3;
        }));
        worker->stop();

        const fake::Record record = fake::record();
        std::vector<int64_t> audio;
        for (const auto &packet : record.written) {
            if (packet.streamIndex == 0) {
                audio.push_back(packet.pts);
            }
        }
        ASSERT_TRUE(firstOf(record, 1));
        // In the last case the origin is sound at 1000000, so the first picture kept, at 1010000,
        // is written at 10000.
        EXPECT_EQ(firstOf(record, 1)->pts, c.expectedVideoPts);
        ASSERT_GE(audio.size(), 2u);
        EXPECT_EQ(audio[0], c.expectedAudioPts);
        // After its first stamp, sound is counted by the PCM delivered.
        EXPECT_EQ(audio[1] - audio[0], kAudioBufferUs);
    }
}

TEST_F(TDRecorderWorkerTest, ALostSourceIsReportedOnceAndTheRecordingStillFinishes) {
    using fake::Source;
    const std::vector<std::vector<Source>> losses = {
        {Source::Sound}, {Source::Picture}, {Source::Sound, Source::Picture, Source::Sound}};
    for (const auto &lost : losses) {
        SCOPED_TRACE(testing::PrintToString(lost.size()) + " losses");
        fake::Install install;
        std::mutex mutex;
        std::vector<std::pair<std::string, int>> errors;
        auto worker = makeWorker(movConfig(), [&](std::shared_ptr<TDRecorderWorker>, ErrorPtr e) {
            std::lock_guard lock(mutex);
            errors.emplace_back(e->domain(), e->code());
        });
        ASSERT_TRUE(worker->prepare());
        ASSERT_TRUE(worker->start());
        ASSERT_TRUE(waitFor([] { return countStream(fake::record(), 1) > 3; }));
        for (Source source : lost) {
            fake::loseSource(source);
        }
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard lock(mutex);
            return !errors.empty();
        }));
        // A second report would have had time to arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(worker->stop());
        // stopError stays empty: a lost source is reported once through the error block and does
        // not turn the stop into a failure.
        EXPECT_FALSE(worker->stopError());
        EXPECT_TRUE(fake::record().trailerWritten);
        std::lock_guard lock(mutex);
        const std::vector<std::pair<std::string, int>> expected = {{"TDRecorderWorker", -103}};
        // One -103 however many sources were lost, and nothing else.
        EXPECT_EQ(errors, expected);
    }
}
