#pragma once

// A picture with its time, the unit a movie writer's sample-buffer path takes. Not changed
// once handed out; shared by reference.

#include <memory>

#include "platform/foundation/MediaTime.h"
#include "platform/video/PixelBuffer.h"

struct VideoSampleBuffer {
    PixelBufferRef imageBuffer;
    CMTime presentationTimeStamp;
    CMTime duration;

    // Its picture is there to be read.
    bool dataIsReady() const { return imageBuffer != nullptr; }
};

using VideoSampleBufferRef = std::shared_ptr<VideoSampleBuffer>;
