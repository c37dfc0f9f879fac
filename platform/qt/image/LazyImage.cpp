#include "platform/qt/image/LazyImage.h"

#include <QBuffer>
#include <QImageReader>

std::shared_ptr<LazyImage> LazyImage::withImage(const QImage &image) {
    if (image.isNull()) {
        return nullptr;
    }
    auto lazy = std::shared_ptr<LazyImage>(new LazyImage());
    lazy->size_ = image.size();
    // Nothing left to decode.
    std::call_once(lazy->decodeOnce_, [&] { lazy->image_ = image; });
    return lazy;
}

namespace {

// The size a PNG's header chunk states; invalid for bytes that do not start as a PNG. Read by
// hand, as asking the image readers would load every image format plugin first.
QSize pngSize(const QByteArray &data) {
    static const QByteArray signature = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");
    constexpr qsizetype kHeaderEnd = 24;  // the signature, the chunk's length and type, w, h
    if (data.size() < kHeaderEnd || !data.startsWith(signature)) {
        return {};
    }
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    const auto bigEndian = [bytes](int at) {
        return (quint32(bytes[at]) << 24) | (quint32(bytes[at + 1]) << 16) |
               (quint32(bytes[at + 2]) << 8) | quint32(bytes[at + 3]);
    };
    const quint32 width = bigEndian(16);
    const quint32 height = bigEndian(20);
    // PNG allows sides up to 2^31 - 1; larger than this the image readers refuse it anyway,
    // and its pixels' size must stay countable.
    constexpr quint32 kLargestSide = 1000000;
    if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) {
        return {};
    }
    return QSize(int(width), int(height));
}

}  // namespace

std::shared_ptr<LazyImage> LazyImage::withData(const QByteArray &data) {
    if (const QSize size = pngSize(data); size.isValid()) {
        auto lazy = std::shared_ptr<LazyImage>(new LazyImage());
        lazy->size_ = size;
        lazy->data_ = data;
        lazy->format_ = "PNG";
        return lazy;
    }
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!reader.canRead() || !size.isValid() || size.isEmpty()) {
        return nullptr;
    }
    auto lazy = std::shared_ptr<LazyImage>(new LazyImage());
    lazy->size_ = size;
    lazy->data_ = data;
    return lazy;
}

QImage LazyImage::image() const {
    std::call_once(decodeOnce_, [this] {
        image_ = QImage::fromData(data_, format_);
        data_.clear();
    });
    return image_;
}
