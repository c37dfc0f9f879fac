#pragma once

#include <memory>

#include "platform/qt/capture/CaptureDevice.h"

class CaptureFrameSource;

// A capture device as the input of a capture session. Main thread.
class CaptureDeviceInput {
public:
    // Empty when there is no device or the device can't be opened (a camera no longer listed).
    static std::shared_ptr<CaptureDeviceInput> deviceInputWithDevice(
        std::shared_ptr<CaptureDevice> device);
    ~CaptureDeviceInput();

    const std::shared_ptr<CaptureDevice> &device() const { return device_; }
    // Driven by the session the input was added to.
    CaptureFrameSource &source() const { return *source_; }

private:
    CaptureDeviceInput(std::shared_ptr<CaptureDevice> device,
                       std::unique_ptr<CaptureFrameSource> source);

    std::shared_ptr<CaptureDevice> device_;
    std::unique_ptr<CaptureFrameSource> source_;
};
