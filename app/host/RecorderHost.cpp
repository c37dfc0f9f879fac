/*
 * Runs one recording at a time and answers each start and stop through post_ in the order the
 * commands arrived. Commands are queued, and runCommands() drains the queue while the phase
 * allows. A start moves Idle to Preparing, optionally waiting for the overlays first. prepared()
 * moves to Recording, beginStop() to Stopping, and stopped() back to Idle. Every asynchronous
 * callback holds a weak pointer and its session number, so a report for a destroyed host or an
 * earlier recording is dropped.
 */
#include "app/host/RecorderHost.h"

#include <cerrno>
#include <cstring>

#include "app/AllAppTweak.h"
#include "app/TweakChannel.h"
#include "app/host/OutputFile.h"
#include "app/host/OutputUrlCheck.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Log.h"
#include "recorder/TDRecorder.h"

using namespace TweakChannel;

// The host must be owned by a shared_ptr, since every callback takes weak_from_this().
std::shared_ptr<RecorderHost> RecorderHost::create(Post post) {
    return std::make_shared<RecorderHost>(PrivateTag{}, std::move(post));
}

RecorderHost::RecorderHost(PrivateTag, Post post) : post_(std::move(post)) {}

// A recorder still held here ends when it is released: its worker stops itself.
RecorderHost::~RecorderHost() = default;

void RecorderHost::start(const std::optional<QVariantMap> &info) {
    enqueue({Command::Kind::Start, info, {}});
}

void RecorderHost::refuseStart(const char *why) {
    enqueue({Command::Kind::Refuse, std::nullopt, why});
}

void RecorderHost::stop() {
    enqueue({Command::Kind::Stop, std::nullopt, {}});
}

void RecorderHost::enqueue(Command command) {
    commands_.push_back(std::move(command));
    runCommands();
}

void RecorderHost::runCommands() {
    // A post may send a command of its own; the loop below takes it in its turn.
    if (runningCommands_) {
        return;
    }
    runningCommands_ = true;
    while (!commands_.empty()) {
        const Command::Kind kind = commands_.front().kind;
        // A start's answer comes before anything sent after it; a start waits for the
        // recorder that ends, while a stop is answered with that end.
        if (phase_ == Phase::Preparing ||
            (phase_ == Phase::Stopping && kind != Command::Kind::Stop)) {
            break;
        }
        Command command = std::move(commands_.front());
        commands_.pop_front();
        switch (command.kind) {
            case Command::Kind::Start:
                runStart(command.info);
                break;
            case Command::Kind::Refuse:
                logLine("pivora-host: refused a start: %s", command.why.c_str());
                post_(kPreparedFailed);
                break;
            case Command::Kind::Stop:
                runStop();
                break;
        }
    }
    runningCommands_ = false;
}

