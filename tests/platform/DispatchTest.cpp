#include "platform/dispatch/Dispatch.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kBound = 5s;  // how long any wait for a result may take before it is a failure

std::string currentThreadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// A flag or a count that other threads bump and the test waits on.
class Counter {
public:
    void add(int n = 1) {
        // Notified under the lock: the waiter may return and destroy this counter right after.
        std::lock_guard lock(mutex_);
        value_ += n;
        changed_.notify_all();
    }
    int value() {
        std::lock_guard lock(mutex_);
        return value_;
    }
    bool waitFor(int target, Clock::duration bound = kBound) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return value_ >= target; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int value_ = 0;
};

// Marks, from a thread_local destructor, that the thread that called arm() has ended.
struct ThreadEndProbe {
    Counter *ended = nullptr;
    ~ThreadEndProbe() {
        if (ended) {
            ended->add();
        }
    }
};
thread_local ThreadEndProbe threadEndProbe;

void armThreadEndProbe(Counter &ended) {
    threadEndProbe.ended = &ended;
}

// Writes a line from a thread_local destructor when the thread that armed it ends.
struct ThreadEndLine {
    bool armed = false;
    ~ThreadEndLine() {
        if (armed) {
            std::fputs("serial thread ended\n", stderr);
        }
    }
};
thread_local ThreadEndLine threadEndLine;

// Serial queues

TEST(SerialQueue, RunsTasksOneAtATimeInTheOrderEachProducerQueuedThem) {
    auto queue = DispatchQueue::createSerial("order");
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 200;
    std::vector<std::vector<int>> seen(kProducers);  // touched by queue tasks only
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                queue->async([&, p, i] {
                    int now = ++running;
                    int max = maxRunning.load();
                    while (now > max && !maxRunning.compare_exchange_weak(max, now)) {
                    }
                    seen[p].push_back(i);
                    std::this_thread::yield();
                    --running;
                });
            }
        });
    }
    for (auto &producer : producers) {
        producer.join();
    }
    queue->sync([] {});

    EXPECT_EQ(maxRunning.load(), 1);
    for (int p = 0; p < kProducers; ++p) {
        ASSERT_EQ(seen[p].size(), size_t{kPerProducer}) << "producer " << p;
        for (int i = 0; i < kPerProducer; ++i) {
            ASSERT_EQ(seen[p][i], i) << "producer " << p;
        }
    }
}

TEST(SerialQueue, RunsEveryTaskOnOneThreadNamedAfterTheLabel) {
    struct Case {
        std::string label;
        std::string threadName;
    };
    const Case cases[] = {
        {"encode", "encode"},
        {"exactly-15-byte", "exactly-15-byte"},
        {"TDRecorderWorkerAudioEncodeQueue", "TDRecorderWorke"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        auto queue = DispatchQueue::createSerial(c.label);
        EXPECT_EQ(queue->label(), c.label);
        std::string name;
        std::thread::id first;
        std::thread::id second;
        queue->async([&] { first = std::this_thread::get_id(); });
        queue->sync([&] {
            name = currentThreadName();
            second = std::this_thread::get_id();
        });
        EXPECT_EQ(name, c.threadName);
        EXPECT_EQ(first, second);
        EXPECT_NE(first, std::this_thread::get_id());
    }
}

TEST(SerialQueue, ReleasingTheLastReferenceRunsQueuedTasksThenJoins) {
    constexpr int kTasks = 500;
    Counter ran;
    Counter threadEnded;
    auto queue = DispatchQueue::createSerial("release");
    queue->async([&] {
        armThreadEndProbe(threadEnded);
        std::this_thread::sleep_for(50ms);  // a slow task, so the release finds the rest queued
    });
    for (int i = 0; i < kTasks; ++i) {
        queue->async([&] { ran.add(); });
    }
    queue.reset();

    // No waiting: the release itself must have run them and ended the thread.
    EXPECT_EQ(ran.value(), kTasks);
    EXPECT_EQ(threadEnded.value(), 1);
}

TEST(SerialQueue, ReleasedByItsOwnTaskKeepsRunningQueuedTasksAndItsThreadIsJoined) {
    // Repeated: the hand-over to another thread for the join is where races would show.
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        Counter gate;
        Counter afterRelease;
        Counter threadEnded;
        auto holder = std::make_shared<std::shared_ptr<DispatchQueue>>(
            DispatchQueue::createSerial("self-release"));
        DispatchQueue &queue = **holder;
        queue.async([&] {
            armThreadEndProbe(threadEnded);
            gate.waitFor(1);
        });
        queue.async([holder] { holder->reset(); });  // the last reference, from the queue itself
        queue.async([&] { afterRelease.add(); });
        gate.add();
        holder.reset();

        EXPECT_TRUE(afterRelease.waitFor(1));
        EXPECT_TRUE(threadEnded.waitFor(1));
        if (HasFailure()) {
            break;
        }
    }
}

