#pragma once

// A picture held in memory: rows of 32-bit pixels with bytes B, G, R, A (alpha premultiplied),
// bytesPerRow apart, the top row first. The pixels are shared so that pixel buffers made over
// them keep them alive. Not changed once handed out; any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct Image {
    int width = 0;
    int height = 0;
    size_t bytesPerRow = 0;
    std::shared_ptr<std::vector<uint8_t>> pixels;

    // Positive sides, rows of at least width pixels, and pixels for every row.
    bool holdsTogether() const {
        if (width <= 0 || height <= 0 || !pixels) {
            return false;
        }
        if (bytesPerRow / 4 < static_cast<size_t>(width)) {
            return false;
        }
        return bytesPerRow <= pixels->size() / static_cast<size_t>(height);
    }
    // The first byte of pixel (x, y); only for an image that holds together.
    uint8_t *pixelAt(int x, int y) const {
        return pixels->data() + static_cast<size_t>(y) * bytesPerRow + static_cast<size_t>(x) * 4;
    }
};
