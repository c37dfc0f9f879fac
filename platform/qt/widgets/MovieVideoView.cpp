/*
 * Paints video frames that arrive at its own QVideoSink. Only the latest frame is kept, and it is
 * converted lazily in paintEvent() at the exact size it is drawn. Planar or semi-planar 4:2:0
 * frames with a known colour matrix go through libyuv: the YUV planes are scaled to the target,
 * turned, mirrored, then converted to RGB. Other formats, and frames that fail to map, use
 * QVideoFrame::toImage() and QImage scaling. The result is cached under a stale flag until a new
 * frame arrives or the target size changes.
 */
#include "platform/qt/widgets/MovieVideoView.h"

#include <QPainter>
#include <QVideoSink>

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>
#include <libyuv/scale.h>

#include <optional>
#include <vector>

namespace {

// An undefined colour space is chosen by height: 720 lines picks BT.709 and 480 picks BT.601. A
// full colour range picks the full-range constants. Any other space returns null, which sends the
// frame to Qt's conversion.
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
    return matrixOf(frame.surfaceFormat()) != nullptr;
}

// A quarter turn swaps width and height: a 1920x1080 frame turned 90 degrees shows as 1080x1920.
bool quarterTurned(const QVideoFrame &frame) {
    return frame.rotationAngle() == QVideoFrame::Rotation90 ||
           frame.rotationAngle() == QVideoFrame::Rotation270;
}

// The frame's size as it is shown.
QSize shownSize(const QVideoFrame &frame) {
    return quarterTurned(frame) ? frame.size().transposed() : frame.size();
}

// A 4:2:0 picture in one block, its planes one after the other. An NV12 picture keeps its
// chroma pairs where the two chroma planes lie.
struct Planes {
    // Chroma sizes round up: a 5x3 picture has 3x2 chroma planes, so it needs 15 + 2 * 6 = 27
    // bytes. The size_t casts keep the products out of int overflow.
    explicit Planes(const QSize &size)
        : width(size.width()),
          height(size.height()),
          chromaWidth((width + 1) / 2),
          chromaHeight((height + 1) / 2),
          bytes(size_t(width) * height + 2 * size_t(chromaWidth) * chromaHeight) {}
    uint8_t *y() { return bytes.data(); }
    uint8_t *u() { return y() + size_t(width) * height; }
    uint8_t *v() { return u() + size_t(chromaWidth) * chromaHeight; }

    int width;
    int height;
    int chromaWidth;
    int chromaHeight;
    std::vector<uint8_t> bytes;
};

}  // namespace

