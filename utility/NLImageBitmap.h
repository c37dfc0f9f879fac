#pragma once

#include <QImage>

#include <cstdint>
#include <memory>

#include "platform/qt/image/BitmapContext.h"

// Conversions between raw pixel buffers and images; no state, any thread.
//
// Buffers, rows from top to bottom, 8 bits per component:
//   RGBA8  red, green, blue, alpha (premultiplied); rows exactly width x 4 bytes.
//   RGB8   red, green, blue, no alpha; rows of the given line size (width x 3 or more).
// Sizes and byte counts are checked: a zero, negative or overflowing size, or a line size
// shorter than a row of pixels, gives nothing rather than a wrong allocation.
class NLImageBitmap {
public:
    NLImageBitmap() = delete;

    // A new RGBA8 buffer of the image's pixels (its pixel width and height), which the caller
    // releases with free(); null for a null image or when the memory cannot be had.
    static uint8_t *convertUIImageToBitmapRGBA8(const QImage &image);
    // An RGBA8 context of the image's pixel size over new cleared memory of its own (freed with
    // the context); null for a null image or when the memory cannot be had.
    static std::shared_ptr<BitmapContext> newBitmapRGBA8ContextFromImage(const QImage &image);

    // An image of the RGBA8 buffer at the main screen's scale; null for a bad size. The buffer
    // stays the caller's and may be freed as soon as this returns.
    static QImage convertBitmapRGBA8ToUIImage(const uint8_t *buffer, int width, int height);
    // The line-size form with a line size of width x 3.
    static QImage convertBitmapRGB8ToUIImage(const uint8_t *buffer, int width, int height);
    // An image of scale 1 holding a copy of the RGB8 buffer's pixels (the bytes past width x 3
    // in each row are skipped); null for a bad size. The buffer may be freed right after.
    static QImage convertBitmapRGB8ToUIImage(const uint8_t *buffer, int linesize, int width,
                                             int height);
};
