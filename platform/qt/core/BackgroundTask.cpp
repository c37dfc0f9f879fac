/*
 * Keeps the process-wide BackgroundTask in a CurrentService, so the desktop service is made on
 * first use and tests may swap it; the desktop service only hands out rising identifiers.
 */
#include "platform/qt/core/BackgroundTask.h"

#include "platform/qt/core/CurrentService.h"

namespace {

CurrentService<BackgroundTask> &currentBackgroundTaskInstance() {
    static CurrentService<BackgroundTask> instance(
        [] { return std::make_shared<DesktopBackgroundTask>(); });
    return instance;
}

}  // namespace

std::shared_ptr<BackgroundTask> BackgroundTask::current() {
    return currentBackgroundTaskInstance().get();
}

void BackgroundTask::setCurrent(std::shared_ptr<BackgroundTask> service) {
    currentBackgroundTaskInstance().set(std::move(service));
}

BackgroundTask::Identifier DesktopBackgroundTask::beginBackgroundTask(
    std::function<void()> /*expirationHandler*/) {
    // Atomic post-increment, so the first task gets 1 and the next 2.
    return next_++;
}
