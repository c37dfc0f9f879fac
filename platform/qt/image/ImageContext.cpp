#include "platform/qt/image/ImageContext.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// The image lives on the heap: the painter keeps its address while the stack grows.
struct Entry {
    std::unique_ptr<QImage> image;
    std::unique_ptr<QPainter> painter;  // destroyed first
};

std::vector<Entry> &stack() {
    thread_local std::vector<Entry> contexts;
    return contexts;
}

// Pixels for a length in points: rounded up, so no drawn point is cut; 0 when out of range.
int pixels(double points, double scale) {
    const double length = std::ceil(points * scale - 1e-9);
    if (!std::isfinite(length) || length < 1 ||
        length > static_cast<double>(std::numeric_limits<int>::max())) {
        return 0;
    }
    return static_cast<int>(length);
}

}  // namespace

namespace ImageContext {

void begin(const QSizeF &size, bool opaque, double scale) {
    Entry entry;
    const int width = std::isfinite(scale) && scale > 0 ? pixels(size.width(), scale) : 0;
    const int height = std::isfinite(scale) && scale > 0 ? pixels(size.height(), scale) : 0;
    if (width > 0 && height > 0 && size.width() > 0 && size.height() > 0) {
        auto image = std::make_unique<QImage>(
            width, height, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
        if (!image->isNull()) {
            entry.image = std::move(image);
        }
    }
    if (entry.image) {
        entry.image->fill(opaque ? Qt::black : Qt::transparent);
        entry.image->setDevicePixelRatio(scale);
        entry.painter = std::make_unique<QPainter>(entry.image.get());
        entry.painter->setRenderHint(QPainter::SmoothPixmapTransform);
    }
    stack().push_back(std::move(entry));
}

QPainter *current() {
    return stack().empty() ? nullptr : stack().back().painter.get();
}

QImage currentImage() {
    if (stack().empty() || !stack().back().image) {
        return QImage();
    }
    // A deep copy: later drawing into the context must not reach an image already taken.
    const QImage &image = *stack().back().image;
    QImage copy = image.copy();
    copy.setDevicePixelRatio(image.devicePixelRatio());
    return copy;
}

void end() {
    if (stack().empty()) {
        return;
    }
    Entry &entry = stack().back();
    if (entry.painter) {
        entry.painter->end();
    }
    stack().pop_back();
}

}  // namespace ImageContext
