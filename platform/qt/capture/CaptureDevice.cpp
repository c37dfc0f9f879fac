/*
 * Makes the test camera's device, a new object on each call, so copies compare equal only by
 * identity and not by pointer.
 */
#include "platform/qt/capture/CaptureDevice.h"

std::shared_ptr<CaptureDevice> CaptureDevice::testCamera() {
    return std::make_shared<CaptureDevice>(Kind::TestPattern,
                                           QByteArrayLiteral("pivora-test-camera"),
                                           QStringLiteral("Pivora test camera"), Position::Front);
}
