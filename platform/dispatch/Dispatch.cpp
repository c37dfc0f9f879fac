#include "platform/dispatch/Dispatch.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Task = DispatchQueue::Task;

// How long the shutdown at exit waits for serial queues to finish the work they were given.
constexpr auto kShutdownGrace = std::chrono::seconds(3);

void nameCurrentThread(const std::string &label) {
    // The kernel keeps 15 bytes and a terminator; longer names are refused outright.
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
}

// Delays from callers can be negative, NaN or absurdly large; none may overflow the clock.
Clock::duration toDuration(double seconds) {
    if (!(seconds > 0)) {
        return Clock::duration::zero();
    }
    seconds = std::min(seconds, 1e9);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Joins serial-queue threads whose last reference was dropped on the thread itself.
class Reaper {
public:
    void adopt(std::thread thread) {
        std::lock_guard lock(mutex_);
        orphans_.push_back(std::move(thread));
        if (closed_) {
            // Past shutdown nobody is left to join it. It is kept (never detached) and ends
            // with the process.
            return;
        }
        if (!worker_.joinable()) {
            worker_ = std::thread([this] { work(); });
        }
        wake_.notify_one();
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        wake_.notify_one();
        if (worker_.joinable()) {
            worker_.join();
        }
    }

private:
    void work() {
        nameCurrentThread("dispatch-reaper");
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !orphans_.empty() || closed_; });
            if (orphans_.empty()) {
                return;
            }
            std::thread orphan = std::move(orphans_.front());
            orphans_.pop_front();
            lock.unlock();
            orphan.join();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::thread> orphans_;
    bool closed_ = false;
    std::thread worker_;
};

// Counts the serial queues that hold tasks. A queue whose last reference goes with its last
// task ends only then, so the shutdown waits for these before the reaper stops joining.
class BusySerials {
public:
    void enter() {
        std::lock_guard lock(mutex_);
        ++busy_;
    }
    void leave() {
        std::lock_guard lock(mutex_);
        if (--busy_ == 0) {
            idle_.notify_all();
        }
    }
    // Returns once none is busy, or when the bound has passed.
    void waitIdle(Clock::duration bound) {
        std::unique_lock lock(mutex_);
        idle_.wait_for(lock, bound, [&] { return busy_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    size_t busy_ = 0;
};

// A concurrent queue: a pool that adds a thread whenever a task arrives and none is idle.
class GlobalPool final : public DispatchQueue {
public:
    explicit GlobalPool(std::string label) : DispatchQueue(std::move(label)) {}

    void async(Task task) override {
        std::unique_lock lock(mutex_);
        if (stopping_ && running_ == 0) {
            lock.unlock();
            return;  // every worker is gone; the task is destroyed here, outside the lock
        }
        tasks_.push_back(std::move(task));
        if (!stopping_ && tasks_.size() > idle_ && threads_.size() < kMaxGlobalThreads) {
            try {
                threads_.emplace_back([this] { work(); });
                ++running_;
                return;
            } catch (const std::system_error &) {
                if (threads_.empty()) {
                    Task unrun = std::move(tasks_.back());
                    tasks_.pop_back();
                    lock.unlock();
                    throw;
                }
                // Out of threads: the busy ones will get to it.
            }
        }
        wake_.notify_one();
    }

    void beginShutdown() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
    }

    // No thread is added once stopping, so the list is stable here.
    void joinAll() {
        for (std::thread &thread : threads_) {
            thread.join();
        }
    }

private:
    void work() {
        nameCurrentThread(label());
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [&] { return !tasks_.empty() || stopping_; });
            --idle_;
            if (tasks_.empty()) {
                --running_;
                return;
            }
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            task = nullptr;  // captures are released before the lock is taken again
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    size_t running_ = 0;
    bool stopping_ = false;
};

class MainQueue final : public DispatchQueue {
public:
    MainQueue() : DispatchQueue("main") {}

    void async(Task task) override {
        MainExecutor executor;
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return;
            }
            if (!executor_) {
                tasks_.push_back(std::move(task));
                wake_.notify_all();
                return;
            }
            executor = executor_;
        }
        executor(std::move(task));
    }

