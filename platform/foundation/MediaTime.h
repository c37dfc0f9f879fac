#pragma once

#include <cmath>
#include <cstdint>

// A media time as a rational number of seconds, value / timescale, so that time stamps in
// microseconds or in a stream's own units keep their exact value. A timescale of 0 or less
// marks an invalid time.
struct CMTime {
    int64_t value = 0;
    int32_t timescale = 0;
};

inline CMTime CMTimeMake(int64_t value, int32_t timescale) {
    return CMTime{value, timescale};
}

inline bool CMTimeIsValid(CMTime time) {
    return time.timescale > 0;
}

// Seconds as a double; NaN for an invalid time.
inline double CMTimeGetSeconds(CMTime time) {
    if (!CMTimeIsValid(time)) {
        return std::nan("");
    }
    return static_cast<double>(time.value) / time.timescale;
}
