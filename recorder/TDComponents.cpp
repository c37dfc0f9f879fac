/*
 * Keeps one process-wide component set behind a mutex. It holds the built-in tables until
 * something installs others; workers copy it and tests swap it.
 */
#include "recorder/TDComponents.h"

#include <mutex>

namespace {

std::mutex &setMutex() {
    static std::mutex mutex;
    return mutex;
}

TDComponentSet &installed() {
    // A function-local static, so it is built once on first use with thread-safe initialization.
    static TDComponentSet set = TDComponentsBuiltIn();
    return set;
}

}  // namespace

TDComponentSet TDComponentsBuiltIn() {
    return TDComponentSet{
        .audioCapture = &TDAudioCaptureTable,
        .audioEncoder = &TDAudioEncoderTable,
        .videoCapture = &TDVideoCaptureTable,
        .videoEncoder = &TDVideoEncoderTable,
        .muxer = &TDMuxerTable,
    };
}

TDComponentSet TDComponentsCurrent() {
    std::lock_guard lock(setMutex());
    return installed();
}

TDComponentSet TDComponentsInstall(const TDComponentSet &set) {
    std::lock_guard lock(setMutex());
    TDComponentSet previous = installed();
    // The swap happens under the lock, so a worker never copies a half-written set.
    installed() = set;
    return previous;
}
