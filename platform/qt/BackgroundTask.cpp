/*
 * Holds one process-wide BackgroundTask behind a mutex. A desktop instance is made lazily when
 * none is set.
 */
#include "platform/qt/BackgroundTask.h"

#include <mutex>

namespace {

struct CurrentService {
    std::mutex mutex;
    std::shared_ptr<BackgroundTask> service;
};

CurrentService &currentService() {
    static CurrentService instance;
    return instance;
}

}  // namespace

std::shared_ptr<BackgroundTask> BackgroundTask::current() {
    std::lock_guard lock(currentService().mutex);
    if (!currentService().service) {
        currentService().service = std::make_shared<DesktopBackgroundTask>();
    }
    return currentService().service;
}

void BackgroundTask::setCurrent(std::shared_ptr<BackgroundTask> service) {
    std::lock_guard lock(currentService().mutex);
    // Setting null is allowed; the next current() call then makes a fresh desktop instance.
    currentService().service = std::move(service);
}

BackgroundTask::Identifier DesktopBackgroundTask::beginBackgroundTask(
    std::function<void()> /*expirationHandler*/) {
    // The expiration handler is dropped and never called. Ids simply count up from next_.
    return next_++;
}
