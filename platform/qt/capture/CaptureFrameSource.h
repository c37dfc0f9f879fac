#pragma once

#include <QObject>

#include <memory>

#include "platform/qt/capture/CaptureDevice.h"

class QVideoSink;

// How much picture a capture session asks of its camera. High: the camera's largest picture.
enum class CapturePreset { High };

// What sends a capture device's frames into a video sink while it is active: a camera of the
// system (CameraFrameSource) or the test camera (TestPatternFrameSource). Owned by the device
// input it belongs to. Main thread.
class CaptureFrameSource : public QObject {
    Q_OBJECT
public:
    // The source of a device; empty when the device is gone (a camera no longer listed).
    static std::unique_ptr<CaptureFrameSource> create(const CaptureDevice &device);

    // The sink stays owned by the caller and must outlive the source's activity.
    virtual void setVideoSink(QVideoSink *sink) = 0;
    virtual void setPreset(CapturePreset preset) = 0;
    // Starting may fail (the camera is busy, access refused): the source then stays inactive
    // and says why through failed().
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

signals:
    void activeChanged(bool active);
    // The camera failed: it did not start, or stopped giving pictures.
    void failed(const QString &why);
};
