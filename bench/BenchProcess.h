#pragma once

// Runs programs for the benchmarks: to their end with their input and output on /dev/null,
// or alongside with their output in a log.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char **environ;

namespace bench_support {

// Runs args[0] (found on PATH) with the rest as its arguments; true when it exits with 0.
inline bool runProgram(std::vector<std::string> args) {
    if (args.empty()) {
        return false;
    }
    std::vector<char *> argv;
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// A program run alongside, with its standard output and error in a log; one that still runs
// when this goes is interrupted and waited for. One thread uses it.
class Child {
public:
    Child() = default;
    ~Child() { wait(0, nullptr); }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    Child(Child &&other) noexcept { *this = std::move(other); }
    Child &operator=(Child &&other) noexcept {
        wait(0, nullptr);
        pid_ = std::exchange(other.pid_, -1);
        ended_ = std::exchange(other.ended_, false);
        status_ = other.status_;
        usage_ = other.usage_;
        return *this;
    }

    // Runs args[0] (found on PATH) with the rest as its arguments and its input on /dev/null;
    // not started() when it cannot be.
    static Child spawn(const std::vector<std::string> &args, const std::string &log) {
        std::vector<char *> argv;
        for (const std::string &arg : args) {
            argv.push_back(const_cast<char *>(arg.c_str()));
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        Child child;
        if (posix_spawnp(&child.pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            child.pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        return child;
    }

    bool started() const { return pid_ > 0 || ended_; }

    // True once it has ended (and been reaped); wait() then answers at once.
    bool ended() {
        if (pid_ > 0 && wait4(pid_, &status_, WNOHANG, &usage_) == pid_) {
            pid_ = -1;
            ended_ = true;
        }
        return ended_;
    }

    // Asks it to finish as a user's Ctrl-C would.
    void interrupt() {
        if (pid_ > 0) {
            kill(pid_, SIGINT);
        }
    }

    // Waits up to the bound, then interrupts it and waits on. Its exit status, and its
    // resource use; -1 when it was not started or a signal ended it.
    int wait(double boundSeconds, rusage *usage) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(boundSeconds);
        while (!ended() && pid_ > 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                interrupt();
                if (wait4(pid_, &status_, 0, &usage_) == pid_) {
                    ended_ = true;
                }
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (usage) {
            *usage = usage_;
        }
        return ended_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
    rusage usage_{};
};

}  // namespace bench_support