// Global queues

TEST(GlobalQueue, RunsBlockingTasksSideBySide) {
    // Each task waits for all of them to have started, so they finish only if the pool has
    // grown to a thread per task.
    constexpr int kTasks = 24;
    for (auto priority : {DispatchQueue::Priority::Default, DispatchQueue::Priority::High}) {
        SCOPED_TRACE(static_cast<int>(priority));
        Counter started;
        Counter sawAllStarted;
        Counter finished;
        const auto deadline = Clock::now() + kBound;
        for (int i = 0; i < kTasks; ++i) {
            DispatchQueue::global(priority).async([&] {
                started.add();
                if (started.waitFor(kTasks, deadline - Clock::now())) {
                    sawAllStarted.add();
                }
                finished.add();
            });
        }
        ASSERT_TRUE(finished.waitFor(kTasks, 2 * kBound));  // past the deadline they all end
        EXPECT_EQ(sawAllStarted.value(), kTasks);
    }
}

TEST(GlobalQueue, EachPriorityHasItsOwnThreads) {
    DispatchQueue &normal = DispatchQueue::global();
    DispatchQueue &high = DispatchQueue::global(DispatchQueue::Priority::High);
    EXPECT_EQ(&normal, &DispatchQueue::global(DispatchQueue::Priority::Default));
    EXPECT_NE(&normal, &high);

    std::string normalName;
    std::string highName;
    normal.sync([&] { normalName = currentThreadName(); });
    high.sync([&] { highName = currentThreadName(); });
    EXPECT_EQ(normalName, "global-default");
    EXPECT_EQ(highName, "global-high");
}

// sync

TEST(Sync, ReturnsOnceTheTaskHasRunOnTheTargetQueue) {
    auto serial = DispatchQueue::createSerial("sync-target");
    struct Case {
        const char *what;
        DispatchQueue &queue;
        std::string threadName;
    };
    const Case cases[] = {
        {"serial", *serial, "sync-target"},
        {"global", DispatchQueue::global(), "global-default"},
        {"high", DispatchQueue::global(DispatchQueue::Priority::High), "global-high"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A slow task: sync returning early would read the values before they are written.
        std::string name;
        bool done = false;
        c.queue.sync([&] {
            std::this_thread::sleep_for(20ms);
            name = currentThreadName();
            done = true;
        });
        EXPECT_TRUE(done);
        EXPECT_EQ(name, c.threadName);
    }
}

TEST(Sync, RethrowsWhatTheTaskThrowsAndTheQueueCarriesOn) {
    auto queue = DispatchQueue::createSerial("sync-throw");
    EXPECT_THROW(queue->sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_THROW(DispatchQueue::global().sync([] { throw std::logic_error("boom"); }),
                 std::logic_error);
    bool ran = false;
    queue->sync([&] { ran = true; });
    EXPECT_TRUE(ran);
}

// The main queue. Every test starts and ends with an empty queue and no executor.

class MainQueueTest : public ::testing::Test {
protected:
    void SetUp() override { MainLoop::drain(); }
    void TearDown() override {
        setMainExecutor({});
        MainLoop::drain();
    }

    // Runs the loop on this thread. A loop still running after kBound is ended by a queued task
    // that quits, which wakes even a loop that missed its quit, so that a fault fails the test
    // instead of hanging it. False when that was needed.
    static bool runWithinBound() {
        Counter returned;
        std::atomic<bool> rescued{false};
        std::thread watchdog([&] {
            if (!returned.waitFor(1)) {
                rescued = true;
                DispatchQueue::main().async([] { MainLoop::quit(); });
            }
        });
        MainLoop::run();
        returned.add();
        watchdog.join();
        return !rescued;
    }
};

TEST_F(MainQueueTest, DrainRunsQueuedTasksAndTheirFollowUpsInOrderOnTheCallingThread) {
    std::vector<std::string> order;
    std::vector<std::thread::id> threads;
    auto record = [&](std::string step) {
        order.push_back(std::move(step));
        threads.push_back(std::this_thread::get_id());
    };
    DispatchQueue &main = DispatchQueue::main();
    main.async([&] {
        record("a");
        main.async([&] { record("a-follow-up"); });
    });
    main.async([&] { record("b"); });

    EXPECT_EQ(MainLoop::drain(), 3);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "a-follow-up"}));
    for (auto id : threads) {
        EXPECT_EQ(id, std::this_thread::get_id());
    }
    EXPECT_EQ(MainLoop::drain(), 0);
}

