// The recorder host's promises, over the engine's test doubles: one answer per start, one per
// stop, in the order the commands came, a finished recorder before "stop_without_error", the
// first error of a recording posted when it happens, the output file created by the host.

#include "app/host/RecorderHost.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AllAppTweak.h"
#include "app/TweakChannel.h"
#include "app/host/HostChannel.h"
#include "app/host/OverlayProcess.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/qt/dbus/DBusNames.h"
#include "platform/qt/dbus/StateNotifications.h"
#include "tests/qt/support/QtTestSupport.h"
#include "tests/recorder/FakeComponents.h"

namespace {

using namespace TweakChannel;
using Names = std::vector<std::string>;

// Keeps the text after the last dot, so "x.y.prepared_successful" gives "prepared_successful". A
// name without a dot comes back whole: rfind returns npos, and npos + 1 wraps to 0.
std::string shortName(const char *notification) {
    const std::string name = notification;
    return name.substr(name.rfind('.') + 1);
}

// A host over the test doubles, with what it posted.
class Harness {
public:
    // install_ is built from the settings in the initializer list, so the test doubles are in
    // place before the host exists. The host is created only in the body, after the folder has
    // been emptied.
    explicit Harness(fake::Settings settings) : install_(std::move(settings)) {
        // Every case starts from an empty recordings folder: the host never overwrites a file.
        QDir(AllAppTweak::recordingsDir()).removeRecursively();
        // Called a second time only for its effect, right after the folder was removed. The
        // returned path is discarded.
        AllAppTweak::recordingsDir();
        // Each posting is stored as its short name. In the same call, the fake recorder's trailer
        // flag is recorded, so trailerAtCleanStop[i] always describes the moment posted[i] went
        // out. The hook then sees the newest name.
        host_ = RecorderHost::create([this](const char *notification) {
            posted.push_back(shortName(notification));
            // The recorder has completed its stop by the time the clean answer goes out.
            trailerAtCleanStop.push_back(fake::record().trailerWritten);
            if (afterPost) {
                afterPost(posted.back());
            }
        });
    }
    // A case may end in mid-recording. The host is then shut down without a completion callback
    // and awaited until Idle. This runs before the members are destroyed, so install_ is still
    // alive while the host winds down.
    ~Harness() {
        if (host_->phase() != RecorderHost::Phase::Idle) {
            host_->shutdown(nullptr);
            qttest::waitUntil([this] { return host_->phase() == RecorderHost::Phase::Idle; },
                              20000);
        }
    }

    // Builds the start dictionary around the given address. The numbers are stored as qlonglong,
    // and the overlay tests compare the dictionary the overlays receive with this one by
    // QVariantMap equality.
    static QVariantMap settings(const QString &url) {
        return {{kUrlKey, url},
                {kResolutionKey, qlonglong{0}},
                {kOrientationKey, qlonglong{1}},
                {kAudioSourceKey, qlonglong{1}},
                {kCamSourceKey, qlonglong{0}},
                {kFloatMarkerKey, qlonglong{0}}};
    }
    // The same dictionary with kAudioSourceKey set to 0. The retry after a failing "acap.init"
    // uses it.
    static QVariantMap silentSettings(const QString &url) {
        QVariantMap info = settings(url);
        info[kAudioSourceKey] = qlonglong{0};
        return info;
    }
    // Path of a file in the recordings folder, for checking on disk what the host created or left.
    static QString filePath(const QString &name) {
        return AllAppTweak::recordingsDir() + QLatin1Char('/') + name;
    }
    static QString fileUrl(const QString &name) {
        return QStringLiteral("file://") + AllAppTweak::recordingsDir() + QLatin1Char('/') + name;
    }

    // Defaults to "a.mov"; tests that need a second, different output pass another name.
    void start(const QString &name = QStringLiteral("a.mov")) {
        startWith(settings(fileUrl(name)));
    }
    // std::nullopt stands for a start command that came without its dictionary.
    void startWith(const std::optional<QVariantMap> &info) { host_->start(info); }
    void stop() { host_->stop(); }

    // Counts earlier postings too. With times = 2 it waits for the second "prepared_successful" of
    // a case that records twice.
    bool waitFor(const std::string &name, int times = 1) {
        return qttest::waitUntil(
            [&] { return std::count(posted.begin(), posted.end(), name) >= times; }, 20000);
    }
    // Idle, and every task queued on the main queue so far has run.
    bool settle() {
        // Idle alone is not enough, because answers can still be queued on the main queue after
        // the phase changes.
        if (!qttest::waitUntil([this] { return host_->phase() == RecorderHost::Phase::Idle; },
                               20000)) {
            return false;
        }
        bool drained = false;
        // The marker task runs only after the tasks queued before it. Once it has run, those
        // answers are in posted and can be compared.
        DispatchQueue::main().async([&drained] { drained = true; });
        return qttest::waitUntil([&drained] { return drained; });
    }