// Opaque painting is declared because paintEvent() fills every pixel black first, so Qt need not
// erase the background.
MovieVideoView::MovieVideoView(QWidget *parent) : QWidget(parent), sink_(new QVideoSink(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(sink_, &QVideoSink::videoFrameChanged, this, &MovieVideoView::takeFrame);
}

MovieVideoView::~MovieVideoView() = default;

QImage MovieVideoView::scaledPicture(const QVideoFrame &source, const QSize &size) {
    // An invalid frame or an empty target gives a null image, which paintEvent() draws as nothing.
    if (!source.isValid() || size.isEmpty()) {
        return {};
    }
    QVideoFrame frame(source);
    if (!convertsItself(frame) || !frame.map(QVideoFrame::ReadOnly)) {
        // Qt's image is already turned and mirrored.
        const QImage image = frame.toImage();
        return image.isNull() ? image
                              : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // Scaled first, so turning and the conversion to RGB cover only the pixels shown.
    Planes scaled(quarterTurned(frame) ? size.transposed() : size);
    const bool nv12 = frame.pixelFormat() == QVideoFrameFormat::Format_NV12;
    int failed = 0;
    if (nv12) {
        // The NV12 chroma row holds interleaved pairs, so its stride is 2 * chromaWidth bytes.
        failed = libyuv::NV12Scale(frame.bits(0), frame.bytesPerLine(0), frame.bits(1),
                                   frame.bytesPerLine(1), frame.width(), frame.height(), scaled.y(),
                                   scaled.width, scaled.u(), 2 * scaled.chromaWidth, scaled.width,
                                   scaled.height, libyuv::kFilterBox);
    } else {
        // YV12 stores V before U, so the plane indices swap.
        const bool yv12 = frame.pixelFormat() == QVideoFrameFormat::Format_YV12;
        const int uPlane = yv12 ? 2 : 1;
        const int vPlane = yv12 ? 1 : 2;
        failed = libyuv::I420Scale(
            frame.bits(0), frame.bytesPerLine(0), frame.bits(uPlane), frame.bytesPerLine(uPlane),
            frame.bits(vPlane), frame.bytesPerLine(vPlane), frame.width(), frame.height(),
            scaled.y(), scaled.width, scaled.u(), scaled.chromaWidth, scaled.v(),
            scaled.chromaWidth, scaled.width, scaled.height, libyuv::kFilterBox);
    }
    // Unmapped right after scaling, because every later step reads only the scaled copy.
    frame.unmap();
    if (failed) {
        return {};
    }
    // Both count degrees clockwise.
    static_assert(int(QVideoFrame::Rotation90) == libyuv::kRotate90 &&
                  int(QVideoFrame::Rotation180) == libyuv::kRotate180 &&
                  int(QVideoFrame::Rotation270) == libyuv::kRotate270);
    const auto turn = static_cast<libyuv::RotationMode>(frame.rotationAngle());
    const bool mirrored = frame.mirrored();
    const libyuv::YuvConstants *matrix = matrixOf(frame.surfaceFormat());
    QImage picture(size, QImage::Format_RGB32);
    // The untouched NV12 case converts straight to RGB, skipping the I420 buffers.
    if (nv12 && turn == libyuv::kRotate0 && !mirrored) {
        failed = libyuv::NV12ToARGBMatrix(
            scaled.y(), scaled.width, scaled.u(), 2 * scaled.chromaWidth, picture.bits(),
            int(picture.bytesPerLine()), matrix, size.width(), size.height());
        return failed ? QImage() : picture;
    }
    // Turned as the frame asks, then mirrored left to right: the order of Qt's own conversion.
    std::optional<Planes> turned;
    Planes *shown = &scaled;
    // NV12 goes through NV12ToI420Rotate even without a turn, because the mirror and
    // I420ToARGBMatrix steps need separate U and V planes.
    if (nv12 || turn != libyuv::kRotate0) {
        turned.emplace(size);
        failed =
            nv12 ? libyuv::NV12ToI420Rotate(scaled.y(), scaled.width, scaled.u(),
                                            2 * scaled.chromaWidth, turned->y(), turned->width,
                                            turned->u(), turned->chromaWidth, turned->v(),
                                            turned->chromaWidth, scaled.width, scaled.height, turn)
                 : libyuv::I420Rotate(scaled.y(), scaled.width, scaled.u(), scaled.chromaWidth,
                                      scaled.v(), scaled.chromaWidth, turned->y(), turned->width,
                                      turned->u(), turned->chromaWidth, turned->v(),
                                      turned->chromaWidth, scaled.width, scaled.height, turn);
        shown = &*turned;
    }
    std::optional<Planes> mirror;
    // The mirror runs only when every earlier step succeeded.
    if (!failed && mirrored) {
        mirror.emplace(size);
        failed = libyuv::I420Mirror(shown->y(), shown->width, shown->u(), shown->chromaWidth,
                                    shown->v(), shown->chromaWidth, mirror->y(), mirror->width,
                                    mirror->u(), mirror->chromaWidth, mirror->v(),
                                    mirror->chromaWidth, size.width(), size.height());
        shown = &*mirror;
    }
    // The || skips the RGB conversion after an earlier failure.
    failed = failed || libyuv::I420ToARGBMatrix(shown->y(), shown->width, shown->u(),
                                                shown->chromaWidth, shown->v(), shown->chromaWidth,
                                                picture.bits(), int(picture.bytesPerLine()), matrix,
                                                size.width(), size.height());
    return failed ? QImage() : picture;
}

void MovieVideoView::takeFrame(const QVideoFrame &frame) {
    // Converted when painted: paints are merged, so a frame that is never shown costs nothing.
    frame_ = frame;
    pictureIsStale_ = true;
    update();
}

// Bars outside the picture stay black. Example: a 1920x1080 frame in an 800x600 view gives an
// 800x450 target, centred with its top at row 75.
void MovieVideoView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!frame_.isValid()) {
        return;
    }
    QRect target(QPoint(0, 0), shownSize(frame_).scaled(size(), Qt::KeepAspectRatio));
    target.moveCenter(rect().center());
    // A failed conversion leaves a null picture whose size never matches the target, so the
    // conversion is tried again on the next paint.
    if (pictureIsStale_ || picture_.size() != target.size()) {
        picture_ = scaledPicture(frame_, target.size());
        pictureIsStale_ = false;
    }
    painter.drawImage(target.topLeft(), picture_);
}