TEST_F(MainQueueTest, RunUntilStopsOnceATaskMakesTheConditionTrue) {
    bool done = false;
    int laterRan = 0;
    DispatchQueue::main().async([&] { done = true; });
    DispatchQueue::main().async([&] { ++laterRan; });
    EXPECT_TRUE(MainLoop::runUntil([&] { return done; }, 5));
    EXPECT_EQ(laterRan, 0);  // checked after every task, so the second one is left queued
    EXPECT_EQ(MainLoop::drain(), 1);
}

TEST_F(MainQueueTest, RunUntilNoticesAConditionChangedWithoutAnyTask) {
    // The condition holds only until the loop has seen it or for 2 s, well short of the 5 s
    // timeout: a loop that looks only when tasks arrive or at the timeout misses it.
    std::atomic<bool> flag{false};
    Counter seen;
    Counter windowClosed;
    DispatchQueue::global().async([&] {
        flag = true;
        seen.waitFor(1, 2s);
        flag = false;
        windowClosed.add();
    });
    EXPECT_TRUE(MainLoop::runUntil(
        [&] {
            if (!flag) {
                return false;
            }
            seen.add();
            return true;
        },
        5));
    EXPECT_TRUE(windowClosed.waitFor(1));
}

TEST_F(MainQueueTest, RunUntilGivesUpAtTheTimeout) {
    const auto start = Clock::now();
    EXPECT_FALSE(MainLoop::runUntil([] { return false; }, 0.05));
    EXPECT_GE(Clock::now() - start, 50ms);
    EXPECT_FALSE(MainLoop::runUntil([] { return false; }, 0));
    EXPECT_FALSE(MainLoop::runUntil([] { return false; }, -1));
}

TEST_F(MainQueueTest, RunReturnsAfterTheTaskThatQuits) {
    std::vector<int> ran;
    DispatchQueue &main = DispatchQueue::main();
    main.async([&] { ran.push_back(1); });
    main.async([&] {
        ran.push_back(2);
        MainLoop::quit();
    });
    main.async([&] { ran.push_back(3); });
    ASSERT_TRUE(runWithinBound()) << "run() went on after the task that quit";
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(MainLoop::drain(), 1);  // the rest waits for the next turn of the loop
}

TEST_F(MainQueueTest, QuitFromAnotherThreadEndsAWaitingRun) {
    DispatchQueue::global().async([] { MainLoop::quit(); });
    ASSERT_TRUE(runWithinBound()) << "the quit did not wake the waiting loop";
}

TEST_F(MainQueueTest, QuitBeforeRunMakesTheNextRunReturn) {
    MainLoop::quit();
    ASSERT_TRUE(runWithinBound()) << "the quit before run() was forgotten";
    // Consumed: a later run waits again until told.
    bool ran = false;
    DispatchQueue::main().async([&] {
        ran = true;
        MainLoop::quit();
    });
    ASSERT_TRUE(runWithinBound()) << "the quit of a task did not end run()";
    EXPECT_TRUE(ran);
    MainLoop::drain();  // if run() returned at once, the task must not outlive this frame
}

TEST_F(MainQueueTest, SyncFromAnotherThreadRunsOnTheLoopThread) {
    std::thread::id ranOn;
    std::atomic<bool> returned{false};
    DispatchQueue::global().async([&] {
        DispatchQueue::main().sync([&] { ranOn = std::this_thread::get_id(); });
        returned = true;
    });
    EXPECT_TRUE(MainLoop::runUntil([&] { return returned.load(); }, 5));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(MainQueueTest, AnInstalledExecutorReceivesTheTasks) {
    std::mutex mutex;
    std::vector<DispatchQueue::Task> received;
    std::vector<int> ran;
    DispatchQueue &main = DispatchQueue::main();

    main.async([&] { ran.push_back(1); });  // before the executor: handed over when installed
    setMainExecutor([&](DispatchQueue::Task task) {
        std::lock_guard lock(mutex);
        received.push_back(std::move(task));
    });
    main.async([&] { ran.push_back(2); });
    std::thread([&] { main.async([&] { ran.push_back(3); }); }).join();

    EXPECT_EQ(MainLoop::drain(), 0);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_TRUE(ran.empty());
    for (auto &task : received) {
        task();
    }
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));

    setMainExecutor({});
    main.async([&] { ran.push_back(4); });
    EXPECT_EQ(received.size(), 3u);
    EXPECT_EQ(MainLoop::drain(), 1);
    EXPECT_EQ(ran.back(), 4);
}

