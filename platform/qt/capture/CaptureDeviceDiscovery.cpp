/*
 * Lists video capture devices through whichever discovery is current: an installed one, or else a
 * process-wide system discovery made on first use. The system discovery turns each Qt camera into
 * a CaptureDevice with its identity, description and facing side. When the environment asks for
 * the test pattern, it puts the test camera first and makes it the default.
 */
#include "platform/qt/capture/CaptureDeviceDiscovery.h"

#include <QCameraDevice>
#include <QMediaDevices>

namespace {

std::shared_ptr<const CaptureDeviceDiscovery> &installedDiscovery() {
    // Empty until setCurrent() installs a discovery, and empty again after an empty pointer is
    // installed.
    static std::shared_ptr<const CaptureDeviceDiscovery> discovery;
    return discovery;
}

bool testCameraWanted() {
    // Only the exact value "pattern" counts, so an unset variable or any other value leaves the
    // test camera out.
    return qgetenv("PIVORA_TEST_CAMERA") == "pattern";
}

CaptureDevice::Position positionOf(const QCameraDevice &camera) {
    switch (camera.position()) {
        case QCameraDevice::BackFace:
            return CaptureDevice::Position::Back;
        case QCameraDevice::FrontFace:
            return CaptureDevice::Position::Front;
        case QCameraDevice::UnspecifiedPosition:
            break;
    }
    // Qt positions that none of the cases name also end up here.
    return CaptureDevice::Position::Unspecified;
}

std::shared_ptr<CaptureDevice> deviceOf(const QCameraDevice &camera) {
    return std::make_shared<CaptureDevice>(CaptureDevice::Kind::SystemCamera, camera.id(),
                                           camera.description(), positionOf(camera));
}

}  // namespace

std::shared_ptr<const CaptureDeviceDiscovery> CaptureDeviceDiscovery::current() {
    static const auto system = std::make_shared<const SystemCaptureDeviceDiscovery>();
    const auto &installed = installedDiscovery();
    // The installed discovery wins, so a test's fake replaces the system's for every later caller.
    return installed ? installed : system;
}

void CaptureDeviceDiscovery::setCurrent(std::shared_ptr<const CaptureDeviceDiscovery> discovery) {
    installedDiscovery() = std::move(discovery);
}

CaptureDeviceList SystemCaptureDeviceDiscovery::videoDevices() const {
    CaptureDeviceList devices;
    if (testCameraWanted()) {
        devices.push_back(CaptureDevice::testCamera());
    }
    for (const QCameraDevice &camera : QMediaDevices::videoInputs()) {
        devices.push_back(deviceOf(camera));
    }
    return devices;
}

std::shared_ptr<CaptureDevice> SystemCaptureDeviceDiscovery::defaultVideoDevice() const {
    if (testCameraWanted()) {
        return CaptureDevice::testCamera();
    }
    // A null device means the machine has no camera, and the result is then empty.
    const QCameraDevice camera = QMediaDevices::defaultVideoInput();
    if (camera.isNull()) {
        return nullptr;
    }
    return deviceOf(camera);
}
