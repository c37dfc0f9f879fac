#pragma once

#include <cmath>
#include <cstdint>

#include "platform/foundation/MediaTime.h"

// A span of media time: where it starts and how long it lasts. A range whose start or
// duration is invalid stands for "the whole item".
struct CMTimeRange {
    CMTime start;
    CMTime duration;
};

// The seconds as a time at the scale, rounded to the nearest unit; invalid for a scale of 0 or
// less, and for seconds that are not finite.
inline CMTime CMTimeMakeWithSeconds(double seconds, int32_t timescale) {
    if (timescale <= 0 || !std::isfinite(seconds)) {
        return CMTime{};
    }
    return CMTimeMake(static_cast<int64_t>(std::llround(seconds * timescale)), timescale);
}

inline CMTimeRange CMTimeRangeMake(CMTime start, CMTime duration) {
    return CMTimeRange{start, duration};
}

inline bool CMTimeRangeIsValid(const CMTimeRange &range) {
    return CMTimeIsValid(range.start) && CMTimeIsValid(range.duration);
}
