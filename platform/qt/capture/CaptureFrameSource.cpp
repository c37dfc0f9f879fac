#include "platform/qt/capture/CaptureFrameSource.h"

#include "platform/qt/capture/CameraFrameSource.h"
#include "platform/qt/capture/TestPatternFrameSource.h"

std::unique_ptr<CaptureFrameSource> CaptureFrameSource::create(const CaptureDevice &device) {
    switch (device.kind()) {
        case CaptureDevice::Kind::TestPattern:
            return std::make_unique<TestPatternFrameSource>();
        case CaptureDevice::Kind::SystemCamera:
            return CameraFrameSource::create(device.id());
    }
    return nullptr;
}
