/*
 * Turns raw pixels, bitmap contexts and widgets into images, cuts images to a target's aspect
 * ratio and redraws them at a target size, and encodes them as PNG for Base64 text or a file.
 * Drawing uses the image-context stack in a fixed order: beginImageContextWithSize(), then
 * painting through ImageContext::current(), then reading ImageContext::currentImage(), then
 * endImageContext(). imageFromView() and imageWithImage() both follow that order. pngData() is the
 * one encoder behind both outputs, and an empty result from it means nothing is produced.
 */
#include "NLImage.h"

#include <QBuffer>
#include <QImageWriter>
#include <QSaveFile>
#include <QWidget>

#include <cmath>

#include "platform/qt/core/Device.h"
#include "platform/qt/image/ImageContext.h"

namespace {

// Empty bytes stand for a null image or a failed encoding, and both callers treat empty as nothing
// to output.
QByteArray pngData(const QImage &image) {
    QByteArray bytes;
    if (image.isNull()) {
        return bytes;
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) {
        // Partial output is dropped, so a failed write never yields a truncated PNG.
        bytes.clear();
    }
    return bytes;
}

bool isPositiveSize(const QSizeF &size) {
    // The finiteness check matters because infinity would pass the > 0 tests; NaN already fails
    // them.
    return std::isfinite(size.width()) && std::isfinite(size.height()) && size.width() > 0 &&
           size.height() > 0;
}

// The centred crop of an image of size (iw, ih) in points to the target's aspect ratio, in the
// precision the thumbnails have always been cut with.
QRectF cropRect(float iw, float ih, double w, double h) {
    // Example: a 400 x 300 image with a 100 x 100 target has 1.33 > 1, so cw = 300 and x = 50,
    // giving (50, 0, 300, 300). A 300 x 400 image has 0.75 < 1, giving (0, 50, 300, 300). Equal
    // ratios take the second branch with x = 0.
    if (iw / ih < w / h) {
        // Relatively taller: keep the full width.
        const auto ch = static_cast<float>(h * iw / w);
        const float y = (ih - ch) / 2;
        return QRectF(0, y, iw, ch);
    }
    const auto cw = static_cast<float>(w * ih / h);
    const float x = (iw - cw) / 2;
    return QRectF(x, 0, cw, ih);
}

}  // namespace

QImage NLImage::imageWith32BGRAData(const void *data, uint64_t width, uint64_t height,
                                    uint64_t bytesPerRow) {
    // On a little-endian machine this format's bytes are blue, green, red, alpha.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    // copy() detaches the result from the caller's bytes, so the buffer may be released
    // afterwards. A null wrap copies to a null image.
    QImage image = BitmapContext::wrapData(data, width, height, bytesPerRow,
                                           QImage::Format_ARGB32_Premultiplied)
                       .copy();
    return image;
}

QImage NLImage::imageWithCGContextRef(const std::shared_ptr<BitmapContext> &context) {
    return context ? context->makeImage() : QImage();
}

QImage NLImage::imageFromView(QWidget *view) {
    if (view == nullptr) {
        return QImage();
    }
    const QSizeF size = view->size();
    // The context is opened first so the grab can be drawn into it at the view's size in points.
    beginImageContextWithSize(size);
    const bool hidden = view->isHidden();
    // The view must be shown to be grabbed. Its earlier state is put back only after the context
    // has closed.
    view->setHidden(false);
    if (QPainter *painter = ImageContext::current()) {
        const QPixmap grab = view->grab();
        // The grab's full pixel rectangle is mapped onto the size in points, so a grab taken at a
        // higher pixel ratio is scaled to the context's scale.
        painter->drawPixmap(QRectF(QPointF(0, 0), size), grab, QRectF(grab.rect()));
    }
    const QImage image = ImageContext::currentImage();
    // The image is read before the context is closed.
    endImageContext();
    view->setHidden(hidden);
    return image;
}

QImage NLImage::imageFromView(QWidget *view, const QSizeF &size) {
    // A snapshot is always taken. For a null view it is null, and imageWithImage() then returns
    // null.
    const QImage snapshot = imageFromView(view);
    // Exact comparison: QSizeF's own is fuzzy.
    if (view != nullptr && view->width() == size.width() && view->height() == size.height()) {
        return snapshot;
    }
    return imageWithImage(snapshot, size);
}

QImage NLImage::imageWithImage(const QImage &image, const QSizeF &size) {
    if (image.isNull() || !isPositiveSize(size)) {
        return QImage();
    }
    // The size in points is the pixel size divided by the device pixel ratio.
    const QSizeF points = image.deviceIndependentSize();
    const QRectF crop = cropRect(static_cast<float>(points.width()),
                                 static_cast<float>(points.height()), size.width(), size.height());
    // The crop is in points; the cut is made in the bitmap's pixels.
    const double ratio = image.devicePixelRatio();
    // Example: a crop of (50, 0, 300, 300) at ratio 2 becomes pixels (100, 0, 600, 600).
    // toAlignedRect() rounds outward to whole pixels, and the intersection keeps the float-rounded
    // rectangle inside the bitmap.
    const QRect pixels =
        QRectF(crop.x() * ratio, crop.y() * ratio, crop.width() * ratio, crop.height() * ratio)
            .toAlignedRect()
            .intersected(image.rect());
    if (pixels.isEmpty()) {
        return QImage();
    }
    QImage piece = image.copy(pixels);
    // With ratio 1, piece.rect() is in the same pixel units used as the source rectangle below.
    piece.setDevicePixelRatio(1.0);

    beginImageContextWithSize(size);
    if (QPainter *painter = ImageContext::current()) {
        painter->drawImage(QRectF(QPointF(0, 0), size), piece, QRectF(piece.rect()));
    }
    const QImage result = ImageContext::currentImage();
    endImageContext();
    return result;
}

QImage NLImage::resizeFitToSize(const QImage &image, const QSizeF &size) {
    return imageWithImage(image, size);
}

QString NLImage::encodeToBase64String(const QImage &image) {
    const QByteArray png = pngData(image);
    // Latin-1 is enough because Base64 output is plain ASCII.
    return png.isEmpty() ? QString() : QString::fromLatin1(png.toBase64());
}

void NLImage::saveAsPNGFile(const QImage &image, const QString &path) {
    const QByteArray png = pngData(image);
    if (png.isEmpty()) {
        return;
    }
    QSaveFile file(path);
    // A short write cancels the save, so the old file at the path stays whole.
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size()) {
        file.cancelWriting();
        return;
    }
    file.commit();
}

void NLImage::beginImageContextWithSize(const QSizeF &size) {
    const double scale = Device::current()->mainScreenScale();
    // Only an exact 2 selects the opaque context. A 3.0 or 2.5 screen gets the transparent scale-1
    // context.
    if (scale == 2.0) {
        ImageContext::begin(size, true, 2.0);
    } else {
        ImageContext::begin(size, false, 1.0);
    }
}

void NLImage::endImageContext() {
    ImageContext::end();
}