// after

TEST(After, RunsOnTheSerialQueueNoSoonerThanTheDelay) {
    auto queue = DispatchQueue::createSerial("after-serial");
    std::thread::id queueThread;
    queue->sync([&] { queueThread = std::this_thread::get_id(); });

    Counter ran;
    std::thread::id ranOn;
    Clock::time_point ranAt;
    const auto start = Clock::now();
    queue->after(0.05, [&] {
        ranOn = std::this_thread::get_id();
        ranAt = Clock::now();
        ran.add();
    });
    ASSERT_TRUE(ran.waitFor(1));
    EXPECT_GE(ranAt - start, 50ms);
    EXPECT_EQ(ranOn, queueThread);
}

TEST(After, FiresInTheOrderOfTheDeadlinesNotOfTheCalls) {
    auto queue = DispatchQueue::createSerial("after-order");
    std::mutex mutex;
    std::vector<std::string> order;
    Counter ran;
    auto record = [&](std::string what) {
        return [&, what] {
            {
                std::lock_guard lock(mutex);
                order.push_back(what);
            }
            ran.add();
        };
    };
    queue->after(0.15, record("late"));
    queue->after(0.05, record("early"));
    queue->after(-1, record("now"));
    ASSERT_TRUE(ran.waitFor(3));
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<std::string>{"now", "early", "late"}));
}

TEST_F(MainQueueTest, AfterRunsOnTheMainLoopNoSoonerThanTheDelay) {
    bool ran = false;
    Clock::time_point ranAt;
    std::thread::id ranOn;
    const auto start = Clock::now();
    DispatchQueue::main().after(0.05, [&] {
        ran = true;
        ranAt = Clock::now();
        ranOn = std::this_thread::get_id();
    });
    ASSERT_TRUE(MainLoop::runUntil([&] { return ran; }, 5));
    EXPECT_GE(ranAt - start, 50ms);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(MainQueueTest, AfterToAReleasedSerialQueueDropsTheTask) {
    auto queue = DispatchQueue::createSerial("after-released");
    auto payload = std::make_shared<int>(0);
    std::weak_ptr<int> payloadAlive = payload;
    std::atomic<bool> ran{false};
    queue->after(0.3, [&ran, payload] { ran = true; });
    payload.reset();
    queue.reset();

    // Timers fire in deadline order, so once this one has run the other has been dealt with.
    bool marker = false;
    DispatchQueue::main().after(0.4, [&] { marker = true; });
    ASSERT_TRUE(MainLoop::runUntil([&] { return marker; }, 5));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(payloadAlive.expired());  // dropped, not kept forever
}

// Process exit

TEST(DispatchExit, JoinsEverythingAndLetsRunningTasksFinish) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Counter started;
            DispatchQueue::global().async([&started] {
                started.add();
                std::this_thread::sleep_for(50ms);  // work still running when exit begins
                std::fputs("global task finished\n", stderr);
            });
            DispatchQueue::main().after(3600, [] {});
            auto serial = DispatchQueue::createSerial("exit-serial");
            serial->after(3600, [] {});
            auto holder = std::make_shared<std::shared_ptr<DispatchQueue>>(serial);
            serial->async([holder] { holder->reset(); });
            serial.reset();
            started.waitFor(1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "global task finished");
}

// A queue held only by the task it runs when the program ends, as a movie writer's is once let
// go: the task finishes and the thread ends before the process does.
TEST(DispatchExit, ASerialQueueHeldOnlyByItsRunningTaskFinishesItAndItsThreadEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Counter started;
            auto serial = DispatchQueue::createSerial("exit-last");
            DispatchQueue &queue = *serial;
            queue.async([&started, keep = std::move(serial)] {
                threadEndLine.armed = true;
                started.add();
                std::this_thread::sleep_for(100ms);  // still working when exit begins
                std::fputs("serial task finished\n", stderr);
            });
            started.waitFor(1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "serial task finished\n.*serial thread ended");
}

}  // namespace
