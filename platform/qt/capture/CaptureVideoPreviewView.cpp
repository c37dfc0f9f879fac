/*
 * Paints a capture session's latest frame so that it covers the whole widget. The constructor
 * connects to the session's sink; each new frame is kept as pending and a repaint is scheduled.
 * paintEvent() converts only the latest pending frame to an image. aspectFillSourceRect() then
 * picks the centred part that matches the widget's shape, and that part is scaled to the widget.
 * Without a usable frame the widget is painted black.
 */
#include "platform/qt/capture/CaptureVideoPreviewView.h"

#include <QPainter>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cmath>

#include "platform/qt/capture/CaptureSession.h"

CaptureVideoPreviewView::CaptureVideoPreviewView(CaptureSession *session, QWidget *parent)
    : QWidget(parent), sink_(session != nullptr ? session->videoSink() : nullptr) {
    // Every paint covers the whole widget, either with black or with a full-size picture, so
    // nothing behind it needs painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (sink_) {
        connect(sink_, &QVideoSink::videoFrameChanged, this, &CaptureVideoPreviewView::takeFrame);
    }
}

CaptureVideoPreviewView::~CaptureVideoPreviewView() = default;

QRect CaptureVideoPreviewView::aspectFillSourceRect(const QSize &imageSize, const QSize &bounds) {
    if (imageSize.isEmpty() || bounds.isEmpty()) {
        return {};
    }
    // The larger ratio makes the picture cover the bounds. Example: a 320x240 image in 200x200
    // bounds gives scale 0.8333, a 240x240 part at x 40, y 0, so the rectangle is (40,0) to
    // (279,239).
    const double scale = std::max(double(bounds.width()) / imageSize.width(),
                                  double(bounds.height()) / imageSize.height());
    const double width = bounds.width() / scale;
    const double height = bounds.height() / scale;
    const double x = (imageSize.width() - width) / 2;
    const double y = (imageSize.height() - height) / 2;
    // Rounded inwards, so no pixel of the cropped part reaches the picture.
    const int left = int(std::ceil(x - 1e-9));
    const int top = int(std::ceil(y - 1e-9));
    const int right = int(std::floor(x + width + 1e-9));
    const int bottom = int(std::floor(y + height + 1e-9));
    // QRect's two-point form includes both corners, hence the -1. The intersection keeps the
    // result inside the image.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1))
        .intersected(QRect(QPoint(0, 0), imageSize));
}

void CaptureVideoPreviewView::takeFrame(const QVideoFrame &frame) {
    // Converted when painted: paints are merged, so a fast camera costs one conversion per
    // picture shown, not per frame.
    pendingFrame_ = frame;
    update();
}

void CaptureVideoPreviewView::paintEvent(QPaintEvent *) {
    const bool newFrame = pendingFrame_.has_value();
    if (newFrame) {
        // An invalid frame gives a null image, whose empty size makes the paint black.
        frame_ = pendingFrame_->isValid() ? pendingFrame_->toImage() : QImage();
        pendingFrame_.reset();
    }
    QPainter painter(this);
    const QRect source = aspectFillSourceRect(frame_.size(), size());
    if (source.isEmpty()) {
        // Returns before pictureShown(), so a new frame that could not be drawn is not reported.
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // Cropped before scaling: smooth scaling then never blends in a pixel from outside.
    const QImage picture =
        frame_.copy(source).scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    painter.drawImage(QPoint(0, 0), picture);
    if (newFrame) {
        emit pictureShown();
    }
}