    // Gives tests the host itself, for phase checks, refuseStart, setOverlays and shutdown.
    RecorderHost &host() { return *host_; }

    // Short names in the order the host posted them.
    Names posted;
    // Parallel to posted: whether the fake recorder had written its trailer when each entry was
    // posted.
    std::vector<bool> trailerAtCleanStop;
    // Optional hook, called with each new short name after it is stored. Tests use it to send a
    // command right after a given answer.
    std::function<void(const std::string &)> afterPost;

private:
    // Declared before host_, so it is constructed first and destroyed after the host.
    fake::Install install_;
    std::shared_ptr<RecorderHost> host_;
};

// A 300 delay in the fake's video parameters keeps the host in its preparing phase. Commands sent
// right after the start then have to wait behind it.
fake::Settings slowPrepare() {
    fake::Settings settings;
    settings.videoParamsDelayMs = 300;
    return settings;
}

// Makes the fake's "muxer.start" operation fail, so preparing ends in "preapred_failed".
fake::Settings failingPrepare() {
    fake::Settings settings;
    settings.failingOps = {"muxer.start"};
    return settings;
}

// Makes audio frame 3 fail during recording, after the start has been answered.
fake::Settings failingSound() {
    fake::Settings settings;
    settings.failingAudioFrames = {3};
    return settings;
}

// Several audio and video frames fail in one recording. The test using it expects a single
// "failed_to_start" posting.
fake::Settings failingSoundAndPicture() {
    fake::Settings settings;
    settings.failingAudioFrames = {3, 4, 5, 9};
    settings.failingVideoFrames = {4, 6};
    return settings;
}

// Table-driven: each case gets a fresh Harness with its own fake settings, runs its commands,
// settles, then compares the full posting list. Every "stop_without_error" must have found the
// trailer already written.
TEST(RecorderHostTest, AnswersEveryStartAndEveryStopExactlyOnce) {
    struct Case {
        const char *what;
        fake::Settings settings;
        std::function<void(Harness &)> commands;
        Names expected;
    };
    // Each entry holds a label for SCOPED_TRACE, the fake settings, the commands sent to the host
    // and the exact postings expected.
    const Case cases[] = {
        {"start, stop",
         {},
         [](Harness &h) {
             // The stop is sent only after the start's answer, so the host is recording when it
             // arrives.
             h.start();
             ASSERT_TRUE(h.waitFor("prepared_successful"));
             h.stop();
         },
         {"prepared_successful", "stop_without_error"}},
        {"a stop with nothing recording", {}, [](Harness &h) { h.stop(); }, {"stop_with_error"}},
        {"a refused output, then its stop",
         {},
         [](Harness &h) {
             // A file address outside the recordings folder is refused without preparing. The stop
             // that follows finds nothing recording.
             h.startWith(Harness::settings(QStringLiteral("file:///etc/passwd")));
             h.stop();
         },
         {"preapred_failed", "stop_with_error"}},
        {"a start without its dictionary",
         {},
         [](Harness &h) {
             // With no dictionary the start is answered as failed, and the stop again finds
             // nothing to end.
             h.startWith(std::nullopt);
             h.stop();
         },
         {"preapred_failed", "stop_with_error"}},
        {"preparing fails, then the stop",
         failingPrepare(),
         [](Harness &h) {
             // Waiting for the failed answer first makes sure the stop arrives after the host is
             // back to nothing recording.
             h.start();
             ASSERT_TRUE(h.waitFor("preapred_failed"));
             h.stop();
         },
         {"preapred_failed", "stop_with_error"}},
        {"a stop while preparing waits for the start's answer",
         slowPrepare(),
         [](Harness &h) {
             // With slowPrepare the stop arrives while preparing. It is held and answered as a
             // clean stop only after "prepared_successful".
             h.start();
             h.stop();
         },
         {"prepared_successful", "stop_without_error"}},
        {"a stop while preparing that fails",
         failingPrepare(),
         [](Harness &h) {
             // Start and stop sent back to back, but preparing fails. The held stop is then
             // answered with an error.
             h.start();
             h.stop();
         },
         {"preapred_failed", "stop_with_error"}},
        {"two stops, two answers",
         {},
         [](Harness &h) {
             // The second stop finds the first one's work done and is still answered, with the
             // same clean answer.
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
             // The start for "b.mov" arrives while recording. It is answered "failed_to_start" and
             // the running recording goes on.
             h.start(QStringLiteral("b.mov"));
             h.stop();
         },
         {"prepared_successful", "failed_to_start", "stop_without_error"}},
        {"a second start while preparing is answered after the first",
         slowPrepare(),
         [](Harness &h) {
             // Both starts are sent during the slow prepare. The second one's refusal is posted
             // only after the first one's answer.
             h.start();
             h.start(QStringLiteral("b.mov"));
             ASSERT_TRUE(h.waitFor("prepared_successful"));
             h.stop();
         },
         {"prepared_successful", "failed_to_start", "stop_without_error"}},
        {"commands sent while preparing are answered in their order",
         slowPrepare(),
         [](Harness &h) {
             // Five commands during one slow prepare. The stop ends the recording, the nullopt
             // start and refuseStart each give "preapred_failed", and the last stop finds nothing.
             h.start();
             h.stop();
             h.startWith(std::nullopt);
             h.host().refuseStart("a test");
             h.stop();
         },
         {"prepared_successful", "stop_without_error", "preapred_failed", "preapred_failed",
          "stop_with_error"}},
        {"an error while recording is posted at once and answered at the stop",
         failingSound(),
         [](Harness &h) {
             // The log is captured from before the start, so the error line written while
             // recording can be found in it.
             qttest::LogCapture log;
             h.start();
             ASSERT_TRUE(h.waitFor("prepared_successful"));
             // Waits until some line starts with the error prefix. rfind(prefix, 0) == 0 is a
             // starts-with test.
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
         {"prepared_successful", "failed_to_start", "stop_with_error"}},
        {"many errors of one recording are posted once",
         failingSoundAndPicture(),
         [](Harness &h) {
             // The single error posting appears as "failed_to_start" while the recording runs.
             h.start();
             ASSERT_TRUE(h.waitFor("failed_to_start"));
             // Lets the recording run past more than 40 written entries before stopping, so the
             // later failing frames have been reached.
             ASSERT_TRUE(qttest::waitUntil([] { return fake::record().written.size() > 40; }));
             h.stop();
         },
         {"prepared_successful", "failed_to_start", "stop_with_error"}},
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
    // Each case builds its own Harness, so the doubles, the folder and the postings start empty
    // every time.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Harness harness(c.settings);
        c.commands(harness);
        ASSERT_TRUE(harness.settle());
        EXPECT_EQ(harness.posted, c.expected);
        // trailerAtCleanStop is filled in the same callback as posted, so the same index refers to
        // the same posting.
        for (size_t i = 0; i < harness.posted.size(); ++i) {
            if (harness.posted[i] == "stop_without_error") {
                EXPECT_TRUE(harness.trailerAtCleanStop[i]) << "answered before the file was done";
            }
        }
    }
}

// Checks the recording itself after a refused second start, not just the answers.
TEST(RecorderHostTest, ARefusedSecondStartLeavesTheRunningRecordingAlone) {
    Harness harness({});
    harness.start(QStringLiteral("first.mov"));
    ASSERT_TRUE(harness.waitFor("prepared_successful"));
    harness.start(QStringLiteral("second.mov"));
    // Checked right after the refused start: the host is still recording.
    EXPECT_EQ(harness.host().phase(), RecorderHost::Phase::Recording);
    harness.stop();
    ASSERT_TRUE(harness.settle());
    const fake::Record record = fake::record();
    // The fake recorder's output still names the first file.
    EXPECT_NE(record.output.find("first.mov"), std::string::npos) << record.output;
    EXPECT_TRUE(record.trailerWritten);
    // Exactly one "muxer.start" call shows the refused start prepared nothing.
    EXPECT_EQ(std::count(record.calls.begin(), record.calls.end(), "muxer.start"), 1);
}

// Shutdown ends a running recording cleanly, and after it the host refuses starts.
TEST(RecorderHostTest, ShutdownFinishesTheRecordingAndTellsTheApplication) {
    Harness harness({});
    harness.start();
    ASSERT_TRUE(harness.waitFor("prepared_successful"));
    bool done = false;
    // The completion callback runs only after the recording has ended; the trailer check below
    // relies on that.
    harness.host().shutdown([&done] { done = true; });
    ASSERT_TRUE(qttest::waitUntil([&done] { return done; }, 20000));
    EXPECT_TRUE(fake::record().trailerWritten);
    // A start sent after shutdown is answered "failed_to_start" and is not recorded.
    harness.start(QStringLiteral("b.mov"));
    ASSERT_TRUE(harness.settle());
    // Shutdown itself posts the clean stop answer owed to the running recording.
    EXPECT_EQ(harness.posted,
              (Names{"prepared_successful", "stop_without_error", "failed_to_start"}));
}

TEST(RecorderHostTest, AShutdownAfterAFailedStartAddsNoStopAnswer) {
    Harness harness(failingPrepare());
    harness.start();
    bool done = false;
    harness.host().shutdown([&done] { done = true; });
    ASSERT_TRUE(qttest::waitUntil([&done] { return done; }, 20000));
    // Settling after done makes sure no late stop answer is still queued.
    ASSERT_TRUE(harness.settle());
    // The start had its answer; nothing was recorded, so no stop answer is owed.
    EXPECT_EQ(harness.posted, (Names{"preapred_failed"}));
}

// With nothing recording, shutdown completes without posting anything.
TEST(RecorderHostTest, AnIdleShutdownEndsAtOnceWithoutAnswers) {
    Harness harness({});
    bool done = false;
    harness.host().shutdown([&done] { done = true; });
    ASSERT_TRUE(qttest::waitUntil([&done] { return done; }));
    EXPECT_TRUE(harness.posted.empty());
}

// The address is given with a literal marker so the log can be searched for it.
TEST(RecorderHostTest, TheStreamKeyStaysOutOfTheLog) {
    qttest::LogCapture log;
    {
        Harness harness({});
        // An rtmp address is accepted and recorded.
        harness.startWith(Harness::settings(QStringLiteral("rtmp://127.0.0.1/live/SECRETKEY")));
        ASSERT_TRUE(harness.waitFor("prepared_successful"));
        harness.stop();
        ASSERT_TRUE(harness.settle());
        // An http address carrying the marker as a user name and as a path is refused. The marker
        // must still stay out of the log.
        harness.startWith(Harness::settings(QStringLiteral("http://u:SECRETKEY@h/SECRETKEY")));
        ASSERT_TRUE(harness.waitFor("preapred_failed"));
    }
    bool named = false;
    for (const std::string &line : log.lines()) {
        // Only lines starting with the host's own prefix are checked.
        if (line.rfind("pivora-host:", 0) == 0) {
            EXPECT_EQ(line.find("SECRETKEY"), std::string::npos) << line;
            // At least one host line must show the rtmp address with its last path part replaced
            // by the hidden marker text.
            named = named ||
                    line.find("rtmp://127.0.0.1/live/<stream key hidden>") != std::string::npos;
        }
    }
    EXPECT_TRUE(named) << "the host says which address it records to";
}

// How many of this process's descriptors are open on the file.
int descriptorsOf(const QString &path) {
    // canonicalFilePath gives an empty string for a missing file. No descriptor link then matches,
    // and the count is 0.
    const QByteArray target = QFile::encodeName(QFileInfo(path).canonicalFilePath());
    int count = 0;
    // Linux lists each open descriptor of the process as an entry of /proc/self/fd, a symlink to
    // what it refers to.
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd"))
                                .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &fd : fds) {
        char link[4096];
        const QByteArray name = QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd);
        // readlink does not add a terminating zero. The link is compared through its returned
        // length, and failures (size <= 0) are not counted.
        const ssize_t size = readlink(name.constData(), link, sizeof link);
        count += size > 0 && QByteArray(link, size) == target ? 1 : 0;
    }
    return count;
}

