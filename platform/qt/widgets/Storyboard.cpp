/*
 * Keeps one storyboard per name in a process-wide registry, each holding factories by identifier
 * under its own mutex. A request copies the factory out under the lock and calls it unlocked, so a
 * factory may call back into the same storyboard without deadlocking on the non-recursive mutex.
 */
#include "platform/qt/widgets/Storyboard.h"

#include "platform/foundation/Log.h"

namespace {

struct Registry {
    std::mutex mutex;
    std::map<QString, std::shared_ptr<Storyboard>> storyboards;
};

Registry &registry() {
    static Registry instance;
    return instance;
}

}  // namespace

std::shared_ptr<Storyboard> Storyboard::storyboardWithName(const QString &name) {
    std::lock_guard lock(registry().mutex);
    // For a new name, operator[] inserts an empty pointer that the check below fills; doing both
    // under one lock keeps two callers from making two storyboards for one name.
    std::shared_ptr<Storyboard> &storyboard = registry().storyboards[name];
    if (!storyboard) {
        storyboard = std::make_shared<Storyboard>(name);
    }
    return storyboard;
}

void Storyboard::registerController(const QString &identifier, Factory factory) {
    std::lock_guard lock(mutex_);
    if (factory) {
        factories_[identifier] = std::move(factory);
    } else {
        factories_.erase(identifier);
    }
}

std::unique_ptr<QWidget> Storyboard::instantiateViewControllerWithIdentifier(
    const QString &identifier) const {
    Factory factory;
    {
        std::lock_guard lock(mutex_);
        const auto found = factories_.find(identifier);
        if (found != factories_.end()) {
            factory = found->second;
        }
    }
    // An unregistered identifier and a factory that returns nullptr both end here, empty and
    // logged.
    std::unique_ptr<QWidget> controller = factory ? factory() : nullptr;
    if (!controller) {
        logLine("Storyboard \"%s\" has no screen \"%s\"", qPrintable(name_),
                qPrintable(identifier));
    }
    return controller;
}
