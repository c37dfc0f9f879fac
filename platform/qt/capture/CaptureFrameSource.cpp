/*
 * Picks the frame source for a device: the test pattern source for the test camera, with its
 * first-frame delay taken from the environment, or a camera source looked up by identity. The
 * camera source can fail, and then the result is empty.
 */
#include "platform/qt/capture/CaptureFrameSource.h"

#include <QByteArray>

#include "platform/foundation/Log.h"
#include "platform/qt/capture/CameraFrameSource.h"
#include "platform/qt/capture/TestPatternFrameSource.h"

namespace {

// PIVORA_TEST_CAMERA_FIRST_FRAME_MS: how late the test camera gives its first picture.
int testCameraFirstFrameDelayMs() {
    // Examples: unset or empty gives 0; "250" gives 250; "abc" or "-5" is logged and gives 0.
    const QByteArray value = qgetenv("PIVORA_TEST_CAMERA_FIRST_FRAME_MS");
    if (value.isEmpty()) {
        return 0;
    }
    bool ok = false;
    const int delay = value.toInt(&ok);
    if (!ok || delay < 0) {
        logLine(
            "PIVORA_TEST_CAMERA_FIRST_FRAME_MS is not a number of milliseconds (\"%s\"); the test "
            "camera gives its first picture at once",
            value.constData());
        return 0;
    }
    return delay;
}

}  // namespace

std::unique_ptr<CaptureFrameSource> CaptureFrameSource::create(const CaptureDevice &device) {
    switch (device.kind()) {
        case CaptureDevice::Kind::TestPattern:
            return std::make_unique<TestPatternFrameSource>(testCameraFirstFrameDelayMs());
        case CaptureDevice::Kind::SystemCamera:
            // Empty when the camera is no longer listed.
            return CameraFrameSource::create(device.id());
    }
    // Reached only for a kind outside the enumeration.
    return nullptr;
}
