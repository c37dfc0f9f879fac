#include "platform/dispatch/ReadSource.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Log.h"

namespace {

constexpr int kPollIntervalMs = 20;

// Bytes beyond the read position? A failed check counts as no.
bool hasBytesBeyondPosition(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return false;
    }
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    return position >= 0 && info.st_size > position;
}

}  // namespace

// Shared with the queued handler calls, which may run after the source is gone.
struct ReadSource::State {
    int fd = -1;
    std::shared_ptr<DispatchQueue> queue;
    Handler handler;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> pending{false};  // a handler call is queued and has not started yet

    std::mutex mutex;  // guards the thread and the two descriptors below while starting/ending
    std::thread thread;
    bool resumed = false;
    int wakeFd = -1;
    int inotifyFd = -1;
};

namespace {

void fire(const std::shared_ptr<ReadSource::State> &state) {
    if (state->cancelled || state->pending.exchange(true)) {
        return;
    }
    state->queue->async([state] {
        state->pending = false;
        if (!state->cancelled && state->handler) {
            state->handler();
        }
    });
}

void watch(const std::shared_ptr<ReadSource::State> &state) {
    if (hasBytesBeyondPosition(state->fd)) {
        fire(state);
    }
    pollfd fds[2] = {{state->wakeFd, POLLIN, 0}, {state->inotifyFd, POLLIN, 0}};
    // Without either descriptor it polls, and cancel() is seen within one interval.
    const int timeout = state->inotifyFd >= 0 && state->wakeFd >= 0 ? -1 : kPollIntervalMs;
    while (!state->cancelled) {
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (state->cancelled) {
            break;
        }
        if (fds[1].revents & POLLIN) {
            // Only the fact of a change matters, not which.
            alignas(inotify_event) char events[4096];
            while (::read(state->inotifyFd, events, sizeof events) > 0) {
            }
        }
        if (hasBytesBeyondPosition(state->fd)) {
            fire(state);
        }
    }
}

}  // namespace

std::unique_ptr<ReadSource> ReadSource::create(int fd, std::shared_ptr<DispatchQueue> queue) {
    if (fd < 0 || !queue) {
        return nullptr;
    }
    return std::unique_ptr<ReadSource>(new ReadSource(fd, std::move(queue)));
}

ReadSource::ReadSource(int fd, std::shared_ptr<DispatchQueue> queue)
    : state_(std::make_shared<State>()) {
    state_->fd = fd;
    state_->queue = std::move(queue);
}

ReadSource::~ReadSource() {
    cancel();
}

void ReadSource::setEventHandler(Handler handler) {
    std::lock_guard lock(state_->mutex);
    if (!state_->resumed) {
        state_->handler = std::move(handler);
    }
}

void ReadSource::resume() {
    std::lock_guard lock(state_->mutex);
    if (state_->resumed || state_->cancelled) {
        return;
    }
    state_->resumed = true;
    state_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Through /proc the watch follows the descriptor's file, whatever its name now.
    state_->inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (state_->inotifyFd >= 0) {
        const std::string path = "/proc/self/fd/" + std::to_string(state_->fd);
        if (::inotify_add_watch(state_->inotifyFd, path.c_str(), IN_MODIFY) < 0) {
            ::close(state_->inotifyFd);
            state_->inotifyFd = -1;
        }
    }
    try {
        state_->thread = std::thread([state = state_] { watch(state); });
    } catch (const std::system_error &error) {
        // Called from a writer's completion: no thread must not end the process.
        logLine("ReadSource: no watching thread: %s", error.what());
        state_->cancelled = true;
        for (int *descriptor : {&state_->wakeFd, &state_->inotifyFd}) {
            if (*descriptor >= 0) {
                ::close(*descriptor);
                *descriptor = -1;
            }
        }
        return;
    }
    pthread_setname_np(state_->thread.native_handle(), "read-source");
}

void ReadSource::cancel() {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled.exchange(true)) {
        return;
    }
    if (state_->thread.joinable()) {
        if (state_->wakeFd >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(state_->wakeFd, &one, sizeof one);
        }
        state_->thread.join();
    }
    for (int *fd : {&state_->wakeFd, &state_->inotifyFd}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

bool ReadSource::isCancelled() const {
    return state_->cancelled;
}
