/*
 * Tests NLImageBitmap's conversions between raw RGB8 and RGBA8 byte buffers and QImage, and its
 * bitmap contexts. Buffers are malloc'd copies that are freed or overwritten right after the call,
 * so the resulting image must hold pixels of its own. ScopedScreenScale sets the screen scale:
 * RGBA8 images take that scale while RGB8 images stay at 1. Bitmaps returned to the caller are
 * malloc'd premultiplied RGBA that the test releases with std::free. Zero, negative, overflowing
 * or null inputs must give a null image, a null buffer or no context.
 */
#include <QImage>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/utility/ScreenScale.h"
#include "utility/NLImageBitmap.h"

namespace {

// A malloc'd copy, so the test can free it right after the call as the frame reader does.
uint8_t *mallocCopy(const std::vector<uint8_t> &bytes) {
    auto *copy = static_cast<uint8_t *>(std::malloc(bytes.size()));
    std::memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

TEST(NLImageBitmapRGB8, MakesAnImageThatOutlivesTheBuffer) {
    uint8_t *buffer = mallocCopy({255, 0, 0, 0, 0, 255});
    ScopedScreenScale screen(2.0);
    // In the three-argument form the rows are packed at width x 3 bytes, here 6 bytes for 2 x 1.
    const QImage image = NLImageBitmap::convertBitmapRGB8ToUIImage(buffer, 2, 1);
    // The buffer is overwritten and freed before the image is read, so the pixels only check out
    // if the image copied them.
    std::memset(buffer, 0x55, 6);
    std::free(buffer);

    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(2, 1));
    // The screen scale is 2, yet the RGB8 image keeps a ratio of 1.
    EXPECT_EQ(image.devicePixelRatio(), 1.0) << "scale 1 whatever the screen's";
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(1, 0), qRgb(0, 0, 255));
}

TEST(NLImageBitmapRGB8, SkipsTheBytesPastEachRow) {
    // Two rows of two pixels, each row padded to 8 bytes with bytes that must not show.
    const std::vector<uint8_t> bytes = {255, 0, 0,   0,   255, 0,   0x77, 0x77,  //
                                        0,   0, 255, 255, 255, 255, 0x77, 0x77};
    // The arguments are line size 8, width 2 and height 2. Each row has 6 pixel bytes, and if the
    // 0x77 padding were read, the second row would be shifted.
    const QImage image = NLImageBitmap::convertBitmapRGB8ToUIImage(bytes.data(), 8, 2, 2);
    ASSERT_EQ(image.size(), QSize(2, 2));
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(1, 0), qRgb(0, 255, 0));
    EXPECT_EQ(image.pixel(0, 1), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(1, 1), qRgb(255, 255, 255));
}

TEST(NLImageBitmapRGBA8, RoundTripsAtTheScreensScale) {
    std::vector<uint8_t> pixels(4 * 4 * 2);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Every fourth byte is an opaque alpha, so premultiplying leaves the colour bytes
        // unchanged and the round trip can be exact. The largest value, 31 x 7 = 217, fits in a
        // byte.
        pixels[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(i * 7);
    }
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        ScopedScreenScale screen(scale);
        uint8_t *buffer = mallocCopy(pixels);
        const QImage image = NLImageBitmap::convertBitmapRGBA8ToUIImage(buffer, 4, 2);
        std::free(buffer);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(4, 2));
        // The point size is the pixel size divided by the scale: at 2, the 4 x 2 pixels make 2 x 1
        // points.
        EXPECT_EQ(image.deviceIndependentSize(), QSizeF(4 / scale, 2 / scale));

        uint8_t *back = NLImageBitmap::convertUIImageToBitmapRGBA8(image);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(back, back + pixels.size()), pixels);
        // The returned bitmap is malloc'd and belongs to the caller.
        std::free(back);
    }
}

TEST(NLImageBitmapRGBA8, BitmapOfAnyImageIsPremultipliedRGBA) {
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(255, 0, 0, 128));
    image.setPixel(1, 0, qRgba(0, 0, 255, 255));
    image.setDevicePixelRatio(2.0);  // the bitmap has the pixel size, not the point size

    uint8_t *bytes = NLImageBitmap::convertUIImageToBitmapRGBA8(image);
    ASSERT_NE(bytes, nullptr);
    const std::vector<uint8_t> got(bytes, bytes + 8);
    std::free(bytes);
    // Red at alpha 128 premultiplies to 255 x 128 / 255, about 128, with one step of slack for
    // rounding.
    EXPECT_NEAR(got[0], 128, 1);
    EXPECT_EQ(got[1], 0);
    EXPECT_EQ(got[2], 0);
    EXPECT_EQ(got[3], 128);
    // The bytes come out in R, G, B, A order, even though the source format is ARGB32.
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 4, got.end()),
              (std::vector<uint8_t>{0, 0, 255, 255}));

    const auto context = NLImageBitmap::newBitmapRGBA8ContextFromImage(image);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->width(), 2);
    EXPECT_EQ(context->height(), 1);
    // The context takes the pixel size of 2 x 1, with 2 x 4 = 8 bytes per row.
    EXPECT_EQ(context->bytesPerRow(), 8u);
}

TEST(NLImageBitmap, RefusesSizesThatCannotDescribeTheBuffer) {
    const std::vector<uint8_t> bytes(64, 0xff);
    const uint8_t *data = bytes.data();
    const struct {
        const char *what;
        const uint8_t *buffer;
        int linesize, width, height;
    } rgb[] = {
        {"zero width", data, 6, 0, 1},
        {"zero height", data, 6, 2, 0},
        {"negative width", data, 6, -2, 1},
        {"negative height", data, 6, 2, -1},
        {"negative line size", data, -6, 2, 1},
        {"line shorter than a row", data, 5, 2, 1},
        {"row longer than any line size", data, INT_MAX, INT_MAX / 2, 1},
        {"no buffer", nullptr, 6, 2, 1},
    };
    for (const auto &row : rgb) {
        EXPECT_TRUE(NLImageBitmap::convertBitmapRGB8ToUIImage(row.buffer, row.linesize, row.width,
                                                              row.height)
                        .isNull())
            << row.what;
    }
    // The two-argument call packs rows at width x 3, and INT_MAX x 3 goes past the int range.
    EXPECT_TRUE(NLImageBitmap::convertBitmapRGB8ToUIImage(data, INT_MAX, 1).isNull())
        << "width x 3 past the int range";

    const struct {
        const char *what;
        int width, height;
    } rgba[] = {
        {"zero width", 0, 2},
        {"zero height", 4, 0},
        {"negative width", -4, 2},
        {"negative height", 4, -2},
        // width x 4 x height is 2^64 - 2^33 + 4: wraps a 32-bit count and exceeds an image's.
        {"byte count past an image's range", INT_MAX, INT_MAX},
    };
    for (const auto &row : rgba) {
        EXPECT_TRUE(
            NLImageBitmap::convertBitmapRGBA8ToUIImage(data, row.width, row.height).isNull())
            << row.what;
    }
    // A null QImage gives no bitmap and no context.
    EXPECT_EQ(NLImageBitmap::convertUIImageToBitmapRGBA8(QImage()), nullptr);
    EXPECT_FALSE(NLImageBitmap::newBitmapRGBA8ContextFromImage(QImage()));
}

}  // namespace