void RecorderHost::runStart(const std::optional<QVariantMap> &info) {
    if (shuttingDown_) {
        logLine("pivora-host: refused a start: the host is shutting down");
        post_(kFailedToStart);
        return;
    }
    // Here a non-Idle phase can only be Recording, because runCommands() holds starts back in the
    // other phases.
    if (phase_ != Phase::Idle) {
        // The running recording is left alone.
        logLine("pivora-host: refused a start: %s is still being recorded", qPrintable(output_));
        post_(kFailedToStart);
        return;
    }
    if (!info) {
        logLine("pivora-host: refused a start that carried no settings dictionary");
        post_(kPreparedFailed);
        return;
    }
    const OutputUrlCheck check =
        checkOutputUrl(info->value(QLatin1String(kUrlKey)), AllAppTweak::recordingsDir());
    if (!check.accepted) {
        logLine("pivora-host: refused the output %s: %s",
                check.loggable.isEmpty() ? "(not shown)" : qPrintable(check.loggable),
                qPrintable(check.reason));
        post_(kPreparedFailed);
        return;
    }

    // A new session number makes every callback of the previous recording ignore itself.
    const uint64_t session = ++session_;
    sessionError_ = false;
    sessionRecorded_ = false;
    stopAfterPrepare_ = false;
    waitingStops_ = 0;
    output_ = check.loggable;
    info_ = *info;
    std::weak_ptr<RecorderHost> weak = weak_from_this();
    recorder_ = AllAppTweak::createRecorderWithInfo(
        *info, [weak, session](std::shared_ptr<TDRecorder>, ErrorPtr error) {
            if (auto self = weak.lock()) {
                self->failed(session, error ? QString::fromStdString(error->description())
                                            : QStringLiteral("an error without details"));
            }
        });
    // The phase is still Idle, so this session's later failed() report is only logged.
    if (!recorder_) {
        // Its report of the refusal comes later and finds nothing running.
        logLine("pivora-host: the recorder refused the settings for %s", qPrintable(output_));
        post_(kPreparedFailed);
        return;
    }
    if (!check.fileName.isEmpty()) {
        // Created here, once, so that nothing planted after the check is written through.
        QString why;
        outputFile_ = OutputFile::create(check.folder, check.fileName, &why);
        // fd < 0 means one of two things: creation was refused (why is already set), or
        // duplication failed and the new empty file is removed again.
        const int fd = outputFile_ ? outputFile_->duplicateDescriptor() : -1;
        if (fd < 0) {
            if (outputFile_) {
                why = QStringLiteral("can't hand the file over: %1")
                          .arg(QString::fromLocal8Bit(strerror(errno)));
                outputFile_->removeIfUnchanged();
                outputFile_.reset();
            }
            logLine("pivora-host: refused the output %s: %s", qPrintable(output_), qPrintable(why));
            recorder_.reset();
            post_(kPreparedFailed);
            return;
        }
        // The engine writes through its duplicate. outputFile_ keeps the original, so that
        // stopped() can remove a file nothing was recorded into.
        recorder_->config()->setOutputDescriptor(fd);
    }
    phase_ = Phase::Preparing;
    // The engine records from its prepare on, so the overlays go on the screen first.
    if (overlays_.show) {
        overlaysShown_ = true;
        awaitingOverlays_ = true;
        overlays_.show(info_, [weak, session] {
            if (auto self = weak.lock()) {
                self->overlaysOnScreen(session);
            }
        });
        return;
    }
    prepareRecorder();
}

void RecorderHost::runStop() {
    switch (phase_) {
        case Phase::Idle:
            logLine("pivora-host: a stop with nothing recording");
            post_(kStopWithError);
            break;
        case Phase::Recording:
            // Every stop is counted, and stopped() answers each one with the same result.
            ++waitingStops_;
            beginStop();
            break;
        case Phase::Stopping:
            ++waitingStops_;
            break;
        case Phase::Preparing:
            // Held back by runCommands() until the start has been answered.
            break;
    }
}

void RecorderHost::shutdown(std::function<void()> done) {
    shuttingDown_ = true;
    shutdownDone_ = std::move(done);
    switch (phase_) {
        case Phase::Idle:
            runCommands();
            finishShutdownIfIdle();
            break;
        case Phase::Preparing:
            // Before prepare begins, the recording ends at once. Once prepare has begun,
            // prepared() starts it, answers the start, and then stops it.
            if (awaitingOverlays_) {
                // Nothing has been prepared yet, so nothing would be recorded.
                endUnstarted("the host is shutting down");
            } else {
                stopAfterPrepare_ = true;
            }
            break;
        case Phase::Recording:
            beginStop();
            break;
        case Phase::Stopping:
            break;
    }
}

void RecorderHost::overlaysOnScreen(uint64_t session) {
    // Drops a late answer for an earlier session, or one arriving after a failure or shutdown has
    // moved the phase on.
    if (session != session_ || phase_ != Phase::Preparing || !awaitingOverlays_) {
        return;
    }
    awaitingOverlays_ = false;
    prepareRecorder();
}

void RecorderHost::prepareRecorder() {
    logLine("pivora-host: preparing %s", qPrintable(output_));
    std::weak_ptr<RecorderHost> weak = weak_from_this();
    const uint64_t session = session_;
    recorder_->prepareWithSuccessfulBlock([weak, session](std::shared_ptr<TDRecorder>) {
        if (auto self = weak.lock()) {
            self->prepared(session);
        }
    });
}

void RecorderHost::prepared(uint64_t session) {
    if (session != session_ || phase_ != Phase::Preparing) {
        return;
    }
    // A refused start still goes through beginStop(), so the work prepare started is released.
    if (!recorder_->start()) {
        endUnstarted("it was prepared but would not start");
        return;
    }
    phase_ = Phase::Recording;
    sessionRecorded_ = true;
    logLine("pivora-host: recording %s", qPrintable(output_));
    post_(kPreparedSuccessful);
    if (stopAfterPrepare_) {
        beginStop();
    }
    runCommands();
}