    void setExecutor(MainExecutor executor) {
        MainExecutor previous;
        std::lock_guard lock(mutex_);
        previous = std::exchange(executor_, std::move(executor));
        if (executor_) {
            // Tasks queued before the event loop took over go to it, in order. Held under the
            // lock so that a task queued meanwhile cannot overtake them.
            while (!tasks_.empty()) {
                executor_(std::move(tasks_.front()));
                tasks_.pop_front();
            }
        }
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !tasks_.empty() || quit_; });
            if (quit_) {
                quit_ = false;
                return;
            }
            runFront(lock);
        }
    }

    void quit() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
    }

    bool runUntil(const std::function<bool()> &condition, double timeoutSeconds) {
        const Clock::time_point deadline = Clock::now() + toDuration(timeoutSeconds);
        for (;;) {
            if (condition()) {
                return true;
            }
            std::unique_lock lock(mutex_);
            const Clock::time_point now = Clock::now();
            if (now >= deadline) {
                return false;
            }
            // Other threads may change the condition without queueing anything, hence the tick.
            const Clock::time_point wakeAt =
                std::min(deadline, now + std::chrono::milliseconds(10));
            if (wake_.wait_until(lock, wakeAt, [&] { return !tasks_.empty(); })) {
                runFront(lock);
            }
        }
    }

    int drain() {
        int count = 0;
        std::unique_lock lock(mutex_);
        while (!tasks_.empty()) {
            runFront(lock);
            ++count;
        }
        return count;
    }

    void close() {
        MainExecutor executor;
        std::deque<Task> dropped;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            executor = std::move(executor_);
            executor_ = nullptr;
            dropped.swap(tasks_);
        }
    }

private:
    // Runs the oldest task with the lock released; returns with it held again.
    void runFront(std::unique_lock<std::mutex> &lock) {
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    MainExecutor executor_;
    bool quit_ = false;
    bool closed_ = false;
};

// One thread hands every delayed task to its queue when due.
class Timer {
public:
    // A serial target is held weakly: it may be released before the timer fires. Any other
    // target lives as long as the process.
    void schedule(Clock::time_point due, std::weak_ptr<DispatchQueue> serial, DispatchQueue *fixed,
                  Task task) {
        std::unique_lock lock(mutex_);
        if (closed_) {
            lock.unlock();
            return;
        }
        pending_.emplace(due, Entry{std::move(serial), fixed, std::move(task)});
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { work(); });
        }
        wake_.notify_one();
    }

    void close() {
        std::multimap<Clock::time_point, Entry> dropped;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            dropped.swap(pending_);
        }
        wake_.notify_one();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    struct Entry {
        std::weak_ptr<DispatchQueue> serial;
        DispatchQueue *fixed;
        Task task;
    };

    void work() {
        nameCurrentThread("dispatch-timer");
        std::unique_lock lock(mutex_);
        while (!closed_) {
            if (pending_.empty()) {
                wake_.wait(lock);
                continue;
            }
            auto first = pending_.begin();
            if (Clock::now() < first->first) {
                wake_.wait_until(lock, first->first);
                continue;
            }
            Entry entry = std::move(first->second);
            pending_.erase(first);
            lock.unlock();
            fire(std::move(entry));
            lock.lock();
        }
    }

    static void fire(Entry entry) {
        if (entry.fixed) {
            entry.fixed->async(std::move(entry.task));
            return;
        }
        std::shared_ptr<DispatchQueue> target = entry.serial.lock();
        if (!target) {
            return;  // the queue was released before the delay passed
        }
        DispatchQueue &queue = *target;
        // The task carries the last reference the timer had, so that if it turns out to be the
        // queue's last one, the queue goes away on its own thread rather than blocking this one.
        queue.async([task = std::move(entry.task), keep = std::move(target)] { task(); });
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<Clock::time_point, Entry> pending_;  // equal times keep their order
    bool closed_ = false;
    std::thread thread_;
};

// Everything process-wide. Threads are started on first need.
struct Runtime {
    // Shutdown order: the main queue first (its dropped tasks may still post elsewhere), then
    // the timer (it posts to the pools), then both pools together (their tasks post to each
    // other), then the serial queues' work in hand, and the reaper last, as any of the above
    // may release a serial queue on its own thread.
    void shutdown() {
        mainQueue.close();
        timer.close();
        defaultPool.beginShutdown();
        highPool.beginShutdown();
        defaultPool.joinAll();
        highPool.joinAll();
        // A task that never ends (a loop nobody stopped) keeps its queue busy: past the bound
        // its thread is left to end with the process.
        busySerials.waitIdle(kShutdownGrace);
        reaper.close();
    }

