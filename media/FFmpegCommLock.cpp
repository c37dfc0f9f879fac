/*
 * Implements the lock as a counter under a mutex, made on first call as a function-local static:
 * taking it waits on the condition variable until the counter is 0 or below, then raises it;
 * giving it back lowers it, never below 0, and wakes all waiters.
 */
#include "media/FFmpegCommLock.h"

#include <condition_variable>
#include <mutex>

namespace {

struct CommLock {
    std::mutex mutex;
    std::condition_variable free;
    int32_t counter = 0;
};

CommLock &commLock() {
    static CommLock lock;
    return lock;
}

}  // namespace

int32_t FFmpegCommLock() {
    CommLock &lock = commLock();
    std::unique_lock guard(lock.mutex);
    lock.free.wait(guard, [&] { return lock.counter <= 0; });
    return ++lock.counter;
}

int32_t FFmpegCommUnlock() {
    CommLock &lock = commLock();
    int32_t counter = 0;
    {
        std::lock_guard guard(lock.mutex);
        if (lock.counter > 0) {
            --lock.counter;
        }
        counter = lock.counter;
    }
    lock.free.notify_all();
    return counter;
}
