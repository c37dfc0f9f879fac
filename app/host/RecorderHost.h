#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class OutputFile;
class TDRecorder;

// The recorder host's behaviour, apart from the bus: it turns start commands into recorders
// through the recorder factory, runs one recording at a time and answers with the state
// notifications. What it promises:
// - every start is answered by exactly one of "prepared_successful", "failed_to_start" (a
//   recording runs already, or the recording would not start) and "preapred_failed" (a
//   refused output, an existing file of that name, or preparing failed);
// - every stop is answered by exactly one of "stop_with_error" and "stop_without_error", also
//   after a failed start and when nothing records; "stop_without_error" only once the
//   recorder's stop has completed, so the movie file is complete;
// - commands are answered in the order they came: a command that comes while a start is
//   being prepared waits for that start's answer, and a start that comes while a recorder
//   ends waits until it has ended, then runs; stops that come while a recorder ends are
//   answered with its end;
// - the first error reported while recording is posted at once as "failed_to_start" (once
//   per recording); the recording goes on until its stop, which is answered with
//   "stop_with_error";
// - a file output is created by the host (never over an existing item) and handed to the
//   recorder as an open descriptor; when no recording came of it, the file is removed again
//   while it is still the file created.
//
// Main thread only; the engine's callbacks come on the main queue.
class RecorderHost : public std::enable_shared_from_this<RecorderHost> {
public:
    // Posts a state notification (its full name).
    using Post = std::function<void(const char *notification)>;

    enum class Phase {
        Idle,       // nothing runs
        Preparing,  // the overlays come up, then a recorder prepares; the start is not answered yet
        Recording,
        Stopping,  // the recorder ends; stops that came meanwhile are answered with its end
    };

    static std::shared_ptr<RecorderHost> create(Post post);
    ~RecorderHost();
    RecorderHost(const RecorderHost &) = delete;
    RecorderHost &operator=(const RecorderHost &) = delete;

    // A start command; no dictionary when the command carried none or one of another shape.
    void start(const std::optional<QVariantMap> &info);
    // A start that may not run: answered "preapred_failed", whatever is recording goes on.
    void refuseStart(const char *why);
    void stop();

    // Ends whatever runs, as a stop would (a recording's file is finished), then calls `done`
    // on the main queue; starts are refused from here on. A recording ended this way is
    // answered with a stop notification even when no stop asked for it, so that the
    // application does not wait for one forever.
    void shutdown(std::function<void()> done);

    Phase phase() const { return phase_; }

    // What a recording shows on the screen besides the user's own windows (the floating camera,
    // the touch markers): shown with the start's dictionary once the start has passed its
    // checks and its file is created; the recorder is prepared, which begins the recording,
    // only when `show` calls its `shown` (so the first frames hold the overlays), and the start
    // stays unanswered until it has started, commands coming meanwhile waiting behind it.
    // Hidden once preparing fails, the recording would not start or it has ended; a `shown`
    // that comes after that is ignored. A shutdown while `shown` is awaited answers the start
    // "failed_to_start" and prepares nothing.
    struct Overlays {
        std::function<void(const QVariantMap &info, std::function<void()> shown)> show;
        std::function<void()> hide;
    };
    void setOverlays(Overlays overlays) { overlays_ = std::move(overlays); }

private:
    struct PrivateTag {};

public:
    RecorderHost(PrivateTag, Post post);

private:
    struct Command {
        enum class Kind { Start, Refuse, Stop } kind;
        std::optional<QVariantMap> info;  // a start's dictionary
        std::string why;                  // a refusal's reason
    };

    void enqueue(Command command);
    // Runs the waiting commands, in order, as far as the phase lets them.
    void runCommands();
    void runStart(const std::optional<QVariantMap> &info);
    void runStop();
    void overlaysOnScreen(uint64_t session);
    void prepareRecorder();
    void prepared(uint64_t session);
    // Answers the start "failed_to_start" and ends the recorder that did not start.
    void endUnstarted(const char *why);
    void failed(uint64_t session, const QString &what);
    void stopped(uint64_t session);
    void beginStop();
    void finishShutdownIfIdle();
    void hideOverlays();

    Post post_;
    Phase phase_ = Phase::Idle;
    std::deque<Command> commands_;
    bool runningCommands_ = false;
    std::shared_ptr<TDRecorder> recorder_;
    std::unique_ptr<OutputFile> outputFile_;
    uint64_t session_ = 0;
    bool sessionError_ = false;
    bool sessionRecorded_ = false;
    bool stopAfterPrepare_ = false;
    int waitingStops_ = 0;
    QString output_;    // the loggable form of the current output
    QVariantMap info_;  // the current start's dictionary
    Overlays overlays_;
    bool overlaysShown_ = false;
    bool awaitingOverlays_ = false;
    bool shuttingDown_ = false;
    std::function<void()> shutdownDone_;
};
