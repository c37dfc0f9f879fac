/*
 * Picks the frame source for a capture device by its kind; a kind outside the switch gets null.
 */
#include "platform/qt/CaptureFrameSource.h"

#include "platform/qt/CameraFrameSource.h"
#include "platform/qt/TestPatternFrameSource.h"

std::unique_ptr<CaptureFrameSource> CaptureFrameSource::create(const CaptureDevice &device) {
    switch (device.kind()) {
        case CaptureDevice::Kind::TestPattern:
            return std::make_unique<TestPatternFrameSource>();
        case CaptureDevice::Kind::SystemCamera:
            return CameraFrameSource::create(device.id());
    }
    return nullptr;
}
