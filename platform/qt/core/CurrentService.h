#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

// The process-wide instance of a service that tests may replace: made by `makeDefault` on
// first use, and again after an empty pointer is installed. Safe to use from any thread.
template <typename Service>
class CurrentService {
public:
    explicit CurrentService(std::function<std::shared_ptr<Service>()> makeDefault)
        : makeDefault_(std::move(makeDefault)) {}

    std::shared_ptr<Service> get() {
        std::lock_guard lock(mutex_);
        if (!service_) {
            service_ = makeDefault_();
        }
        return service_;
    }

    void set(std::shared_ptr<Service> service) {
        std::lock_guard lock(mutex_);
        service_ = std::move(service);
    }

private:
    std::mutex mutex_;
    std::function<std::shared_ptr<Service>()> makeDefault_;
    std::shared_ptr<Service> service_;
};
