#pragma once

#include <functional>
#include <memory>
#include <string>

class DispatchQueue;

// Watches a file descriptor on a regular file and queues its event handler on a serial queue
// whenever the file holds bytes beyond the descriptor's read position: once at resume when it
// already does, then each time the file grows while that holds. Events that come while a
// handler is queued fold into it; growth during a handler queues it again afterwards. A file
// that does not grow brings no events, so a handler that leaves bytes it cannot use yet runs
// again only when more arrive.
//
// Growth is noticed with inotify; when inotify is unavailable the source polls every 20 ms.
// The source has one thread of its own ("read-source"), joined by cancel() or the destructor.
// It does not own the descriptor: keep it open until the source is cancelled.
class ReadSource {
public:
    using Handler = std::function<void()>;

    // A suspended source; nullptr for a negative descriptor or no queue.
    static std::unique_ptr<ReadSource> create(int fd, std::shared_ptr<DispatchQueue> queue);

    ~ReadSource();
    ReadSource(const ReadSource &) = delete;
    ReadSource &operator=(const ReadSource &) = delete;

    // Before resume(); called on the queue, never concurrently with itself.
    void setEventHandler(Handler handler);
    // Starts watching; later calls do nothing.
    void resume();
    // No handler starts once it returns (one already running finishes). Any thread, the
    // handler's own included; later calls do nothing.
    void cancel();
    bool isCancelled() const;

    struct State;

private:
    ReadSource(int fd, std::shared_ptr<DispatchQueue> queue);

    std::shared_ptr<State> state_;
};
