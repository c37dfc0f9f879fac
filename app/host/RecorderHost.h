#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class TDRecorder;

// The recorder host's behaviour, apart from the bus: it turns start commands into recorders
// through the recorder factory, runs one recording at a time and answers with the state
// notifications. What it promises:
// - every start is answered by exactly one of "prepared_successful", "failed_to_start" (a
//   recording runs already, or the recording would not start) and "preapred_failed" (a
//   refused output, or preparing failed);
// - every stop is answered by exactly one of "stop_with_error" and "stop_without_error", also
//   after a failed start and when nothing records; "stop_without_error" only once the
//   recorder's stop has completed, so the movie file is complete;
// - an error reported while recording does not end the recording, but its stop is answered
//   with "stop_with_error".
//
// Main thread only; the engine's callbacks come on the main queue.
class RecorderHost : public std::enable_shared_from_this<RecorderHost> {
public:
    // Posts a state notification (its full name).
    using Post = std::function<void(const char *notification)>;

    enum class Phase {
        Idle,       // nothing runs
        Preparing,  // a recorder prepares; the start is not answered yet
        Recording,
        Stopping,  // the recorder ends; stops that came meanwhile wait for it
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

private:
    struct PrivateTag {};

public:
    RecorderHost(PrivateTag, Post post);

private:
    void prepared(uint64_t session);
    void failed(uint64_t session, const QString &what);
    void stopped(uint64_t session);
    void beginStop();
    void finishShutdownIfIdle();

    Post post_;
    Phase phase_ = Phase::Idle;
    std::shared_ptr<TDRecorder> recorder_;
    uint64_t session_ = 0;
    bool sessionError_ = false;
    bool stopAfterPrepare_ = false;
    int waitingStops_ = 0;
    QString output_;  // the loggable form of the current output
    bool shuttingDown_ = false;
    std::function<void()> shutdownDone_;
};
