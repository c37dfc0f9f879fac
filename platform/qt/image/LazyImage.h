#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <memory>
#include <mutex>

// An image that may still be in its encoded form: read from a file, it is decoded only when
// someone first asks for its pixels, as a list of a thousand thumbnails only draws the rows on
// screen. Any thread; the first image() call decodes, once.
class LazyImage {
public:
    // Pixels in hand.
    static std::shared_ptr<LazyImage> withImage(const QImage &image);
    // An encoded image (PNG, JPEG…) whose header gives a size; null when the bytes do not start
    // as an image.
    static std::shared_ptr<LazyImage> withData(const QByteArray &data);

    // The pixels; a null image when the bytes do not decode.
    QImage image() const;
    // The size the image states, known without decoding.
    QSize size() const { return size_; }

private:
    LazyImage() = default;

    QSize size_;
    mutable std::once_flag decodeOnce_;
    mutable QByteArray data_;
    // Known from the header, so decoding asks no other reader; else null and guessed.
    const char *format_ = nullptr;
    mutable QImage image_;
};
