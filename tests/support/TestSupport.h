#pragma once

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Log.h"

namespace testing_support {

// A name no other run or test of this machine uses at the same time (a stream key, a file).
inline std::string uniqueName(const std::string &prefix) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return prefix + "-" + std::to_string(getpid()) + "-" +
           std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

// Polls the condition until it holds or the bound passes; true when it held.
inline bool waitFor(const std::function<bool()> &condition, double seconds = 10.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The descriptors this process holds open (the count includes the listing's own).
inline int openDescriptors() {
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

// The threads of this process that carry the name (the kernel keeps its first 15 bytes).
inline int threadsNamed(const std::string &name) {
    int count = 0;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        std::getline(comm, text);
        count += text == name ? 1 : 0;
    }
    return count;
}

// Collects log lines while it lives.
class LogCapture {
public:
    LogCapture() {
        previous_ = setLogSink([this](const std::string &line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { setLogSink(previous_); }

    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    int count(const std::string &line) {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto &l : lines_) {
            n += l == line ? 1 : 0;
        }
        return n;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    LogSink previous_;
};

}  // namespace testing_support
