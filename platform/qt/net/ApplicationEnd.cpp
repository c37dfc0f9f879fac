/*
 * Keeps one list of guarded objects and deletes them from a single Qt post routine, which is
 * registered on the first object added after each run. The routine empties the list before
 * deleting anything, then deletes newest first; an entry whose QPointer has gone null is skipped.
 */
#include "platform/qt/net/ApplicationEnd.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <vector>

namespace {

// Used on the application object's thread only.
struct Registry {
    std::vector<QPointer<QObject>> objects;
    bool routineAdded = false;
};

Registry &registry() {
    static Registry instance;
    return instance;
}

void deleteRegistered() {
    // A routine runs once; a later application object adds it again.
    registry().routineAdded = false;
    std::vector<QPointer<QObject>> objects;
    // Swapping the list out first means the deletions run while the registry is already empty.
    objects.swap(registry().objects);
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
        delete it->data();
    }
}

}  // namespace

void deleteAtApplicationEnd(QObject *object) {
    const QCoreApplication *app = QCoreApplication::instance();
    if (object == nullptr || app == nullptr || app->thread() != QThread::currentThread()) {
        return;
    }
    Registry &kept = registry();
    // Dropping entries that were already deleted keeps the list from growing across repeated
    // registrations.
    std::erase_if(kept.objects, [](const QPointer<QObject> &entry) { return entry.isNull(); });
    kept.objects.emplace_back(object);
    if (!kept.routineAdded) {
        kept.routineAdded = true;
        qAddPostRoutine(deleteRegistered);
    }
}
