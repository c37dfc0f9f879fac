#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A picture of 32-bit BGRA pixels, shared by reference between the capture, the queues and
// the encoder. Whoever holds a PixelBufferRef holds one reference.
class PixelBuffer {
public:
    // A zeroed buffer, or nullptr for a size that is not positive.
    static std::shared_ptr<PixelBuffer> create(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    size_t bytesPerRow() const { return bytesPerRow_; }
    uint8_t *baseAddress() { return pixels_.data(); }
    const uint8_t *baseAddress() const { return pixels_.data(); }

    PixelBuffer(int width, int height)
        : width_(width),
          height_(height),
          bytesPerRow_(static_cast<size_t>(width) * 4),
          pixels_(bytesPerRow_ * static_cast<size_t>(height)) {}

private:
    int width_;
    int height_;
    size_t bytesPerRow_;
    std::vector<uint8_t> pixels_;
};

using PixelBufferRef = std::shared_ptr<PixelBuffer>;

inline std::shared_ptr<PixelBuffer> PixelBuffer::create(int width, int height) {
    if (width <= 0 || height <= 0) {
        return nullptr;
    }
    return std::make_shared<PixelBuffer>(width, height);
}
