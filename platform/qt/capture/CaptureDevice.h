#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

// A video capture device: a camera of the system, or the test camera that
// PIVORA_TEST_CAMERA=pattern adds (CaptureDeviceDiscovery). Immutable; shared between the
// discovery's lists and the inputs made from it.
class CaptureDevice {
public:
    // The side of the machine the camera faces, numbered as the capture layer's callers count.
    enum class Position { Unspecified = 0, Back = 1, Front = 2 };
    enum class Kind {
        // A camera of the system, found again by its identity when an input is made.
        SystemCamera,
        // Frames of a fixed picture from a timer (TestPatternFrameSource).
        TestPattern,
    };

    CaptureDevice(Kind kind, QByteArray id, QString description, Position position)
        : kind_(kind),
          id_(std::move(id)),
          description_(std::move(description)),
          position_(position) {}

    Kind kind() const { return kind_; }
    const QByteArray &id() const { return id_; }
    const QString &description() const { return description_; }
    Position position() const { return position_; }

    // The test camera: identity "pivora-test-camera", facing the front.
    static std::shared_ptr<CaptureDevice> testCamera();

private:
    Kind kind_;
    QByteArray id_;
    QString description_;
    Position position_;
};

using CaptureDeviceList = std::vector<std::shared_ptr<CaptureDevice>>;
