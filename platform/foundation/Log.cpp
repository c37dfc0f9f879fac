/*
 * Formats a printf-style line, strips its trailing newlines and hands it, under one process-wide
 * lock, to the installed sink or else to standard error with one newline added.
 */
#include "Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

// Function-local statics are built on first use, so they exist whenever a log call first reaches
// them.
std::mutex &sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

LogSink &currentSink() {
    static LogSink sink;
    return sink;
}

}  // namespace

void logLine(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring vsnprintf pass consumes its list, so it measures with a copy and formats with
    // the original.
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string line;
    if (length > 0) {
        std::vector<char> buffer(static_cast<size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        line.assign(buffer.data(), static_cast<size_t>(length));
    }
    va_end(args);
    while (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }

    std::lock_guard lock(sinkMutex());
    if (currentSink()) {
        currentSink()(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

LogSink setLogSink(LogSink sink) {
    std::lock_guard lock(sinkMutex());
    LogSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}
