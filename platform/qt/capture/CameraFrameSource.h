#pragma once

#include <QByteArray>

#include <memory>

#include "platform/qt/capture/CaptureFrameSource.h"

class QCamera;
class QMediaCaptureSession;

// A camera of the system through Qt Multimedia: a QCamera in a QMediaCaptureSession whose
// video sink is the capture session's. Main thread.
class CameraFrameSource final : public CaptureFrameSource {
    Q_OBJECT
public:
    // Empty when no camera of that identity is listed.
    static std::unique_ptr<CameraFrameSource> create(const QByteArray &cameraId);
    ~CameraFrameSource() override;

    void setVideoSink(QVideoSink *sink) override;
    void setPreset(CapturePreset preset) override;
    void start() override;
    void stop() override;
    bool isActive() const override;

private:
    explicit CameraFrameSource(std::unique_ptr<QCamera> camera);

    std::unique_ptr<QMediaCaptureSession> capture_;
    std::unique_ptr<QCamera> camera_;
};
