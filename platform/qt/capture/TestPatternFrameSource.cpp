/*
 * Produces the test camera's frames on the main thread from two timers. A single-shot timer waits
 * out the first-frame delay. It then starts a repeating timer at kIntervalMs and sends the first
 * frame. Each frame is built anew by patternFrame() and set on the sink. start() and stop() change
 * the active state and emit activeChanged() at once, before any frame is sent.
 */
#include "platform/qt/capture/TestPatternFrameSource.h"

#include <QVideoFrameFormat>
#include <QVideoSink>

TestPatternFrameSource::TestPatternFrameSource(int firstFrameDelayMs)
    : firstFrameDelayMs_(firstFrameDelayMs) {
    timer_.setInterval(kIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &TestPatternFrameSource::sendFrame);
    firstFrameTimer_.setSingleShot(true);
    connect(&firstFrameTimer_, &QTimer::timeout, this, &TestPatternFrameSource::sendFirstFrame);
}

QVideoFrame TestPatternFrameSource::patternFrame() {
    // Examples of columns: 0 to 39 and 280 to 319 are magenta, and 40 to 279 are green.
    QVideoFrame frame(
        QVideoFrameFormat(QSize(kWidth, kHeight), QVideoFrameFormat::Format_BGRA8888));
    if (!frame.map(QVideoFrame::WriteOnly)) {
        // A frame that cannot be mapped gives an invalid, empty frame.
        return {};
    }
    for (int y = 0; y < kHeight; ++y) {
        // Rows begin bytesPerLine apart, which may be more than kWidth * 4.
        uchar *pixel = frame.bits(0) + y * frame.bytesPerLine(0);
        for (int x = 0; x < kWidth; ++x, pixel += 4) {
            const QRgb colour = (x < kBorder || x >= kWidth - kBorder) ? kMagenta : kGreen;
            // Bytes are written blue, green, red, alpha, the order of Format_BGRA8888.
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
    if (active_) {
        return;
    }
    active_ = true;
    // The source reports active before its first frame, and possibly long before it when a delay
    // is set.
    emit activeChanged(true);
    if (firstFrameDelayMs_ > 0) {
        firstFrameTimer_.start(firstFrameDelayMs_);
    } else {
        sendFirstFrame();
    }
}

void TestPatternFrameSource::stop() {
    if (!active_) {
        return;
    }
    active_ = false;
    // Stopping the single-shot timer keeps a delayed first frame from starting the repeating timer
    // after stop.
    firstFrameTimer_.stop();
    timer_.stop();
    emit activeChanged(false);
}

void TestPatternFrameSource::sendFirstFrame() {
    // The repeating timer starts before the first frame is sent, so the second frame follows about
    // kIntervalMs later.
    timer_.start();
    sendFrame();
}

void TestPatternFrameSource::sendFrame() {
    // A new frame each time: the sink passes on only frames that differ from its last.
    if (sink_ != nullptr) {
        sink_->setVideoFrame(patternFrame());
    }
}
