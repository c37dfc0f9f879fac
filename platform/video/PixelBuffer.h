#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The pixel format of every buffer here: bytes B, G, R, A in memory ('BGRA').
constexpr uint32_t kPixelFormat32BGRA = 0x42475241;

// What buffers are made with: the format and, for a pool, the size of its buffers.
struct PixelBufferAttributes {
    uint32_t pixelFormat = kPixelFormat32BGRA;
    int width = 0;
    int height = 0;
};

// A picture of 32-bit BGRA pixels, shared by reference between the capture, the queues and
// the encoder. Whoever holds a PixelBufferRef holds one reference.
class PixelBuffer {
public:
    // A zeroed buffer, or nullptr for a size that is not positive.
    static std::shared_ptr<PixelBuffer> create(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    size_t bytesPerRow() const { return bytesPerRow_; }
    uint8_t *baseAddress() { return external_ ? external_ : pixels_.data(); }
    const uint8_t *baseAddress() const { return external_ ? external_ : pixels_.data(); }

    // Wraps pixels that live elsewhere (a surface, a mapped framebuffer) without copying them;
    // the owner is kept alive as long as the buffer. nullptr for a size that is not positive,
    // rows shorter than 4 x width, or no memory.
    static std::shared_ptr<PixelBuffer> createWithBytes(int width, int height, size_t bytesPerRow,
                                                        uint8_t *baseAddress,
                                                        std::shared_ptr<void> owner);

    PixelBuffer(int width, int height)
        : width_(width),
          height_(height),
          bytesPerRow_(static_cast<size_t>(width) * 4),
          pixels_(bytesPerRow_ * static_cast<size_t>(height)) {}

    PixelBuffer(int width, int height, size_t bytesPerRow, uint8_t *baseAddress,
                std::shared_ptr<void> owner)
        : width_(width),
          height_(height),
          bytesPerRow_(bytesPerRow),
          external_(baseAddress),
          owner_(std::move(owner)) {}

private:
    int width_;
    int height_;
    size_t bytesPerRow_;
    std::vector<uint8_t> pixels_;
    uint8_t *external_ = nullptr;  // set for wrapped memory, which owner_ keeps alive
    std::shared_ptr<void> owner_;
};

using PixelBufferRef = std::shared_ptr<PixelBuffer>;

inline std::shared_ptr<PixelBuffer> PixelBuffer::create(int width, int height) {
    if (width <= 0 || height <= 0) {
        return nullptr;
    }
    return std::make_shared<PixelBuffer>(width, height);
}

inline std::shared_ptr<PixelBuffer> PixelBuffer::createWithBytes(int width, int height,
                                                                 size_t bytesPerRow,
                                                                 uint8_t *baseAddress,
                                                                 std::shared_ptr<void> owner) {
    if (width <= 0 || height <= 0 || !baseAddress || bytesPerRow < static_cast<size_t>(width) * 4) {
        return nullptr;
    }
    return std::make_shared<PixelBuffer>(width, height, bytesPerRow, baseAddress, std::move(owner));
}
