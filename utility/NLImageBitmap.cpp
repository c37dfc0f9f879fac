/*
 * Moves pixels between raw RGBA8 or RGB8 buffers and images by way of BitmapContext. From image to
 * buffer, a context of the image's pixel size is created, the image is drawn into it, and its
 * bytes are copied into malloc'd memory that the caller owns. From buffer to image, the caller's
 * bytes are wrapped and then either redrawn into a context of its own (RGBA8) or deep-copied
 * (RGB8), so the result never points into the caller's memory. Allocation failures are logged;
 * other bad input just gives null.
 */
#include "NLImageBitmap.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/foundation/Log.h"
#include "platform/qt/core/Device.h"

namespace {

constexpr QImage::Format kRGBA8Format = QImage::Format_RGBA8888_Premultiplied;

// The main screen's scale as an image's device pixel ratio: through a single-precision value,
// and 1 when the screen answers nothing usable.
double mainScreenImageScale() {
    // A NaN, zero or negative answer falls back to 1, while a scale of 2 stays 2.
    const float scale = static_cast<float>(Device::current()->mainScreenScale());
    return std::isfinite(scale) && scale > 0 ? static_cast<double>(scale) : 1.0;
}

}  // namespace

std::shared_ptr<BitmapContext> NLImageBitmap::newBitmapRGBA8ContextFromImage(const QImage &image) {
    if (image.isNull()) {
        return nullptr;
    }
    std::shared_ptr<BitmapContext> context = BitmapContext::create(
        static_cast<uint64_t>(image.width()), static_cast<uint64_t>(image.height()), kRGBA8Format);
    if (!context) {
        logLine("Error allocating memory for bitmap");
    }
    return context;
}

uint8_t *NLImageBitmap::convertUIImageToBitmapRGBA8(const QImage &image) {
    std::shared_ptr<BitmapContext> context = newBitmapRGBA8ContextFromImage(image);
    if (!context) {
        return nullptr;
    }
    // The image covers the whole context, so every byte copied below comes from the drawing.
    context->drawImage(QRectF(0, 0, image.width(), image.height()), image);
    if (context->data() == nullptr) {
        logLine("Error getting bitmap pixel data");
        return nullptr;
    }
    const std::optional<size_t> bytes =
        BitmapContext::byteCount(context->bytesPerRow(), static_cast<uint64_t>(context->height()));
    // A failed malloc also gives null. The memory comes from malloc to match the free() the caller
    // is told to use.
    auto *copy = bytes ? static_cast<uint8_t *>(std::malloc(*bytes)) : nullptr;
    if (copy != nullptr) {
        std::memcpy(copy, context->data(), *bytes);
    }
    return copy;
}

QImage NLImageBitmap::convertBitmapRGBA8ToUIImage(const uint8_t *buffer, int width, int height) {
    if (width <= 0 || height <= 0) {
        return QImage();
    }
    // The caller's buffer is only read, and redrawn into memory of our own.
    const QImage source =
        BitmapContext::wrapData(buffer, static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                                static_cast<uint64_t>(width) * 4, kRGBA8Format);
    if (source.isNull()) {
        return QImage();
    }
    std::shared_ptr<BitmapContext> working = BitmapContext::create(
        static_cast<uint64_t>(width), static_cast<uint64_t>(height), kRGBA8Format);
    if (!working) {
        logLine("Error: Memory not allocated for bitmap");
        return QImage();
    }
    // Redrawing into the context's own memory frees the result from the caller's buffer.
    working->drawImage(QRectF(0, 0, width, height), source);
    QImage result = working->makeImage();
    // Example: a 200 x 100 buffer on a scale-2 screen becomes an image of 100 x 50 points.
    result.setDevicePixelRatio(mainScreenImageScale());
    return result;
}

QImage NLImageBitmap::convertBitmapRGB8ToUIImage(const uint8_t *buffer, int width, int height) {
    // width x 3 must fit in an int. The limit is INT_MAX / 3 = 715827882, so 715827883 is refused.
    if (width <= 0 || height <= 0 || width > std::numeric_limits<int>::max() / 3) {
        return QImage();
    }
    return convertBitmapRGB8ToUIImage(buffer, width * 3, width, height);
}

QImage NLImageBitmap::convertBitmapRGB8ToUIImage(const uint8_t *buffer, int linesize, int width,
                                                 int height) {
    // Non-positive values are refused before the casts to unsigned, where -1 would become a huge
    // size.
    if (linesize <= 0 || width <= 0 || height <= 0) {
        return QImage();
    }
    // A deep copy, so the caller may free the buffer at once.
    return BitmapContext::wrapData(buffer, static_cast<uint64_t>(width),
                                   static_cast<uint64_t>(height), static_cast<uint64_t>(linesize),
                                   QImage::Format_RGB888)
        .copy();
}
