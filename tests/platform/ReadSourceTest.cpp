#include "platform/dispatch/ReadSource.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <dirent.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/dispatch/Dispatch.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testing_support::threadsNamed;
using testing_support::waitFor;

// A file written through one descriptor and followed through another, as the follower does.
class ReadSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "read-source-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        const std::string file = dir_ + "/followed";
        writeFd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        readFd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(writeFd_, 0);
        ASSERT_GE(readFd_, 0);
        queue_ = DispatchQueue::createSerial("ReadSourceTest");
    }
    void TearDown() override {
        queue_.reset();
        ::close(writeFd_);
        ::close(readFd_);
        fs::remove_all(dir_);
    }

    void append(size_t count) {
        const std::string bytes(count, 'x');
        ASSERT_EQ(::write(writeFd_, bytes.data(), bytes.size()), static_cast<ssize_t>(count));
        written_ += count;
    }

    // Reads whatever is there, as a handler that keeps up does.
    size_t readAll() {
        char buffer[4096];
        size_t total = 0;
        ssize_t n;
        while ((n = ::read(readFd_, buffer, sizeof buffer)) > 0) {
            total += static_cast<size_t>(n);
        }
        return total;
    }

    std::string dir_;
    int writeFd_ = -1;
    int readFd_ = -1;
    std::atomic<size_t> written_{0};
    std::shared_ptr<DispatchQueue> queue_;
};

TEST_F(ReadSourceTest, FiresForBytesAlreadyThereAndForEveryGrowthOnItsQueue) {
    append(10);
    std::atomic<size_t> read{0};
    std::atomic<int> calls{0};
    std::atomic<bool> onQueue{true};
    auto source = ReadSource::create(readFd_, queue_);
    ASSERT_NE(source, nullptr);
    source->setEventHandler([&] {
        char name[16] = {0};
        pthread_getname_np(pthread_self(), name, sizeof name);
        onQueue = onQueue && std::string(name) == "ReadSourceTest";
        ++calls;
        read += readAll();
    });
    source->resume();
    ASSERT_TRUE(waitFor([&] { return read == 10; }));

    for (int i = 0; i < 20; ++i) {
        append(100 + i);
        ASSERT_TRUE(waitFor([&] { return read == written_; })) << "growth " << i;
    }
    EXPECT_TRUE(onQueue);
    EXPECT_GE(calls, 2);
}

TEST_F(ReadSourceTest, GrowthDuringTheHandlerBringsAnotherCall) {
    std::atomic<size_t> read{0};
    std::atomic<int> calls{0};
    auto source = ReadSource::create(readFd_, queue_);
    source->setEventHandler([&] {
        read += readAll();
        if (++calls == 1) {
            append(7);  // comes after this handler has read
        }
    });
    source->resume();
    append(3);
    ASSERT_TRUE(waitFor([&] { return read == 10; }));
    EXPECT_GE(calls, 2);
}

TEST_F(ReadSourceTest, BytesLeftUnreadDoNotMakeItSpin) {
    // The handler leaves an incomplete unit behind: it runs again only when more arrives.
    std::atomic<int> calls{0};
    auto source = ReadSource::create(readFd_, queue_);
    source->setEventHandler([&] { ++calls; });
    source->resume();
    for (int i = 0; i < 5; ++i) {
        const int before = calls;
        append(1);
        ASSERT_TRUE(waitFor([&] { return calls > before; })) << "growth " << i;
    }
    // One call per growth at most (events may fold together), not a loop on the unread bytes.
    queue_->sync([] {});
    EXPECT_LE(calls, 6);
}

TEST_F(ReadSourceTest, NoHandlerStartsAfterCancelAndItsThreadIsJoined) {
    std::atomic<int> calls{0};
    auto source = ReadSource::create(readFd_, queue_);
    source->setEventHandler([&] { ++calls; });

    // A second source on another queue tells when the growth has been seen.
    auto otherQueue = DispatchQueue::createSerial("ReadSourceOther");
    std::atomic<int> otherCalls{0};
    auto other = ReadSource::create(readFd_, otherQueue);
    other->setEventHandler([&] { ++otherCalls; });

    // Hold the queue so that a call for the growth waits behind this task.
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    queue_->async([held] { held.wait(); });
    source->resume();
    other->resume();
    EXPECT_EQ(threadsNamed("read-source"), 2);
    append(5);
    ASSERT_TRUE(waitFor([&] { return otherCalls > 0; }));

    source->cancel();
    EXPECT_TRUE(source->isCancelled());
    release.set_value();
    append(5);
    queue_->sync([] {});
    EXPECT_EQ(calls, 0);

    other.reset();
    source.reset();
    EXPECT_EQ(threadsNamed("read-source"), 0);
}

TEST_F(ReadSourceTest, CancelFromItsOwnHandler) {
    std::atomic<int> calls{0};
    std::unique_ptr<ReadSource> source = ReadSource::create(readFd_, queue_);
    source->setEventHandler([&] {
        ++calls;
        source->cancel();
    });
    source->resume();
    append(1);
    ASSERT_TRUE(waitFor([&] { return calls == 1; }));
    append(1);
    queue_->sync([] {});
    EXPECT_EQ(calls, 1);
}

TEST_F(ReadSourceTest, RefusesABadDescriptorOrNoQueue) {
    EXPECT_EQ(ReadSource::create(-1, queue_), nullptr);
    EXPECT_EQ(ReadSource::create(readFd_, nullptr), nullptr);
    // Released without ever being resumed: nothing to join, nothing fires.
    auto idle = ReadSource::create(readFd_, queue_);
    idle->setEventHandler([] { FAIL() << "an idle source fired"; });
    append(1);
    idle.reset();
    queue_->sync([] {});
}

}  // namespace