// Checks the file while recording and after the stop, through this process's descriptors.
TEST(RecorderHostTest, CreatesTheFileAndHandsTheRecorderItsDescriptor) {
    Harness harness({});
    const QString path = Harness::filePath(QStringLiteral("a.mov"));
    harness.start();
    ASSERT_TRUE(harness.waitFor("prepared_successful"));
    EXPECT_TRUE(QFileInfo(path).isFile()) << "the host creates the file before preparing";
    // At least one descriptor of the test process points at the file while recording, as host and
    // fake run in this process.
    EXPECT_GE(descriptorsOf(path), 1) << "the recording holds the file open";
    harness.stop();
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(harness.posted, (Names{"prepared_successful", "stop_without_error"}));
    EXPECT_TRUE(QFileInfo(path).isFile()) << "a recording's file stays";
    // After settling, no descriptor of this process still refers to the file.
    EXPECT_EQ(descriptorsOf(path), 0) << "every descriptor of the file is closed";
}

// A file already present under the requested name makes the start fail before any recorder work.
TEST(RecorderHostTest, AnExistingFileIsNeverOverwritten) {
    Harness harness({});
    const QString path = Harness::filePath(QStringLiteral("old.mov"));
    {
        // The file is written and closed at the end of this block, before the host sees the start.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("an earlier recording");
    }
    qttest::LogCapture log;
    harness.start(QStringLiteral("old.mov"));
    harness.stop();
    ASSERT_TRUE(harness.settle());
    // The refusal answers the start, and the stop finds nothing recording.
    EXPECT_EQ(harness.posted, (Names{"preapred_failed", "stop_with_error"}));
    bool said = false;
    for (const std::string &line : log.lines()) {
        said = said || line.find("never overwritten") != std::string::npos;
    }
    EXPECT_TRUE(said) << "the log says why the start was refused";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("an earlier recording"));
    // An empty call list shows the fake recorder was never touched.
    EXPECT_TRUE(fake::record().calls.empty()) << "no recorder was prepared";
}

