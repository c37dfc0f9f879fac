#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// A decoded picture: rows of opaque 32-bit pixels, bytes B, G, R, A in memory.
struct CGImage {
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    std::vector<uint8_t> pixels;
};

using CGImageRef = std::shared_ptr<const CGImage>;
