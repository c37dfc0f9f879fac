/*
 * Builds a device input by pairing a shared device with the frame source made for it. Creation
 * fails when there is no device or no source can be made.
 */
#include "platform/qt/capture/CaptureDeviceInput.h"

#include "platform/qt/capture/CaptureFrameSource.h"

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::deviceInputWithDevice(
    std::shared_ptr<CaptureDevice> device) {
    if (!device) {
        return nullptr;
    }
    auto source = CaptureFrameSource::create(*device);
    if (!source) {
        return nullptr;
    }
    // The constructor is private, so make_shared cannot reach it.
    return std::shared_ptr<CaptureDeviceInput>(
        new CaptureDeviceInput(std::move(device), std::move(source)));
}

CaptureDeviceInput::CaptureDeviceInput(std::shared_ptr<CaptureDevice> device,
                                       std::unique_ptr<CaptureFrameSource> source)
    : device_(std::move(device)), source_(std::move(source)) {}

// Defined here because the header only declares CaptureFrameSource, and unique_ptr needs the
// complete type to destroy it.
CaptureDeviceInput::~CaptureDeviceInput() = default;
