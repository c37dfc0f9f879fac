/*
 * Checks a bitmap's geometry with overflow-checked 64-bit arithmetic before any QImage is laid
 * over raw pixel memory; fits() holds the checks that wrapData() and createWithData() share.
 * create() sizes and zero-fills its own block, builds the context through createWithData() and
 * only then marks the memory owned, so the destructor frees it.
 */
#include "platform/qt/image/BitmapContext.h"

#include <QPainter>

#include <cstdlib>
#include <limits>

namespace {

// QImage takes int sides, so this bound makes the int casts in wrapData() and createWithData()
// exact.
constexpr uint64_t kMaxImageSide = static_cast<uint64_t>(std::numeric_limits<int>::max());

bool multiply(uint64_t a, uint64_t b, uint64_t *product) {
    // The builtin returns true on overflow, so this is true only when the product fits in 64 bits.
    return !__builtin_mul_overflow(a, b, product);
}

}  // namespace

std::optional<size_t> BitmapContext::byteCount(uint64_t bytesPerRow, uint64_t height) {
    uint64_t bytes = 0;
    // Example: 40 bytes per row and 3 rows give 120; a product above what qsizetype or size_t can
    // hold gives nothing.
    if (!multiply(bytesPerRow, height, &bytes) ||
        bytes > static_cast<uint64_t>(std::numeric_limits<qsizetype>::max()) ||
        bytes > std::numeric_limits<size_t>::max()) {
        return std::nullopt;
    }
    return static_cast<size_t>(bytes);
}

std::optional<size_t> BitmapContext::minimumBytesPerRow(uint64_t width, QImage::Format format) {
    const int bits = QImage::toPixelFormat(format).bitsPerPixel();
    uint64_t rowBits = 0;
    if (bits <= 0 || !multiply(width, static_cast<uint64_t>(bits), &rowBits)) {
        return std::nullopt;
    }
    // Bits round up to whole bytes: 10 pixels at 32 bits are 320 bits, 40 bytes; 3 pixels at 1 bit
    // are 3 bits, (3 + 7) / 8 = 1 byte.
    return byteCount((rowBits + 7) / 8, 1);
}

bool BitmapContext::fits(const void *data, uint64_t width, uint64_t height, uint64_t bytesPerRow,
                         QImage::Format format) {
    const std::optional<size_t> rowMinimum = minimumBytesPerRow(width, format);
    return data != nullptr && width != 0 && height != 0 && width <= kMaxImageSide &&
           height <= kMaxImageSide && rowMinimum && bytesPerRow >= *rowMinimum &&
           byteCount(bytesPerRow, height);
}

QImage BitmapContext::wrapData(const void *data, uint64_t width, uint64_t height,
                               uint64_t bytesPerRow, QImage::Format format) {
    if (!fits(data, width, height, bytesPerRow, format)) {
        return QImage();
    }
    // The const-data constructor gives an image that Qt copies before any change instead of
    // writing into the caller's memory.
    return QImage(static_cast<const uchar *>(data), static_cast<int>(width),
                  static_cast<int>(height), static_cast<qsizetype>(bytesPerRow), format);
}

std::shared_ptr<BitmapContext> BitmapContext::createWithData(void *data, uint64_t width,
                                                             uint64_t height, uint64_t bytesPerRow,
                                                             QImage::Format format) {
    if (!fits(data, width, height, bytesPerRow, format)) {
        return nullptr;
    }
    QImage image(static_cast<uchar *>(data), static_cast<int>(width), static_cast<int>(height),
                 static_cast<qsizetype>(bytesPerRow), format);
    if (image.isNull()) {
        return nullptr;
    }
    return std::shared_ptr<BitmapContext>(new BitmapContext(data, false, std::move(image)));
}

std::shared_ptr<BitmapContext> BitmapContext::create(uint64_t width, uint64_t height,
                                                     QImage::Format format) {
    const std::optional<size_t> row = minimumBytesPerRow(width, format);
    const std::optional<size_t> bytes = row ? byteCount(*row, height) : std::nullopt;
    if (!bytes || *bytes == 0) {
        return nullptr;
    }
    void *data = std::calloc(*bytes, 1);
    if (data == nullptr) {
        return nullptr;
    }
    // createWithData always makes an unowned context, so on failure the block is still this
    // function's to free.
    std::shared_ptr<BitmapContext> context = createWithData(data, width, height, *row, format);
    if (!context) {
        std::free(data);
        return nullptr;
    }
    context->owned_ = true;
    return context;
}

BitmapContext::~BitmapContext() {
    // The image is dropped first so no QImage still points into data_ when it is freed.
    image_ = QImage();
    if (owned_) {
        std::free(data_);
    }
}

void BitmapContext::drawImage(const QRectF &rect, const QImage &image) {
    if (image.isNull()) {
        return;
    }
    QPainter painter(&image_);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect, image, QRectF(image.rect()));
}

QImage BitmapContext::makeImage() const {
    // A deep copy, so later drawing into the context does not reach the returned image.
    QImage copy = image_.copy();
    copy.setDevicePixelRatio(1.0);
    return copy;
}
