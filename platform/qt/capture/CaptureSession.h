#pragma once

#include <QObject>

#include <memory>

#include "platform/qt/capture/CaptureFrameSource.h"

class CaptureDeviceInput;
class QVideoSink;

// A capture session: one device input whose frames arrive in the session's video sink while the
// session runs. A session without an input runs with no frames. Main thread.
class CaptureSession final : public QObject {
    Q_OBJECT
public:
    explicit CaptureSession(CapturePreset preset);
    ~CaptureSession() override;

    CapturePreset sessionPreset() const { return preset_; }

    // The session takes one input; none when it has one already or the input is empty.
    bool canAddInput(const std::shared_ptr<CaptureDeviceInput> &input) const;
    // Does nothing when canAddInput says no.
    void addInput(std::shared_ptr<CaptureDeviceInput> input);
    const std::shared_ptr<CaptureDeviceInput> &input() const { return input_; }

    // Start and stop the input's frames. A camera that fails to start leaves the session not
    // running; its error is logged.
    void startRunning();
    void stopRunning();
    bool isRunning() const;

    // Where the frames arrive; owned by the session.
    QVideoSink *videoSink() const { return sink_.get(); }

signals:
    void didStartRunning();
    void didStopRunning();
    // The input's camera failed (CaptureFrameSource::failed).
    void runtimeError(const QString &why);

private:
    CapturePreset preset_;
    std::unique_ptr<QVideoSink> sink_;
    std::shared_ptr<CaptureDeviceInput> input_;
    // For a session without an input.
    bool runningWithoutInput_ = false;
};
