#include "recorder/TDRecorder.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Log.h"
#include "recorder/TDRecorderWorker.h"
#include "recorder/TDScreen.h"

namespace {

const char *const kRecorderDomain = "TDRecorder";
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

ErrorPtr TDRecorder::storedError() const {
    std::lock_guard lock(errorMutex_);
    return error_;
}

void TDRecorder::queueErrorBlock(ErrorPtr fallback) {
    auto self = shared_from_this();
    DispatchQueue::main().async([self, fallback] {
        if (self->errorBlk_) {
            ErrorPtr error = self->storedError();
            self->errorBlk_(self, error ? error : fallback);
        }
    });
}

void TDRecorder::handleError(ErrorPtr error) {
    if (!error) {
        error = Error::make(kRecorderDomain, kErrorWithoutObject);
    }
    std::lock_guard lock(lock_);
    {
        std::lock_guard errorLock(errorMutex_);
        error_ = error;
    }
    queueErrorBlock(error);
}

bool TDRecorder::prepareWithSuccessfulBlock(Block success) {
    auto self = shared_from_this();
    DispatchQueue::global().async([self, success = std::move(success)] {
        std::lock_guard lock(self->lock_);
        const bool prepared = self->worker_->prepare();
        if (prepared && !self->storedError()) {
            if (success) {
                DispatchQueue::main().async([self, success] { success(self); });
            }
        } else {
            self->queueErrorBlock(Error::make(kRecorderDomain, kPrepareFailed));
        }
    });
    return true;
}

bool TDRecorder::start() {
    std::lock_guard lock(lock_);
    return worker_->start();
}

bool TDRecorder::pause() {
    std::lock_guard lock(lock_);
    return worker_->pause();
}

bool TDRecorder::stopWithCompleteBlock(Block complete) {
    auto self = shared_from_this();
    DispatchQueue::global().async([self, complete = std::move(complete)] {
        std::lock_guard lock(self->lock_);
        self->worker_->stop();
        // Told before the completion, so that nobody takes an unfinished file for a whole one.
        if (ErrorPtr error = self->worker_->stopError()) {
            {
                std::lock_guard errorLock(self->errorMutex_);
                self->error_ = error;
            }
            self->queueErrorBlock(error);
        }
        if (complete) {
            DispatchQueue::main().async([self, complete] { complete(self); });
        }
    });
    return true;
}

bool TDRecorder::isRecording() {
    std::lock_guard lock(lock_);
    return worker_->isRecording();
}

double TDRecorder::currentDuration() {
    std::lock_guard lock(lock_);
    return worker_->currentDuration();
}

std::shared_ptr<TDRecorderConfigure> TDRecorder::config() {
    std::lock_guard lock(lock_);
    return worker_->config();
}
