/*
 * Holds the PushRegistration in use inside a function-local CurrentService whose factory makes a
 * NoPushRegistration. report() copies the handler under the lock and posts the call to the main
 * queue, so the handler never runs while the lock is held. It also runs on a later main-queue turn
 * even when report() itself is on the main thread.
 */
#include "platform/qt/core/PushRegistration.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/ErrorKeys.h"
#include "platform/qt/core/CurrentService.h"

namespace {

CurrentService<PushRegistration> &currentPushRegistrationInstance() {
    static CurrentService<PushRegistration> instance(
        [] { return std::make_shared<NoPushRegistration>(); });
    return instance;
}

}  // namespace

std::shared_ptr<PushRegistration> PushRegistration::current() {
    return currentPushRegistrationInstance().get();
}

void PushRegistration::setCurrent(std::shared_ptr<PushRegistration> registration) {
    currentPushRegistrationInstance().set(std::move(registration));
}

void PushRegistration::setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void PushRegistration::report(const QByteArray &deviceToken, const ErrorPtr &error) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        // A copy is taken, so a setHandler() call on another thread cannot replace the handler
        // while it runs.
        handler = handler_;
    }
    if (handler) {
        DispatchQueue::main().async(
            [handler = std::move(handler), deviceToken, error] { handler(deviceToken, error); });
    }
}

void NoPushRegistration::registerUserNotificationSettings(unsigned /*types*/) {}

void NoPushRegistration::registerForRemoteNotifications() {
    // Refuses at once with an empty token and the no-service error, which reaches the handler
    // through report().
    report({}, Error::make(kErrorDomain, kNoServiceCode,
                           {{kErrorLocalizedDescriptionKey, kNoServiceMessage}}));
}

void NoPushRegistration::registerForRemoteNotificationTypes(unsigned /*types*/) {
    // The combined call ignores the types and goes straight to the refusal.
    registerForRemoteNotifications();
}