void RecorderHost::failed(uint64_t session, const QString &what) {
    if (session != session_) {
        logLine("pivora-host: a late report from an earlier recording: %s", qPrintable(what));
        return;
    }
    switch (phase_) {
        case Phase::Preparing:
            logLine("pivora-host: preparing %s failed: %s", qPrintable(output_), qPrintable(what));
            // After kPreparedFailed, it is stopped like a recording. sessionError_ makes stopped()
            // answer any waiting stops with kStopWithError.
            hideOverlays();
            sessionError_ = true;
            post_(kPreparedFailed);
            // Whatever prepare had started is ended and freed.
            beginStop();
            runCommands();
            break;
        case Phase::Recording:
            // The application hears of the first error at once; the recording goes on until
            // its stop, which reports it again.
            logLine("pivora-host: an error while recording %s: %s", qPrintable(output_),
                    qPrintable(what));
            // The first error while recording is posted; later ones are only logged.
            if (!sessionError_) {
                sessionError_ = true;
                post_(kFailedToStart);
            }
            break;
        case Phase::Stopping:
            logLine("pivora-host: an error while ending %s: %s", qPrintable(output_),
                    qPrintable(what));
            sessionError_ = true;
            break;
        case Phase::Idle:
            logLine("pivora-host: %s: %s", qPrintable(output_), qPrintable(what));
            break;
    }
}

void RecorderHost::endUnstarted(const char *why) {
    hideOverlays();
    logLine("pivora-host: %s did not start: %s", qPrintable(output_), why);
    sessionError_ = true;
    post_(kFailedToStart);
    // Whatever prepare had started is ended and freed, and the file goes again.
    beginStop();
    runCommands();
}

void RecorderHost::beginStop() {
    phase_ = Phase::Stopping;
    awaitingOverlays_ = false;
    std::weak_ptr<RecorderHost> weak = weak_from_this();
    const uint64_t session = session_;
    recorder_->stopWithCompleteBlock([weak, session](std::shared_ptr<TDRecorder>) {
        if (auto self = weak.lock()) {
            self->stopped(session);
        }
    });
}

void RecorderHost::stopped(uint64_t session) {
    if (session != session_ || phase_ != Phase::Stopping) {
        return;
    }
    const char *answer = sessionError_ ? kStopWithError : kStopWithoutError;
    // During shutdown, a recording that really ran gets one stop answer even if no stop was asked
    // for. An unstarted one gets none, since its start was already answered.
    int answers = waitingStops_;
    if (shuttingDown_ && answers == 0 && sessionRecorded_) {
        answers = 1;
    }
    waitingStops_ = 0;
    stopAfterPrepare_ = false;
    recorder_.reset();
    // The file is removed only if the recorder never started, and only while the name still refers
    // to the file created here.
    if (outputFile_ && !sessionRecorded_ && outputFile_->removeIfUnchanged()) {
        logLine("pivora-host: removed %s again: nothing was recorded into it", qPrintable(output_));
    }
    outputFile_.reset();
    hideOverlays();
    // The phase is set to Idle before the answers are posted, so a start sent from within post_()
    // runs right away instead of waiting.
    phase_ = Phase::Idle;
    logLine("pivora-host: %s ended%s", qPrintable(output_),
            sessionError_ ? " after an error" : ", complete");
    for (int i = 0; i < answers; ++i) {
        post_(answer);
    }
    runCommands();
    finishShutdownIfIdle();
}

void RecorderHost::finishShutdownIfIdle() {
    if (!shuttingDown_ || phase_ != Phase::Idle || !shutdownDone_) {
        return;
    }
    std::function<void()> done = std::move(shutdownDone_);
    shutdownDone_ = nullptr;
    // done is posted to the main queue rather than called, so it never runs inside a method of
    // this host.
    DispatchQueue::main().async(std::move(done));
}

void RecorderHost::hideOverlays() {
    // The overlays are hidden only once per recording, even though a failure, endUnstarted() and
    // stopped() may each call this.
    if (!overlaysShown_) {
        return;
    }
    overlaysShown_ = false;
    if (overlays_.hide) {
        overlays_.hide();
    }
}
