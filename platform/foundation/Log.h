#pragma once

#include <functional>
#include <string>

// Plain console logging: one line per call on standard error, no levels, no files.
void logLine(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Replaces where lines go (tests capture them); an empty sink restores standard error.
// Returns the sink that was in place.
using LogSink = std::function<void(const std::string &line)>;
LogSink setLogSink(LogSink sink);
