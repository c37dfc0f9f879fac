/*
 * Holds a picture whose size is known at once and whose pixels are decoded at most once: withData
 * reads only the header for the size and keeps the bytes, image() decodes them under a once flag
 * and then drops them, and withImage marks that flag done at the start.
 */
#include "platform/qt/LazyImage.h"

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

std::shared_ptr<LazyImage> LazyImage::withData(const QByteArray &data) {
    // QBuffer needs a writable array, so the const input is copied.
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
        image_ = QImage::fromData(data_);
        data_.clear();
    });
    return image_;
}
