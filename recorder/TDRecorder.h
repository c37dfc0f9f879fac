#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/foundation/Error.h"
#include "recorder/TDRecorderConfigure.h"

class TDRecorderWorker;

// Runs one recording: made from a configuration, prepared once, started and paused any
// number of times, stopped once. Every call takes the recorder's lock; prepare and stop run
// on the default-priority global queue; every caller block runs on the main queue.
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
    // error was stored meanwhile, the error block runs instead.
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
    void handleError(ErrorPtr error);
    void queueErrorBlock(ErrorPtr fallback);
    ErrorPtr storedError() const;

    std::mutex lock_;
    mutable std::mutex errorMutex_;  // the stored error is read on the main queue too
    ErrorPtr error_;
    ErrorBlock errorBlk_;
    std::shared_ptr<TDRecorderWorker> worker_;
};