    BusySerials busySerials;
    Reaper reaper;
    Timer timer;
    GlobalPool defaultPool{"global-default"};
    GlobalPool highPool{"global-high"};
    MainQueue mainQueue;
};

struct ShutdownAtExit {
    Runtime &runtime;
    ~ShutdownAtExit() { runtime.shutdown(); }
};

Runtime &runtime() {
    // Never freed: a thread still running after shutdown (a serial queue alive at exit) finds
    // closed queues that drop its tasks, not freed memory.
    static Runtime *const instance = new Runtime;
    // Constructed before any queue a caller keeps in a static, so destroyed after it.
    static const ShutdownAtExit shutdown{*instance};
    return *instance;
}

struct SerialState {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;
    bool stopping = false;
    bool busy = false;  // counted in BusySerials: from a task's arrival until the queue is empty
};

class SerialQueue final : public DispatchQueue, public std::enable_shared_from_this<SerialQueue> {
public:
    explicit SerialQueue(const std::string &label)
        : DispatchQueue(label), state_(std::make_shared<SerialState>()) {
        // The thread holds the state itself: it keeps running the queued tasks after this
        // object is gone when the last reference is dropped by one of those tasks.
        thread_ = std::thread([state = state_, label] { work(*state, label); });
    }

    ~SerialQueue() override {
        {
            std::lock_guard lock(state_->mutex);
            state_->stopping = true;
        }
        state_->wake.notify_one();
        if (thread_.get_id() == std::this_thread::get_id()) {
            runtime().reaper.adopt(std::move(thread_));
        } else {
            thread_.join();
        }
    }

    void async(Task task) override {
        std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
        if (!state_->busy) {
            state_->busy = true;
            runtime().busySerials.enter();
        }
        // Notified under the lock: the task may hold the queue's last reference, and once the
        // lock is released it can run and free the queue while this call is still inside it.
        state_->wake.notify_one();
    }

private:
    static void work(SerialState &state, const std::string &label) {
        nameCurrentThread(label);
        BusySerials &busySerials = runtime().busySerials;
        std::unique_lock lock(state.mutex);
        for (;;) {
            if (state.tasks.empty() && state.busy) {
                state.busy = false;
                busySerials.leave();
            }
            state.wake.wait(lock, [&] { return !state.tasks.empty() || state.stopping; });
            if (state.tasks.empty()) {
                return;
            }
            Task task = std::move(state.tasks.front());
            state.tasks.pop_front();
            lock.unlock();
            task();
            // May drop the queue's last reference, whose destructor takes the lock.
            task = nullptr;
            lock.lock();
        }
    }

    std::shared_ptr<SerialState> state_;
    std::thread thread_;
};

}  // namespace

std::shared_ptr<DispatchQueue> DispatchQueue::createSerial(const std::string &label) {
    runtime();
    return std::make_shared<SerialQueue>(label);
}

DispatchQueue &DispatchQueue::global(Priority priority) {
    Runtime &rt = runtime();
    return priority == Priority::High ? rt.highPool : rt.defaultPool;
}

DispatchQueue &DispatchQueue::main() {
    return runtime().mainQueue;
}

void DispatchQueue::sync(const Task &task) {
    // Shared with the task: the waiter may return and unwind while set_value is finishing.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    async([&task, done] {
        try {
            task();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    finished.get();
}

void DispatchQueue::after(double seconds, Task task) {
    const Clock::time_point due = Clock::now() + toDuration(seconds);
    std::weak_ptr<DispatchQueue> serial;
    DispatchQueue *fixed = nullptr;
    if (auto *queue = dynamic_cast<SerialQueue *>(this)) {
        serial = queue->weak_from_this();
    } else {
        fixed = this;  // main and global queues last as long as the process
    }
    runtime().timer.schedule(due, std::move(serial), fixed, std::move(task));
}

void setMainExecutor(MainExecutor executor) {
    static_cast<MainQueue &>(DispatchQueue::main()).setExecutor(std::move(executor));
}

void MainLoop::run() {
    runtime().mainQueue.run();
}

void MainLoop::quit() {
    runtime().mainQueue.quit();
}

bool MainLoop::runUntil(const std::function<bool()> &condition, double timeoutSeconds) {
    return runtime().mainQueue.runUntil(condition, timeoutSeconds);
}

int MainLoop::drain() {
    return runtime().mainQueue.drain();
}
