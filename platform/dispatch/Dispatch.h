#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// Work queues for the engine and the programs around it: labelled serial queues with a thread
// of their own, two process-wide concurrent queues (default and high priority), and a main
// queue whose executor the program installs. Every thread here is joined by its owner.

class DispatchQueue {
public:
    using Task = std::function<void()>;
    enum class Priority { Default, High };

    // A serial queue: tasks run one at a time, in order, on one thread named after the label
    // (its first 15 bytes). Releasing the last reference lets the queued tasks finish, then
    // joins the thread; when that happens on the queue's own thread, the join is handed to
    // the process so no thread is left detached. At exit, tasks already queued get a few
    // seconds to finish, so that a queue released by its last task is joined too.
    static std::shared_ptr<DispatchQueue> createSerial(const std::string &label);

    // The process-wide concurrent queue of a priority. Tasks may block: the queue adds a
    // thread when none is idle, so a waiting task does not hold up the others, up to
    // kMaxGlobalThreads threads; past that, tasks wait for one to come free.
    static DispatchQueue &global(Priority priority = Priority::Default);
    static constexpr size_t kMaxGlobalThreads = 64;

    // The queue of the program's main thread. Until an executor is installed, its tasks wait
    // for MainLoop below.
    static DispatchQueue &main();

    virtual ~DispatchQueue() = default;
    DispatchQueue(const DispatchQueue &) = delete;
    DispatchQueue &operator=(const DispatchQueue &) = delete;

    // Queues the task and returns at once.
    virtual void async(Task task) = 0;
    // Queues the task and waits until it has run; rethrows what the task throws. Never call
    // it for the queue the caller runs on.
    void sync(const Task &task);
    // Queues the task once the delay (seconds, from now) has passed. A serial queue released
    // by then drops it.
    void after(double seconds, Task task);

    const std::string &label() const { return label_; }

protected:
    explicit DispatchQueue(std::string label) : label_(std::move(label)) {}

private:
    std::string label_;
};

// Where main-queue tasks go in a program that has an event loop of its own (the Qt processes
// bind this to their event loop). The executor is called from any thread and must queue the
// task for the main thread. An empty executor returns to MainLoop.
using MainExecutor = std::function<void(DispatchQueue::Task)>;
void setMainExecutor(MainExecutor executor);

// The plain main loop for programs and tests without an event loop of their own: runs the
// main queue's tasks on the calling thread.
class MainLoop {
public:
    // Runs tasks until quit() is called.
    static void run();
    // Makes run() return after the task it is running.
    static void quit();
    // Runs tasks until the condition holds (checked after every task and at least every
    // 10 ms) or the timeout passes; true when the condition held.
    static bool runUntil(const std::function<bool()> &condition, double timeoutSeconds);
    // Runs every task queued so far, and those they queue, without waiting; returns the count.
    static int drain();
};
