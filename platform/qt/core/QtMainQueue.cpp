#include "platform/qt/core/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <deque>
#include <mutex>
#include <utility>

#include "platform/dispatch/Dispatch.h"

namespace {

// The tasks wait here, behind a lock of ours, rather than inside posted Qt events: the hand-over
// from the posting thread is then visible to the thread sanitizer, which cannot see Qt's own
// locks. Each task posts one call to the pump, and each call runs the oldest task.
// The application and pump are cleared while the application is being destroyed, under the
// lock, so that no post races its destruction.
struct Binding {
    std::mutex mutex;
    QCoreApplication *app = nullptr;
    QObject *pump = nullptr;
    std::deque<DispatchQueue::Task> tasks;
};

Binding &binding() {
    static Binding instance;
    return instance;
}

// Lives on the GUI thread as a child of the application. Called by name, so that the event that
// carries the call is made inside Qt.
class Pump : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    Q_INVOKABLE void runOne() {
        DispatchQueue::Task task;
        {
            std::lock_guard lock(binding().mutex);
            if (binding().tasks.empty()) {
                return;
            }
            task = std::move(binding().tasks.front());
            binding().tasks.pop_front();
        }
        task();
    }
};

void unbind() {
    setMainExecutor(nullptr);
    std::deque<DispatchQueue::Task> dropped;  // destroyed outside the lock
    std::lock_guard lock(binding().mutex);
    binding().app = nullptr;
    binding().pump = nullptr;
    dropped.swap(binding().tasks);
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
        binding().pump = new Pump(app);
    }
    // Runs at the start of the application's destructor, before its event queue is torn down.
    qAddPostRoutine(unbind);
    setMainExecutor([](DispatchQueue::Task task) {
        std::lock_guard lock(binding().mutex);
        if (binding().pump == nullptr) {
            return;  // the application is gone: there is no main thread loop left to run it
        }
        binding().tasks.push_back(std::move(task));
        QMetaObject::invokeMethod(binding().pump, "runOne", Qt::QueuedConnection);
    });
}

#include "QtMainQueue.moc"
