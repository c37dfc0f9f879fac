#pragma once

#include <QImage>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <memory>

#include "platform/qt/image/BitmapContext.h"

class QWidget;

// Image helpers for thumbnails and snapshots. An image's scale is its device pixel ratio: its
// size in points is its pixel size divided by it. No state of their own; the image-context
// operations work on the calling thread's image contexts (platform/qt/image/ImageContext.h), and
// the view snapshots on the main thread only.
class NLImage {
public:
    NLImage() = delete;

    // An image of scale 1 holding a copy of the 32-bit BGRA pixels (blue, green, red, alpha in
    // memory, premultiplied); null for a zero or overflowing size, or rows shorter than
    // width x 4 bytes. The bytes stay the caller's.
    static QImage imageWith32BGRAData(const void *data, uint64_t width, uint64_t height,
                                      uint64_t bytesPerRow);
    // A copy of the context's current content at scale 1; null for no context.
    static QImage imageWithCGContextRef(const std::shared_ptr<BitmapContext> &context);

    // A snapshot of the view at its size, taken in an image context; a hidden view is shown for
    // the snapshot and hidden again.
    static QImage imageFromView(QWidget *view);
    // The snapshot as it is when the view's size equals the target exactly; otherwise cropped
    // and scaled to it as imageWithImage() does.
    static QImage imageFromView(QWidget *view, const QSizeF &size);

    // The image cut to the target's aspect ratio around its centre, then drawn at the target
    // size in an image context (beginImageContextWithSize()). Null for a null image or a target
    // that is not a positive size.
    static QImage imageWithImage(const QImage &image, const QSizeF &size);
    // imageWithImage() of the image.
    static QImage resizeFitToSize(const QImage &image, const QSizeF &size);

    // The image's PNG bytes in Base64 (standard alphabet, one line); null for a null image.
    static QString encodeToBase64String(const QImage &image);
    // Writes the image's PNG bytes to the path atomically: the old file stays whole until the
    // new one is complete. A failure is not reported.
    static void saveAsPNGFile(const QImage &image, const QString &path);

    // Opens an image context of the size in points on the calling thread: opaque at scale 2
    // when the main screen's scale is exactly 2, else transparent at scale 1. Pair with
    // endImageContext() on the same thread.
    static void beginImageContextWithSize(const QSizeF &size);
    static void endImageContext();
};
