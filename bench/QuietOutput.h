#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/foundation/Log.h"

namespace bench_support {

// Standard output, where the extractor logs each step, goes to /dev/null while this lives, and
// so do the extractor's log lines.
class QuietOutput {
public:
    QuietOutput() : sink_(setLogSink([](const std::string &) {})) {
        fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
    ~QuietOutput() {
        setLogSink(sink_);
        fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }

private:
    LogSink sink_;
    int saved_ = -1;
};

}  // namespace bench_support
