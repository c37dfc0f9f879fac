#pragma once

#include <QByteArray>

#include <functional>
#include <memory>
#include <mutex>

#include "platform/foundation/Error.h"

// Registration with a push-notification service, as the application asks for it at start.
// Called on the main thread. The outcome of a registration for remote notifications (a device
// token, or the error that refused it) goes to the registration handler on the main queue.
class PushRegistration {
public:
    // Notification types, combined as flags.
    enum Type : unsigned { Badge = 1, Sound = 2, Alert = 4 };

    using Handler = std::function<void(const QByteArray &deviceToken, const ErrorPtr &error)>;

    virtual ~PushRegistration() = default;

    // The registration in use: NoPushRegistration unless a test installed another.
    static std::shared_ptr<PushRegistration> current();
    // Installs a registration; an empty pointer goes back to NoPushRegistration.
    static void setCurrent(std::shared_ptr<PushRegistration> registration);

    // Where outcomes go; an empty handler drops them.
    void setHandler(Handler handler);

    // The settings path: the types the user is asked to allow (with no categories), then the
    // registration for remote notifications.
    virtual void registerUserNotificationSettings(unsigned types) = 0;
    virtual void registerForRemoteNotifications() = 0;
    // The older single call: both at once.
    virtual void registerForRemoteNotificationTypes(unsigned types) = 0;

protected:
    // Hands the outcome to the handler on the main queue.
    void report(const QByteArray &deviceToken, const ErrorPtr &error);

private:
    std::mutex mutex_;
    Handler handler_;
};

// A desktop has no push service: the types are accepted and forgotten, and every registration
// for remote notifications is refused with the error below.
class NoPushRegistration final : public PushRegistration {
public:
    static constexpr const char *kErrorDomain = "PushRegistration";
    static constexpr int kNoServiceCode = 1;
    // The refusal's description.
    static constexpr const char *kNoServiceMessage = "No push notification service on this system";

    void registerUserNotificationSettings(unsigned types) override;
    void registerForRemoteNotifications() override;
    void registerForRemoteNotificationTypes(unsigned types) override;
};
