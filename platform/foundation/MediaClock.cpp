/*
 * Reads CLOCK_MONOTONIC and joins seconds and nanoseconds into one double.
 */
#include "MediaClock.h"

#include <ctime>

double currentMediaTime() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