// After preparing fails, the file the host created is gone and nothing holds it open.
TEST(RecorderHostTest, AFailedPrepareRemovesTheFileItCreated) {
    Harness harness(failingPrepare());
    const QString path = Harness::filePath(QStringLiteral("a.mov"));
    harness.start();
    ASSERT_TRUE(harness.waitFor("preapred_failed"));
    ASSERT_TRUE(harness.settle());
    // Checked after settle, so any removal queued on the main queue has run.
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(descriptorsOf(path), 0);
}

TEST(RecorderHostTest, AStartRightAfterAFailedPrepareRunsOnceTheFailedRecorderHasEnded) {
    // Sound fails to start; the second start asks for none, so it can record.
    fake::Settings settings;
    // Failing "acap.init" makes the first start, which asks for sound, fail while preparing.
    settings.failingOps = {"acap.init"};
    Harness harness(settings);
    std::optional<RecorderHost::Phase> phaseAtSecondStart;
    // The hook reacts to the first failure only. The test then sends a second start a moment
    // later, as a separate main-queue task, and remembers the phase it found.
    harness.afterPost = [&harness, &phaseAtSecondStart](const std::string &name) {
        // phaseAtSecondStart is already set after the first failure, so a later failure would not
        // trigger a third start.
        if (name != "preapred_failed" || phaseAtSecondStart) {
            return;
        }
        // Sent as the application would, a moment after the answer: the failed recorder is
        // still ending then.
        DispatchQueue::main().async([&harness, &phaseAtSecondStart] {
            phaseAtSecondStart = harness.host().phase();
            harness.startWith(Harness::silentSettings(Harness::fileUrl(QStringLiteral("a.mov"))));
        });
    };
    harness.start();
    ASSERT_TRUE(harness.waitFor("prepared_successful"));
    // Shows the second start really arrived while the failed recorder was still stopping.
    ASSERT_EQ(phaseAtSecondStart, RecorderHost::Phase::Stopping);
    harness.stop();
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(harness.posted,
              (Names{"preapred_failed", "prepared_successful", "stop_without_error"}));
    EXPECT_TRUE(QFileInfo(Harness::filePath(QStringLiteral("a.mov"))).isFile())
        << "the same name was free again for the second start";
}

