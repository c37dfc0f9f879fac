#include "platform/qt/widgets/MovieVideoView.h"

#include <QPainter>
#include <QVideoSink>

#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

#include <vector>

namespace {

const libyuv::YuvConstants *matrixOf(const QVideoFrameFormat &format) {
    QVideoFrameFormat::ColorSpace space = format.colorSpace();
    if (space == QVideoFrameFormat::ColorSpace_Undefined) {
        space = format.frameHeight() > 576 ? QVideoFrameFormat::ColorSpace_BT709
                                           : QVideoFrameFormat::ColorSpace_BT601;
    }
    const bool full = format.colorRange() == QVideoFrameFormat::ColorRange_Full;
    switch (space) {
        case QVideoFrameFormat::ColorSpace_BT601:
            return full ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
        case QVideoFrameFormat::ColorSpace_BT709:
            return full ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
        case QVideoFrameFormat::ColorSpace_BT2020:
            return full ? &libyuv::kYuvV2020Constants : &libyuv::kYuv2020Constants;
        default:
            return nullptr;
    }
}

// The 4:2:0 layouts a decoder gives; the rest go through Qt's own conversion.
bool convertsItself(const QVideoFrame &frame) {
    switch (frame.pixelFormat()) {
        case QVideoFrameFormat::Format_YUV420P:
        case QVideoFrameFormat::Format_YV12:
        case QVideoFrameFormat::Format_NV12:
            break;
        default:
            return false;
    }
    return frame.rotationAngle() == QVideoFrame::Rotation0 && !frame.mirrored() &&
           matrixOf(frame.surfaceFormat()) != nullptr;
}

}  // namespace

MovieVideoView::MovieVideoView(QWidget *parent) : QWidget(parent), sink_(new QVideoSink(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(sink_, &QVideoSink::videoFrameChanged, this, &MovieVideoView::takeFrame);
}

MovieVideoView::~MovieVideoView() = default;

QImage MovieVideoView::scaledPicture(const QVideoFrame &source, const QSize &size) {
    if (!source.isValid() || size.isEmpty()) {
        return {};
    }
    QVideoFrame frame(source);
    if (!convertsItself(frame) || !frame.map(QVideoFrame::ReadOnly)) {
        const QImage image = frame.toImage();
        return image.isNull() ? image
                              : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // Scaled first, so the conversion to RGB covers only the pixels shown.
    const int width = size.width();
    const int height = size.height();
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    std::vector<uint8_t> planes(size_t(width) * height + 2 * size_t(chromaWidth) * chromaHeight);
    uint8_t *y = planes.data();
    uint8_t *u = y + size_t(width) * height;
    uint8_t *v = u + size_t(chromaWidth) * chromaHeight;
    QImage picture(size, QImage::Format_RGB32);
    const libyuv::YuvConstants *matrix = matrixOf(frame.surfaceFormat());
    int failed = 0;
    if (frame.pixelFormat() == QVideoFrameFormat::Format_NV12) {
        failed = libyuv::NV12Scale(frame.bits(0), frame.bytesPerLine(0), frame.bits(1),
                                   frame.bytesPerLine(1), frame.width(), frame.height(), y, width,
                                   u, 2 * chromaWidth, width, height, libyuv::kFilterBox) ||
                 libyuv::NV12ToARGBMatrix(y, width, u, 2 * chromaWidth, picture.bits(),
                                          int(picture.bytesPerLine()), matrix, width, height);
    } else {
        const bool yv12 = frame.pixelFormat() == QVideoFrameFormat::Format_YV12;
        const int uPlane = yv12 ? 2 : 1;
        const int vPlane = yv12 ? 1 : 2;
        failed =
            libyuv::I420Scale(frame.bits(0), frame.bytesPerLine(0), frame.bits(uPlane),
                              frame.bytesPerLine(uPlane), frame.bits(vPlane),
                              frame.bytesPerLine(vPlane), frame.width(), frame.height(), y, width,
                              u, chromaWidth, v, chromaWidth, width, height, libyuv::kFilterBox) ||
            libyuv::I420ToARGBMatrix(y, width, u, chromaWidth, v, chromaWidth, picture.bits(),
                                     int(picture.bytesPerLine()), matrix, width, height);
    }
    frame.unmap();
    return failed ? QImage() : picture;
}

void MovieVideoView::takeFrame(const QVideoFrame &frame) {
    // Converted when painted: paints are merged, so a frame that is never shown costs nothing.
    frame_ = frame;
    pictureIsStale_ = true;
    update();
}

void MovieVideoView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!frame_.isValid()) {
        return;
    }
    QRect target(QPoint(0, 0), frame_.size().scaled(size(), Qt::KeepAspectRatio));
    target.moveCenter(rect().center());
    if (pictureIsStale_ || picture_.size() != target.size()) {
        picture_ = scaledPicture(frame_, target.size());
        pictureIsStale_ = false;
    }
    painter.drawImage(target.topLeft(), picture_);
}
