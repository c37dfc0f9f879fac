#pragma once

#include <cstdint>

// The process-wide FFmpeg lock: lets one media extractor at a time hold an open input.
//
// A two-state lock (counter 0 or 1) over a mutex and a condition variable rather than a
// std::mutex, because the thread that releases it (the one closing an extractor) need not be
// the one that took it. Any thread may call both functions. A thread that holds the lock must
// not take it again: it would wait for itself.
//
// The lock is made under a once-guard before its first use, so it always exists.

// Waits until the lock is free, takes it and returns the new counter value (1).
int32_t FFmpegCommLock();
// Gives the lock back (the counter never goes below 0), wakes every waiter and returns the
// counter after the call.
int32_t FFmpegCommUnlock();
