/*
 * Keeps the provider in use behind a mutex in a function-local static. current() makes a
 * MissingSpringBoardServices whenever none is set, which is how setCurrent() with an empty pointer
 * returns to the standard provider.
 */
#include "platform/qt/core/SpringBoardServices.h"

#include <mutex>

namespace {

struct CurrentServices {
    std::mutex mutex;
    std::shared_ptr<SpringBoardServices> services;
};

CurrentServices &currentServices() {
    static CurrentServices instance;
    return instance;
}

}  // namespace

std::shared_ptr<SpringBoardServices> SpringBoardServices::current() {
    std::lock_guard lock(currentServices().mutex);
    if (!currentServices().services) {
        currentServices().services = std::make_shared<MissingSpringBoardServices>();
    }
    return currentServices().services;
}

void SpringBoardServices::setCurrent(std::shared_ptr<SpringBoardServices> services) {
    std::lock_guard lock(currentServices().mutex);
    currentServices().services = std::move(services);
}
