/*
 * Wraps a recorder worker in a state machine guarded by lock_, going from Made through Preparing
 * to Prepared or PrepareFailed, then Stopping and Stopped. prepareWithSuccessfulBlock and
 * stopWithCompleteBlock run on the global queue but take numbered turns, so they act in the order
 * they were called. start, pause and the queries act only in Prepared. Worker errors reach
 * handleError through a weak reference, are held while preparing, and are then stored and reported
 * through the error block on the main queue.
 */
#include "recorder/TDRecorder.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Log.h"
#include "recorder/TDRecorderWorker.h"
#include "recorder/TDScreen.h"

namespace {

const char *const kRecorderDomain = "TDRecorder";
// Codes in the recorder's domain: an error reported without an object, a worker that could not be
// made from the configuration, and a prepare that was refused or failed.
constexpr int kErrorWithoutObject = -100;
constexpr int kInvalidConfiguration = -101;
constexpr int kPrepareFailed = -102;

}  // namespace

std::shared_ptr<TDRecorder> TDRecorder::initWithConfigure(
    std::shared_ptr<TDRecorderConfigure> config, ErrorBlock errorBlock) {
    auto recorder = std::make_shared<TDRecorder>(PrivateTag{}, std::move(errorBlock));
    std::weak_ptr<TDRecorder> weakRecorder = recorder;
    recorder->worker_ = TDRecorderWorker::initWithConfigure(
        std::move(config), [weakRecorder](std::shared_ptr<TDRecorderWorker>, ErrorPtr error) {
            // Only a weak reference is captured, so the worker's callback does not keep the
            // recorder alive, and errors arriving after the recorder is gone are dropped.
            if (auto strong = weakRecorder.lock()) {
                strong->handleError(std::move(error));
            }
        });
    if (!recorder->worker_) {
        // The main-queue call keeps this recorder alive until the caller has been told.
        recorder->handleError(Error::make(kRecorderDomain, kInvalidConfiguration));
        return nullptr;
    }
    return recorder;
}

void TDRecorder::toggleJailbreakTweak(bool on) {
    TDScreen::setUseJailbreakTweak(on);
}

TDRecorder::TDRecorder(PrivateTag, ErrorBlock errorBlock) : errorBlk_(std::move(errorBlock)) {}

TDRecorder::~TDRecorder() {
    logLine("TDRecorder DEALLOC!");
}

ErrorPtr TDRecorder::storedError() {
    std::lock_guard lock(lock_);
    return error_;
}

void TDRecorder::queueErrorBlock(ErrorPtr fallback) {
    auto self = shared_from_this();
    // The stored error is read when the block runs, not when it is queued, so fallback is reported
    // only if no error has been stored by then.
    DispatchQueue::main().async([self, fallback] {
        if (self->errorBlk_) {
            ErrorPtr error = self->storedError();
            self->errorBlk_(self, error ? error : fallback);
        }
    });
}

void TDRecorder::storeErrorLocked(ErrorPtr error) {
    error_ = error;
    queueErrorBlock(std::move(error));
}

void TDRecorder::handleError(ErrorPtr error) {
    if (!error) {
        error = Error::make(kRecorderDomain, kErrorWithoutObject);
    }
    std::lock_guard lock(lock_);
    // Errors that arrive during prepare are held until its result is known, then stored in arrival
    // order.
    if (state_ == State::Preparing) {
        heldErrors_.push_back(std::move(error));
        return;
    }
    storeErrorLocked(std::move(error));
}

uint64_t TDRecorder::takeTurn() {
    std::lock_guard lock(lock_);
    return nextTurn_++;
}

void TDRecorder::waitForTurn(std::unique_lock<std::mutex> &lock, uint64_t turn) {
    // Turns work like tickets: each async prepare or stop waits until servingTurn_ reaches its own
    // number. Every path must end its turn, or every later one waits forever.
    stateChanged_.wait(lock, [&] { return servingTurn_ == turn; });
}

void TDRecorder::endTurnLocked() {
    ++servingTurn_;
    stateChanged_.notify_all();
}

bool TDRecorder::prepareWithSuccessfulBlock(Block success) {
    auto self = shared_from_this();
    const uint64_t turn = takeTurn();
    DispatchQueue::global().async([self, turn, success = std::move(success)] {
        {
            std::unique_lock lock(self->lock_);
            self->waitForTurn(lock, turn);
            if (self->state_ != State::Made) {
                // Asked twice, or after stop: the worker would refuse.
                self->queueErrorBlock(Error::make(kRecorderDomain, kPrepareFailed));
                self->endTurnLocked();
                return;
            }
            self->state_ = State::Preparing;
        }
        // Called without the lock, so start, pause and the queries don't block; they see Preparing
        // and do nothing.
        const bool prepared = self->worker_->prepare();
        std::lock_guard lock(self->lock_);
        if (prepared && !self->error_) {
            if (success) {
                DispatchQueue::main().async([self, success] { success(self); });
            }
        } else {
            self->queueErrorBlock(Error::make(kRecorderDomain, kPrepareFailed));
        }
        self->state_ = prepared ? State::Prepared : State::PrepareFailed;
        for (ErrorPtr &error : self->heldErrors_) {
            self->storeErrorLocked(std::move(error));
        }
        self->heldErrors_.clear();
        self->endTurnLocked();
    });
    return true;
}

bool TDRecorder::start() {
    std::lock_guard lock(lock_);
    return state_ == State::Prepared && worker_->start();
}

bool TDRecorder::pause() {
    std::lock_guard lock(lock_);
    return state_ == State::Prepared && worker_->pause();
}

bool TDRecorder::stopWithCompleteBlock(Block complete) {
    auto self = shared_from_this();
    const uint64_t turn = takeTurn();
    DispatchQueue::global().async([self, turn, complete = std::move(complete)] {
        bool stopsHere = false;
        {
            std::unique_lock lock(self->lock_);
            self->waitForTurn(lock, turn);
            // A second stop finds Stopped and skips the worker, so it reports no stop error but
            // still calls its completion.
            stopsHere = self->state_ != State::Stopped;
            self->state_ = State::Stopping;
        }
        if (stopsHere) {
            self->worker_->stop();
        }
        std::lock_guard lock(self->lock_);
        self->state_ = State::Stopped;
        // Told before the completion, so that nobody takes an unfinished file for a whole one.
        if (ErrorPtr error = stopsHere ? self->worker_->stopError() : nullptr) {
            self->storeErrorLocked(error);
        }
        if (complete) {
            DispatchQueue::main().async([self, complete] { complete(self); });
        }
        self->endTurnLocked();
    });
    return true;
}

bool TDRecorder::isRecording() {
    std::lock_guard lock(lock_);
    return state_ == State::Prepared && worker_->isRecording();
}

double TDRecorder::currentDuration() {
    std::lock_guard lock(lock_);
    return state_ == State::Prepared ? worker_->currentDuration() : 0;
}

std::shared_ptr<TDRecorderConfigure> TDRecorder::config() {
    // Set when the worker was made and never changed: prepare only reads it.
    return worker_->config();
}
