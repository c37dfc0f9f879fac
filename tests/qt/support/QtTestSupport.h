#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Log.h"

// Shared by the Qt test programs, whose main (QtTestMain.cpp) makes a QApplication on the
// offscreen platform, binds the main queue to its event loop and points $HOME, $PIVORA_HOME and
// the XDG folders into one temporary folder.

namespace qttest {

// The temporary folder that stands in for the user's folders during the run.
QString sandboxRoot();
// Points $HOME, $PIVORA_HOME, the XDG folders and $XDG_RUNTIME_DIR into root (made private)
// and turns on QStandardPaths' test mode; false, with a message, when a folder can't be made.
bool enterSandbox(const QString &root);
// For a program of tests on the test services and their virtual display: takes the services'
// addresses (PIVORA_SERVICES_ENV) into the environment and enters a sandbox in a new temporary
// folder whose name starts with `name`. Empty, with a message, when there is no display or a
// step fails.
std::unique_ptr<QTemporaryDir> enterServicesSandbox(const QString &name);

// Runs a program to its end, as QProcess::execute() does, and returns its exit code (-2 when it
// can't start, -1 when it did not exit). Started with posix_spawn: QProcess starts a child that
// shares this process's memory, and the thread sanitizer's fork hooks then run in the child on
// the caller's state, after which it no longer sees the calling thread's locks.
int runToEnd(const QString &program, const QStringList &arguments);

// Runs the event loop until the condition holds; false when it still does not after the
// timeout (a failure, never a wait for a fixed time).
inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

// Catches the console lines written while it lives.
class LogCapture {
public:
    LogCapture() {
        previous_ = setLogSink([this](const std::string &line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { setLogSink(std::move(previous_)); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    LogSink previous_;
};

// Sets an environment variable (or unsets it, for no value) while it lives, then puts
// back what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char *name, const std::optional<QByteArray> &value)
        : name_(name), wasSet_(qEnvironmentVariableIsSet(name)), saved_(qgetenv(name)) {
        set(value);
    }
    ~ScopedEnvironment() { set(wasSet_ ? std::optional<QByteArray>(saved_) : std::nullopt); }
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

    void set(const std::optional<QByteArray> &value) const {
        if (value) {
            qputenv(name_, *value);
        } else {
            qunsetenv(name_);
        }
    }

private:
    const char *name_;
    bool wasSet_;
    QByteArray saved_;
};

// Installs a replacement for a process-wide service while it lives, then restores the default.
template <typename Service, typename Replacement>
class ScopedService {
public:
    explicit ScopedService(std::shared_ptr<Replacement> replacement)
        : replacement_(std::move(replacement)) {
        Service::setCurrent(replacement_);
    }
    ~ScopedService() { Service::setCurrent(nullptr); }
    ScopedService(const ScopedService &) = delete;
    ScopedService &operator=(const ScopedService &) = delete;

    Replacement &operator*() const { return *replacement_; }
    Replacement *operator->() const { return replacement_.get(); }
    const std::shared_ptr<Replacement> &get() const { return replacement_; }

private:
    std::shared_ptr<Replacement> replacement_;
};

}  // namespace qttest
