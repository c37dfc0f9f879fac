/*
 * Checks that the main dispatch queue on Qt hands its work to the GUI thread's event loop. Tasks
 * sent with async from another thread run there in the order they were sent. A task queued from
 * the GUI thread itself waits for the loop instead of running at once. A sync call from a worker
 * thread returns only once the loop has run the task.
 */
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

TEST(MainQueueOnQt, TasksFromAnyThreadRunOnTheGuiThreadInsideTheEventLoopInOrder) {
    constexpr int kTasks = 50;
    QEventLoop loop;
    std::vector<int> order;
    std::vector<bool> onGuiThread;
    std::vector<int> loopLevels;
    // The three vectors are written only by the tasks, which all run on the GUI thread, and are
    // read only after the loop ends, so they need no lock.
    std::thread producer([&] {
        for (int i = 0; i < kTasks; ++i) {
            DispatchQueue::main().async([&, i] {
                order.push_back(i);
                onGuiThread.push_back(QThread::currentThread() == qApp->thread());
                // A loop level of at least 1 shows the task ran from within a running event loop,
                // not from a direct call.
                loopLevels.push_back(QThread::currentThread()->loopLevel());
                if (i == kTasks - 1) {
                    loop.quit();
                }
            });
        }
    });
    // A bound on the wait, not a wait for the result: the last task ends the loop.
    QTimer::singleShot(5000, &loop, [&loop] { loop.exit(1); });
    // exec returns 0 when the last task calls quit and 1 when the five-second timer fires first.
    const int result = loop.exec();
    // The producer is joined only after the loop ends, because the loop must keep running to serve
    // the tasks it queues.
    producer.join();
    ASSERT_EQ(result, 0) << "the tasks did not all run";
    ASSERT_EQ(order.size(), static_cast<size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i) {
        EXPECT_EQ(order[i], i);
        EXPECT_TRUE(onGuiThread[i]) << i;
        EXPECT_GE(loopLevels[i], 1) << "task " << i << " ran outside the event loop";
    }
}

TEST(MainQueueOnQt, TaskQueuedOnTheGuiThreadWaitsForTheEventLoop) {
    bool ran = false;
    DispatchQueue::main().async([&] { ran = true; });
    // Right after async returns on the GUI thread, the task must not have run inline.
    EXPECT_FALSE(ran);
    EXPECT_TRUE(qttest::waitUntil([&] { return ran; }));
}

TEST(MainQueueOnQt, SyncFromAWorkerThreadIsServedByTheEventLoop) {
    // This flag needs no atomic because the test reads it only after join.
    bool servedOnGui = false;  // written and read on the GUI thread only
    // Atomic because the worker writes it while the GUI thread polls it.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        DispatchQueue::main().sync(
            [&] { servedOnGui = QThread::currentThread() == qApp->thread(); });
        done = true;
    });
    // The worker's sync call blocks until the GUI thread runs the task, so done turns true only
    // after the task has run.
    EXPECT_TRUE(qttest::waitUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(servedOnGui);
}

}  // namespace
