#include "platform/qt/capture/TestPatternFrameSource.h"

#include <QVideoFrameFormat>
#include <QVideoSink>

TestPatternFrameSource::TestPatternFrameSource() {
    timer_.setInterval(kIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &TestPatternFrameSource::sendFrame);
}

QVideoFrame TestPatternFrameSource::patternFrame() {
    QVideoFrame frame(
        QVideoFrameFormat(QSize(kWidth, kHeight), QVideoFrameFormat::Format_BGRA8888));
    if (!frame.map(QVideoFrame::WriteOnly)) {
        return {};
    }
    for (int y = 0; y < kHeight; ++y) {
        uchar *pixel = frame.bits(0) + y * frame.bytesPerLine(0);
        for (int x = 0; x < kWidth; ++x, pixel += 4) {
            const QRgb colour = (x < kBorder || x >= kWidth - kBorder) ? kMagenta : kGreen;
            pixel[0] = uchar(qBlue(colour));
            pixel[1] = uchar(qGreen(colour));
            pixel[2] = uchar(qRed(colour));
            pixel[3] = uchar(qAlpha(colour));
        }
    }
    frame.unmap();
    return frame;
}

void TestPatternFrameSource::setVideoSink(QVideoSink *sink) {
    sink_ = sink;
}

void TestPatternFrameSource::start() {
    if (timer_.isActive()) {
        return;
    }
    timer_.start();
    emit activeChanged(true);
    sendFrame();
}

void TestPatternFrameSource::stop() {
    if (!timer_.isActive()) {
        return;
    }
    timer_.stop();
    emit activeChanged(false);
}

void TestPatternFrameSource::sendFrame() {
    // A new frame each time: the sink passes on only frames that differ from its last.
    if (sink_ != nullptr) {
        sink_->setVideoFrame(patternFrame());
    }
}
