#include "platform/qt/core/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>
#include <mutex>

#include "platform/dispatch/Dispatch.h"

namespace {

// The application the executor posts to. Cleared while the application is being destroyed,
// under the lock, so that no post races its destruction.
struct Binding {
    std::mutex mutex;
    QCoreApplication *app = nullptr;
};

Binding &binding() {
    static Binding instance;
    return instance;
}

void unbind() {
    setMainExecutor(nullptr);
    std::lock_guard lock(binding().mutex);
    binding().app = nullptr;
}

}  // namespace

void bindMainQueueToQt() {
    QCoreApplication *app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    {
        std::lock_guard lock(binding().mutex);
        if (binding().app == app) {
            return;
        }
        binding().app = app;
    }
    // Runs at the start of the application's destructor, before its event queue is torn down.
    qAddPostRoutine(unbind);
    setMainExecutor([](DispatchQueue::Task task) {
        std::lock_guard lock(binding().mutex);
        if (binding().app == nullptr) {
            return;  // the application is gone: there is no main thread loop left to run it
        }
        // Events posted to one receiver are delivered in the order they were posted.
        QMetaObject::invokeMethod(binding().app, std::move(task), Qt::QueuedConnection);
    });
}
