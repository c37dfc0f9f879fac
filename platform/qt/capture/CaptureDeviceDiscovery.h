#pragma once

#include <memory>

#include "platform/qt/capture/CaptureDevice.h"

// Which video capture devices the machine has, in the system's order, and which is the default.
// The system's discovery is in use unless a test installed another. Main thread.
class CaptureDeviceDiscovery {
public:
    virtual ~CaptureDeviceDiscovery() = default;

    static std::shared_ptr<const CaptureDeviceDiscovery> current();
    // Installs a discovery; an empty pointer goes back to the system's.
    static void setCurrent(std::shared_ptr<const CaptureDeviceDiscovery> discovery);

    virtual CaptureDeviceList videoDevices() const = 0;
    // Empty when the machine has no camera.
    virtual std::shared_ptr<CaptureDevice> defaultVideoDevice() const = 0;
};

// The cameras Qt Multimedia lists. With PIVORA_TEST_CAMERA=pattern in the environment (read on
// every call) the test camera comes first and is the default.
class SystemCaptureDeviceDiscovery final : public CaptureDeviceDiscovery {
public:
    CaptureDeviceList videoDevices() const override;
    std::shared_ptr<CaptureDevice> defaultVideoDevice() const override;
};

// Devices a test sets.
class FakeCaptureDeviceDiscovery final : public CaptureDeviceDiscovery {
public:
    CaptureDeviceList devices;
    std::shared_ptr<CaptureDevice> defaultDevice;

    CaptureDeviceList videoDevices() const override { return devices; }
    std::shared_ptr<CaptureDevice> defaultVideoDevice() const override { return defaultDevice; }
};
