#pragma once

#include <QRgb>
#include <QTimer>
#include <QVideoFrame>

#include "platform/qt/capture/CaptureFrameSource.h"

// The test camera: while active, one fixed picture into the sink at about 15 frames a second
// from a timer on the main thread, the first at once on start, or after firstFrameDelayMs as a
// camera that is slow to start gives it. The picture (kWidth × kHeight, BGRA) is green in its
// middle and magenta in the outer kBorder columns on the left and the right, so a square filled
// with it and cropped shows green only. Main thread.
class TestPatternFrameSource final : public CaptureFrameSource {
    Q_OBJECT
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;
    static constexpr int kBorder = 40;
    static constexpr int kIntervalMs = 66;
    static constexpr QRgb kGreen = 0xff00c800;
    static constexpr QRgb kMagenta = 0xffff00ff;

    explicit TestPatternFrameSource(int firstFrameDelayMs = 0);

    // The picture as one video frame.
    static QVideoFrame patternFrame();

    void setVideoSink(QVideoSink *sink) override;
    void setPreset(CapturePreset) override {}
    void start() override;
    void stop() override;
    bool isActive() const override { return active_; }

private:
    void sendFrame();
    void sendFirstFrame();

    int firstFrameDelayMs_;
    bool active_ = false;
    QTimer firstFrameTimer_;
    QTimer timer_;
    QVideoSink *sink_ = nullptr;
};
