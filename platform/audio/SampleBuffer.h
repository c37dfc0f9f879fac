#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/AudioStreamBasicDescription.h"

// A piece of captured audio as a capture session hands it out: PCM bytes in the format of
// its description, and when its first frame was heard. Not changed once handed out; shared by
// reference.
struct SampleBuffer {
    std::vector<uint8_t> data;
    double presentationTime;  // media clock, seconds
    AudioStreamBasicDescription format;
};

using SampleBufferRef = std::shared_ptr<SampleBuffer>;
