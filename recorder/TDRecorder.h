#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/foundation/Error.h"
#include "recorder/TDRecorderConfigure.h"

class TDRecorderWorker;

// Runs one recording: made from a configuration, prepared once, started and paused any
// number of times, stopped once. Prepare and stop run on the default-priority global queue;
// every caller block runs on the main queue.
//
// Threads: the lock guards the recorder's state and stored error only, never the long work
// of prepare and stop, so start, pause, isRecording, currentDuration and the error path stay
// prompt meanwhile. While prepare or stop works, the worker is theirs alone: start and pause
// answer NO, isRecording NO and currentDuration 0. Prepare and stop take turns in the order
// they were called, so their answers come in that order. An error reported while prepare
// works is held until prepare has queued its answer, so the caller sees that answer first.
class TDRecorder : public std::enable_shared_from_this<TDRecorder> {
public:
    using ErrorBlock = std::function<void(std::shared_ptr<TDRecorder>, ErrorPtr)>;
    using Block = std::function<void(std::shared_ptr<TDRecorder>)>;

    // nullptr for an invalid configuration; the error block then gets "TDRecorder" -101 on
    // the main queue. The configuration is shared, not copied.
    static std::shared_ptr<TDRecorder> initWithConfigure(
        std::shared_ptr<TDRecorderConfigure> config, ErrorBlock errorBlock);

    // The way every recording of the process reaches the screen: YES the X server's render of
    // the display, NO the framebuffer. Any thread.
    static void toggleJailbreakTweak(bool on);

    ~TDRecorder();
    TDRecorder(const TDRecorder &) = delete;
    TDRecorder &operator=(const TDRecorder &) = delete;

    // Returns YES at once. On success the block runs on the main queue; on failure, or when an
    // error was stored before it began, the error block runs instead. An error reported while
    // it runs follows its answer.
    bool prepareWithSuccessfulBlock(Block success);
    bool start();
    bool pause();
    // Returns YES at once; the block runs on the main queue once everything is written and
    // freed. It carries no error: those went to the error block.
    bool stopWithCompleteBlock(Block complete);
    bool isRecording();
    double currentDuration();
    std::shared_ptr<TDRecorderConfigure> config();

private:
    struct PrivateTag {};

public:
    TDRecorder(PrivateTag, ErrorBlock errorBlock);

private:
    enum class State { Made, Preparing, Prepared, PrepareFailed, Stopping, Stopped };

    void handleError(ErrorPtr error);
    // With the lock held.
    void storeErrorLocked(ErrorPtr error);
    void queueErrorBlock(ErrorPtr fallback);
    ErrorPtr storedError();
    // Prepare and stop: a turn taken on the caller's thread, waited for on the queue, ended
    // with the lock held.
    uint64_t takeTurn();
    void waitForTurn(std::unique_lock<std::mutex> &lock, uint64_t turn);
    void endTurnLocked();

    std::mutex lock_;
    std::condition_variable stateChanged_;
    State state_ = State::Made;
    uint64_t nextTurn_ = 0;
    uint64_t servingTurn_ = 0;
    std::vector<ErrorPtr> heldErrors_;  // reported while prepare worked
    ErrorPtr error_;
    ErrorBlock errorBlk_;
    std::shared_ptr<TDRecorderWorker> worker_;
};
