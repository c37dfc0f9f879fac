#pragma once

#include <atomic>
#include <functional>
#include <memory>

// Running time the program asks for before it may be suspended. Called on the main thread; an
// expiration handler, when one runs, runs there too.
class BackgroundTask {
public:
    using Identifier = unsigned long;
    // No task.
    static constexpr Identifier kInvalid = 0;

    virtual ~BackgroundTask() = default;

    // The service in use: DesktopBackgroundTask unless a test installed another.
    static std::shared_ptr<BackgroundTask> current();
    // Installs a service; an empty pointer goes back to the desktop's.
    static void setCurrent(std::shared_ptr<BackgroundTask> service);

    // Begins a task; the handler runs when its time is up, and must end it. kInvalid when no
    // task could be begun.
    virtual Identifier beginBackgroundTask(std::function<void()> expirationHandler) = 0;
    virtual void endBackgroundTask(Identifier identifier) = 0;
};

// A desktop does not suspend programs: every task begins, none expires (its handler is
// dropped unused), and ending one has nothing to give back.
class DesktopBackgroundTask final : public BackgroundTask {
public:
    Identifier beginBackgroundTask(std::function<void()> expirationHandler) override;
    void endBackgroundTask(Identifier /*identifier*/) override {}

private:
    std::atomic<Identifier> next_{kInvalid + 1};
};