// For a stand-in overlays' child: in `folder`, the FIFO whose line its script waits for ($1)
// and the file where it says what it has read ($2).
struct ChildGate {
    // Both paths live in the temporary folder: "gate" becomes a FIFO, and "seen" is written by the
    // child script.
    explicit ChildGate(const QTemporaryDir &folder)
        : path(folder.filePath(QStringLiteral("gate"))),
          seen(folder.filePath(QStringLiteral("seen"))) {}
    // mkfifo fails if the path already exists, so each test makes its gate in a fresh folder.
    bool make() const { return mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }
    // True once the script has said what it read.
    bool childHasSeen() const {
        // A non-empty file means the script has written the line it read.
        return qttest::waitUntil([this] { return QFileInfo(seen).size() > 0; }, 20000);
    }
    // Lets the child go on, once it reads.
    bool open() const {
        // Opening a FIFO for writing blocks until a reader opens it. This returns only once the
        // script has reached its "read go" step, and then sends exactly "go\n", 3 bytes.
        QFile gate(path);
        return gate.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && gate.write("go\n") == 3;
    }

    const QString path;
    const QString seen;
};

}  // namespace

// The overlays come up before the recorder prepares, as the engine records from its prepare on;
// only a start that will prepare shows them, and they go as soon as it is over.
TEST(RecorderHostTest, ShowsTheOverlaysBeforePreparingAndOnlyWhileARecordingRuns) {
    fake::Settings wouldNotStart;
    // A failing "muxer.resume" lets preparing succeed but the recording not start, so the start is
    // answered "failed_to_start".
    wouldNotStart.failingOps = {"muxer.resume"};
    struct Case {
        const char *name;
        fake::Settings settings;
        QString url;
        bool existingFile;
        std::vector<std::string> expected;  // "show" and "hide" in the order they came
        Names answers;
    };
    const QString url = Harness::fileUrl(QStringLiteral("a.mov"));
    // The last two cases are refused before preparing, so the overlays are never shown or hidden.
    const Case cases[] = {
        {"recorded",
         {},
         url,
         false,
         {"show", "hide"},
         {"prepared_successful", "stop_without_error"}},
        {"preparing fails",
         failingPrepare(),
         url,
         false,
         {"show", "hide"},
         {"preapred_failed", "stop_with_error"}},
        {"would not start",
         wouldNotStart,
         url,
         false,
         {"show", "hide"},
         {"failed_to_start", "stop_with_error"}},
        {"a refused output",
         {},
         QStringLiteral("file:///etc/passwd"),
         false,
         {},
         {"preapred_failed", "stop_with_error"}},
        {"an existing file", {}, url, true, {}, {"preapred_failed", "stop_with_error"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness(c.settings);
        // An empty file under the same name is enough for the host to refuse the start.
        if (c.existingFile) {
            QFile file(Harness::filePath(QStringLiteral("a.mov")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        std::vector<std::string> calls;
        QVariantMap shownWith;
        std::vector<std::string> recorderCallsAtShow;
        std::vector<std::string> recorderCallsAtShown;
        bool finishedAtHide = false;
        // The show callback records the dictionary and the recorder calls so far. It reports
        // "shown" only after a 200 ms timer, and takes a second snapshot at that moment. The hide
        // callback records whether the trailer was written by then.
        harness.host().setOverlays({[&](const QVariantMap &info, std::function<void()> shown) {
                                        calls.push_back("show");
                                        shownWith = info;
                                        recorderCallsAtShow = fake::record().calls;
                                        // On the screen a while later, as the overlays' process
                                        // says it.
                                        QTimer::singleShot(200, [&, shown] {
                                            recorderCallsAtShown = fake::record().calls;
                                            shown();
                                        });
                                    },
                                    [&] {
                                        calls.push_back("hide");
                                        finishedAtHide = fake::record().trailerWritten;
                                    }});
        // Non-default camera and marker values make the dictionary comparison below catch a host
        // that rebuilt it.
        QVariantMap info = Harness::settings(c.url);
        info[kCamSourceKey] = qlonglong{2};
        info[kFloatMarkerKey] = qlonglong{1};
        harness.startWith(info);
        // The stop is sent right away, so it waits behind the start in every case.
        harness.stop();
        ASSERT_TRUE(harness.waitFor(c.answers.back()));
        ASSERT_TRUE(harness.settle());
        EXPECT_EQ(harness.posted, c.answers);
        EXPECT_EQ(calls, c.expected);
        if (!c.expected.empty()) {
            EXPECT_EQ(shownWith, info);
            // Both snapshots must be empty: preparing begins only after the deferred "shown".
            EXPECT_TRUE(recorderCallsAtShow.empty()) << "shown after the recorder was prepared";
            EXPECT_TRUE(recorderCallsAtShown.empty()) << "prepared before the overlays were shown";
            EXPECT_FALSE(fake::record().calls.empty()) << "never prepared";
        }
        // Comparing through std::string compares text; comparing two const char* would compare
        // addresses.
        if (c.name == std::string("recorded")) {
            EXPECT_TRUE(finishedAtHide) << "hidden only once the movie is complete";
        }
    }
}

// A shutdown while the overlays come up: nothing has been prepared, so the start is answered as
// one that did not start and nothing is recorded; the stop that waited behind it is answered too,
// and the overlays' answer that comes afterwards is ignored.
TEST(RecorderHostTest, AShutdownWhileTheOverlaysComeUpPreparesNothing) {
    Harness harness({});
    // Holds the overlays' "shown" callback without calling it, so the host stays waiting for the
    // overlays.
    std::function<void()> heldShown;
    std::vector<std::string> calls;
    harness.host().setOverlays({[&](const QVariantMap &, std::function<void()> shown) {
                                    calls.push_back("show");
                                    heldShown = std::move(shown);
                                },
                                [&] { calls.push_back("hide"); }});
    QVariantMap info = Harness::settings(Harness::fileUrl(QStringLiteral("a.mov")));
    info[kCamSourceKey] = qlonglong{2};
    harness.startWith(info);
    harness.stop();
    // show has been called by the time startWith and stop return, since heldShown is already set.
    ASSERT_TRUE(heldShown);
    EXPECT_TRUE(harness.posted.empty());
    bool done = false;
    harness.host().shutdown([&done] { done = true; });
    ASSERT_TRUE(qttest::waitUntil([&done] { return done; }, 20000));
    // The held answer arrives after shutdown has completed. The expected postings and the absent
    // file show it starts nothing.
    heldShown();
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(harness.posted, (Names{"failed_to_start", "stop_with_error"}));
    EXPECT_EQ(calls, (std::vector<std::string>{"show", "hide"}));
    const fake::Record record = fake::record();
    EXPECT_EQ(std::count(record.calls.begin(), record.calls.end(), "muxer.open"), 0)
        << "nothing was prepared";
    EXPECT_FALSE(QFileInfo::exists(Harness::filePath(QStringLiteral("a.mov"))))
        << "the file of a start that did not start goes again";
}

// The overlays' process as an event of the host's loop: while the child has not said "shown",
// the loop runs on, nothing is prepared or answered yet and the commands that come wait in
// order; the recording then starts once the child answers, or without its answer when it can't
// start, ends first, or stays silent past the bound.
TEST(RecorderHostTest, TheLoopRunsOnWhileTheOverlaysComeUp) {
    // Each case runs a child with a different behaviour against the same FIFO gate. Each one must
    // end with a clean recording and a running event loop.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const ChildGate gate(folder);
    ASSERT_TRUE(gate.make());
    struct Case {
        const char *name;
        QString program;
        QString script;  // for /bin/sh; $1 the gate, $2 where the show line goes
        bool gated;
    };
    const QString sh = QStringLiteral("/bin/sh");
    // The gated script reads the show line, writes it to $2, blocks on the FIFO, then prints
    // "shown". The others exit after the line, fail to start (the program does not exist), or
    // never answer.
    const Case cases[] = {
        {"answers once let go", sh,
         QStringLiteral("read line; echo \"$line\" > \"$2\"; read go < \"$1\"; echo shown; "
                        "exec cat > /dev/null"),
         true},
        {"ends without answering", sh, QStringLiteral("read line; exit 0"), false},
        {"can't start", folder.filePath(QStringLiteral("missing")), QString(), false},
        {"never answers", sh, QStringLiteral("exec cat > /dev/null"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(gate.seen);
        // Made before the host, so that it outlives the host's last hide.
        auto overlays = std::make_unique<OverlayProcess>(
            c.program, c.script.isEmpty()
                           ? QStringList()
                           : QStringList{QStringLiteral("-c"), c.script, QStringLiteral("sh"),
                                         gate.path, gate.seen});
        Harness harness({});
        harness.host().setOverlays({[&](const QVariantMap &info, std::function<void()> shown) {
                                        overlays->show(info, std::move(shown));
                                    },
                                    [&] { overlays->hide(); }});
        // A 10 ms timer counts ticks. If ticks grow during the wait, the host's thread was not
        // blocked on the child.
        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(10);

        QVariantMap info = Harness::settings(Harness::fileUrl(QStringLiteral("a.mov")));
        info[kCamSourceKey] = qlonglong{2};
        info[kFloatMarkerKey] = qlonglong{1};
        harness.startWith(info);
        if (c.gated) {
            ASSERT_TRUE(gate.childHasSeen());
            QFile line(gate.seen);
            ASSERT_TRUE(line.open(QIODevice::ReadOnly));
            // The child received one line carrying the camera and marker values set in the
            // dictionary.
            EXPECT_EQ(line.readAll(), QByteArray("show 2 1\n"));
            harness.stop();
            const int before = ticks;
            // qWait processes events for 300 ms, long enough for many ticks while the child is
            // held at the gate.
            QTest::qWait(300);
            EXPECT_GT(ticks, before) << "the host's loop runs while the overlays come up";
            EXPECT_EQ(harness.host().phase(), RecorderHost::Phase::Preparing);
            EXPECT_TRUE(harness.posted.empty()) << "nothing answered before the overlays";
            EXPECT_TRUE(fake::record().calls.empty()) << "prepared before the overlays";
            // Opening the gate waits for the child, which needs nothing of this loop by now.
            ASSERT_TRUE(gate.open());
        } else {
            // Without a gated answer, the test expects a clean recording anyway: the host starts
            // without the overlays' answer.
            harness.stop();
        }
        ASSERT_TRUE(harness.waitFor("stop_without_error"));
        ASSERT_TRUE(harness.settle());
        EXPECT_EQ(harness.posted, (Names{"prepared_successful", "stop_without_error"}));
        bool ended = false;
        // The overlay process is ended and awaited before the next case reuses the gate and seen
        // paths.
        overlays->end([&] { ended = true; });
        EXPECT_TRUE(qttest::waitUntil([&] { return ended; }, 20000));
    }
}

// The child answers every show in its turn: the answer to a show that a later one replaced
// does not end the later one's wait.
TEST(RecorderHostTest, AnAnswerToAReplacedShowLeavesTheNextOneWaiting) {
    // Drives OverlayProcess directly, without a host: two shows in a row and a script that answers
    // them one at a time.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const ChildGate gate(folder);
    ASSERT_TRUE(gate.make());
    // The script reads both show lines, prints one "shown" for the first, marks $2, and waits at
    // the gate before the second "shown".
    OverlayProcess overlays(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("read first; read second; echo shown; echo answered > \"$2\"; "
                        "read go < \"$1\"; echo shown; exec cat > /dev/null"),
         QStringLiteral("sh"), gate.path, gate.seen});
    const QVariantMap info{{QLatin1String(kCamSourceKey), qlonglong{2}}};
    int first = 0;
    int second = 0;
    overlays.show(info, [&] { ++first; });
    overlays.show(info, [&] { ++second; });
    // The second show releases the first show's callback at once, before the child has answered
    // anything.
    EXPECT_EQ(first, 1) << "the replaced show is let go at once";
    ASSERT_TRUE(gate.childHasSeen());
    // Gives the first "shown" time to be read, so a wrongly matched answer would have raised
    // second.
    QTest::qWait(300);
    EXPECT_EQ(second, 0) << "ended by the answer to the show it replaced";
    ASSERT_TRUE(gate.open());
    // Only the answer sent after the gate opens completes the second show.
    EXPECT_TRUE(qttest::waitUntil([&] { return second == 1; }, 20000));
    EXPECT_EQ(first, 1);
    bool ended = false;
    overlays.end([&] { ended = true; });
    EXPECT_TRUE(qttest::waitUntil([&] { return ended; }, 20000));
}

// The same wait seen from the bus: a stop sent while the overlays' child has not said "shown"
// is answered on the bus at once, and carried out after the start's answer.
TEST(RecorderHostTest, TheHostAnswersOnItsBusWhileTheOverlaysComeUp) {
    // The bus runs in its own temporary folder. BusStop, declared next, stops it when the scope
    // ends, including when an ASSERT returns early.
    QTemporaryDir folder(QStringLiteral("/tmp/pivora-hostbus-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    const QString script = QStringLiteral(PIVORA_SOURCE_DIR "/scripts/session-bus");
    ASSERT_EQ(qttest::runToEnd(script, {QStringLiteral("start"), folder.path()}), 0);
    struct BusStop {
        QString script, dir;
        ~BusStop() { qttest::runToEnd(script, {QStringLiteral("stop"), dir}); }
    } busStop{script, folder.path()};
    QFile env(folder.filePath(QStringLiteral("bus.env")));
    ASSERT_TRUE(env.open(QIODevice::ReadOnly));
    // The bus address is taken from bus.env, from the field after the first '='.
    const QString address = QString::fromUtf8(env.readAll().trimmed()).section(QLatin1Char('='), 1);
    const ChildGate gate(folder);
    ASSERT_TRUE(gate.make());

    QDir(AllAppTweak::recordingsDir()).removeRecursively();
    // The fake install is created directly here, because this test builds the host through
    // HostChannel instead of Harness.
    fake::Install install;
    auto overlays = std::make_unique<OverlayProcess>(
        QStringLiteral("/bin/sh"),
        QStringList{QStringLiteral("-c"),
                    QStringLiteral("read line; echo \"$line\" > \"$2\"; read go < \"$1\"; "
                                   "echo shown; exec cat > /dev/null"),
                    QStringLiteral("sh"), gate.path, gate.seen});
    Names posted;
    {
        // The host is served on its own named connection, and the client below uses another. The
        // start and stop therefore travel over the bus.
        HostChannel channel(QDBusConnection::connectToBus(address, QStringLiteral("host")));
        QString error;
        ASSERT_TRUE(channel.serve(&error)) << error.toStdString();
        channel.host()->setOverlays({[&](const QVariantMap &info, std::function<void()> shown) {
                                         overlays->show(info, std::move(shown));
                                     },
                                     [&] { overlays->hide(); }});
        QDBusConnection client = QDBusConnection::connectToBus(address, QStringLiteral("client"));
        const QString path = DBusNames::objectPathFor(QLatin1String(kCenterName));
        StateNotificationCenter listener(client, QLatin1String(kCenterName), path);
        // Each state notification is observed and stored by its short name, like Harness::posted.
        for (const char *name : kStateNotifications) {
            listener.addObserver(QLatin1String(name), [&](const QString &notification) {
                posted.push_back(shortName(notification.toUtf8().constData()));
            });
        }
        // Commands are sent only once the host's name has an owner on the bus.
        ASSERT_TRUE(qttest::waitUntil([&] { return !listener.currentOwner().isEmpty(); }));
        const auto call = [&](const char *member) {
            return QDBusMessage::createMethodCall(QLatin1String(kCenterName), path,
                                                  QStringLiteral("tv.taldor.rec.tweak.notify_cmd"),
                                                  QLatin1String(member));
        };

        QVariantMap info = Harness::settings(Harness::fileUrl(QStringLiteral("a.mov")));
        info[kCamSourceKey] = qlonglong{2};
        info[kFloatMarkerKey] = qlonglong{0};
        // send() does not wait for a reply, so the test moves on while the host waits for the
        // overlays.
        QDBusMessage start = call("start");
        start << info;
        ASSERT_TRUE(client.send(start));
        ASSERT_TRUE(gate.childHasSeen());

        // The stop's own bus reply must arrive within 10000 while the child is still held at the
        // gate.
        QDBusPendingCall stop = client.asyncCall(call("stop"));
        ASSERT_TRUE(qttest::waitUntil([&] { return stop.isFinished(); }, 10000))
            << "no answer on the bus while the overlays come up";
        EXPECT_FALSE(stop.isError()) << stop.error().message().toStdString();
        EXPECT_TRUE(posted.empty()) << "the start is not answered before the overlays";

        // Releasing the child lets the start be answered, and then the waiting stop is carried
        // out.
        ASSERT_TRUE(gate.open());
        ASSERT_TRUE(qttest::waitUntil([&] { return posted.size() >= 2; }, 20000));
        EXPECT_EQ(posted, (Names{"prepared_successful", "stop_without_error"}));
        bool ended = false;
        overlays->end([&] { ended = true; });
        EXPECT_TRUE(qttest::waitUntil([&] { return ended; }, 20000));
    }
    // The named connections are dropped after the block's objects using them are gone; BusStop
    // then stops the bus.
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("host"));
}
