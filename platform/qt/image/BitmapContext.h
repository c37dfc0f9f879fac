#pragma once

#include <QImage>
#include <QRectF>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

// A drawing surface over a block of pixel memory, as the image helpers use bitmap contexts:
// rows from top to bottom, the pixel layout of a QImage format. Its geometry is checked when it
// is made, so a context never stands over fewer bytes than its rows need. Used by one thread at
// a time.
class BitmapContext {
public:
    // bytesPerRow x height, or nothing when it overflows or exceeds what an image can address.
    static std::optional<size_t> byteCount(uint64_t bytesPerRow, uint64_t height);
    // width x bytes per pixel of the format, or nothing when it overflows.
    static std::optional<size_t> minimumBytesPerRow(uint64_t width, QImage::Format format);

    // A read-only image over the caller's memory, which must outlive it (copy it to keep it);
    // null for the geometries that createWithData() refuses.
    static QImage wrapData(const void *data, uint64_t width, uint64_t height, uint64_t bytesPerRow,
                           QImage::Format format);

    // Over the caller's memory, which stays the caller's and must outlive the context. Nothing
    // for a null pointer, a zero or too large width or height, or rows shorter than a width of
    // pixels.
    static std::shared_ptr<BitmapContext> createWithData(void *data, uint64_t width,
                                                         uint64_t height, uint64_t bytesPerRow,
                                                         QImage::Format format);
    // Over new memory of its own, cleared to zero, with rows exactly a width of pixels long;
    // freed with the context. Nothing for a bad geometry or when the memory cannot be had.
    static std::shared_ptr<BitmapContext> create(uint64_t width, uint64_t height,
                                                 QImage::Format format);

    ~BitmapContext();
    BitmapContext(const BitmapContext &) = delete;
    BitmapContext &operator=(const BitmapContext &) = delete;

    void *data() const { return data_; }
    int width() const { return image_.width(); }
    int height() const { return image_.height(); }
    size_t bytesPerRow() const { return static_cast<size_t>(image_.bytesPerLine()); }
    QImage::Format format() const { return image_.format(); }

    // Draws all of the image's pixels scaled into the rectangle, in the context's pixels, over
    // what is there.
    void drawImage(const QRectF &rect, const QImage &image);
    // A copy of the current content at scale 1; null when the copy cannot be had.
    QImage makeImage() const;

private:
    static bool fits(const void *data, uint64_t width, uint64_t height, uint64_t bytesPerRow,
                     QImage::Format format);

    BitmapContext(void *data, bool owned, QImage image)
        : data_(data), owned_(owned), image_(std::move(image)) {}

    void *data_;
    bool owned_;
    QImage image_;  // over data_, never owning it
};
