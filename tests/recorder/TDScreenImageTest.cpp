// The screen grabber's image conversions on small crafted images, and its window-system grab
// where no X server answers. Every pixel is compared: the conversions move pixels about.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/video/Image.h"
#include "recorder/TDScreen.h"
#include "tests/support/TestSupport.h"

using testing_support::LogCapture;

namespace {

constexpr uint8_t kPadding = 0xee;

// Bytes B, G, R, A of image pixel (x, y): blue and red differ everywhere, so a swap of the
// two shows, and no two pixels of a small image are alike.
uint32_t imagePixel(int x, int y) {
    // Byte B is x & 0xff, G is y & 0xff, R is 0x80 with x's high bits in its upper nibble and y's
    // in its lower, and A is 0xc0. In the 1539 x 2050 image of the Faster2 test, pixel (1537,
    // 2049) gets R = 0x80 | 0x60 | 0x08 = 0xe8, which keeps it unlike pixel (1, 1), whose B and G
    // it shares.
    return static_cast<uint32_t>(x & 0xff) | (static_cast<uint32_t>(y & 0xff) << 8) |
           (static_cast<uint32_t>(0x80 | ((x >> 8) << 4) | (y >> 8)) << 16) | 0xc0000000u;
}

// An image of the pattern, rows bytesPerRow apart (0: packed) with padding bytes between.
Image makeImage(int width, int height, size_t bytesPerRow = 0) {
    // Packed rows are four bytes a pixel, so a 4-pixel row is 16 bytes; a larger stride leaves its
    // extra bytes at kPadding.
    const size_t rowBytes = bytesPerRow ? bytesPerRow : static_cast<size_t>(width) * 4;
    Image image{.width = width,
                .height = height,
                .bytesPerRow = rowBytes,
                .pixels = std::make_shared<std::vector<uint8_t>>(
                    rowBytes * static_cast<size_t>(height), kPadding)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t v = imagePixel(x, y);
            // The value is stored low byte first, so pixelAt's four-byte load gives v back on any
            // host.
            uint8_t *p = image.pixelAt(x, y);
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
            p[2] = static_cast<uint8_t>(v >> 16);
            p[3] = static_cast<uint8_t>(v >> 24);
        }
    }
    return image;
}

uint32_t pixelAt(const PixelBuffer &buffer, int x, int y) {
    const uint8_t *p = buffer.baseAddress() + static_cast<size_t>(y) * buffer.bytesPerRow() +
                       static_cast<size_t>(x) * 4;
    // Builds the value low byte first, so it compares directly with imagePixel's value whatever
    // the host's byte order.
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Compares every pixel with what is expected there; reports the first few differences.
void expectPixels(const PixelBuffer &buffer, const std::function<uint32_t(int, int)> &expected) {
    // Every difference is counted but only the first five are reported, so a wholly wrong buffer
    // gives five messages and one total.
    int wrong = 0;
    for (int y = 0; y < buffer.height(); ++y) {
        for (int x = 0; x < buffer.width(); ++x) {
            const uint32_t want = expected(x, y);
            const uint32_t got = pixelAt(buffer, x, y);
            if (got != want && ++wrong <= 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got
                              << " instead of " << want;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

std::shared_ptr<TDScreen> grabber() {
    // The grabber is made straight from its tag; these conversion tests never load a framebuffer
    // for it.
    return std::make_shared<TDScreen>(TDScreen::PrivateTag{});
}

using Conversion = PixelBufferRef (TDScreen::*)(const Image &);

struct Shape {
    const char *name;
    int width;
    int height;
    size_t bytesPerRow;  // 0: packed
};

// "padded rows" puts 4 pixels in 28-byte rows, leaving 12 padding bytes at each row's end; "one
// pixel" is the smallest image.
const Shape kShapes[] = {
    {"one pixel", 1, 1, 0},
    {"packed", 3, 2, 0},
    {"padded rows", 4, 3, 4 * 4 + 12},
    {"tall", 2, 5, 0},
};

TEST(ImageConversionTest, Faster1And4WrapTheImagesOwnPixelsAndKeepThemAlive) {
    for (Conversion convert :
         {&TDScreen::cgImage2cvPixelBufferFaster1, &TDScreen::cgImage2cvPixelBufferFaster4}) {
        for (const Shape &shape : kShapes) {
            SCOPED_TRACE(
                std::string(shape.name) +
                (convert == &TDScreen::cgImage2cvPixelBufferFaster1 ? ", Faster1" : ", Faster4"));
            // Held in an optional so that reset() can drop the test's share of the pixels while
            // the buffer is still being read.
            std::optional<Image> image = makeImage(shape.width, shape.height, shape.bytesPerRow);
            const uint8_t *pixels = image->pixels->data();
            const size_t bytesPerRow = image->bytesPerRow;
            // The grabber from grabber() is released at the end of this statement, so the checks
            // below also need the buffer to outlive it.
            PixelBufferRef buffer = (grabber().get()->*convert)(*image);
            ASSERT_TRUE(buffer);
            image.reset();  // the buffer alone keeps the pixels now
            EXPECT_EQ(buffer->width(), shape.width);
            EXPECT_EQ(buffer->height(), shape.height);
            EXPECT_EQ(buffer->bytesPerRow(), bytesPerRow);
            // An equal address means the buffer uses the image's own bytes with their stride,
            // padding included, rather than a copy.
            EXPECT_EQ(buffer->baseAddress(), pixels) << "copied";
            expectPixels(*buffer, imagePixel);
        }
    }
}

TEST(ImageConversionTest, Faster2DrawsIntoAFixedBufferFromTheBottomLeftCorner) {
    constexpr int kW = 1536;
    constexpr int kH = 2048;
    const Shape shapes[] = {
        {"small", 3, 2, 0},
        {"padded rows", 5, 4, 5 * 4 + 8},
        {"exactly the buffer", kW, kH, 0},
        {"larger than the buffer", kW + 3, kH + 2, 0},
    };
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.name);
        const Image image = makeImage(shape.width, shape.height, shape.bytesPerRow);
        PixelBufferRef buffer = grabber()->cgImage2cvPixelBufferFaster2(image);
        ASSERT_TRUE(buffer);
        ASSERT_EQ(buffer->width(), kW);
        ASSERT_EQ(buffer->height(), kH);
        // 6144 is 1536 pixels of 4 bytes, whatever size the image has.
        ASSERT_EQ(buffer->bytesPerRow(), 6144u);
        // The image's bottom row lies on the buffer's; its top rows and right columns beyond
        // the buffer are cut off; the rest of the buffer is clear.
        expectPixels(*buffer, [&](int x, int y) -> uint32_t {
            // Image rows are shifted down by kH - height. For the 3 x 2 image, buffer rows 2046
            // and 2047 hold image rows 0 and 1. For the 2050-high image, imageY = y + 2, so image
            // rows 0 and 1 fall off the top.
            const int imageY = y - (kH - shape.height);
            if (x >= shape.width || imageY < 0) {
                return 0;
            }
            return imagePixel(x, imageY);
        });
    }
}

TEST(ImageConversionTest, Faster3TurnsTheImageBy180DegreesIntoAPackedBuffer) {
    for (const Shape &shape : kShapes) {
        SCOPED_TRACE(shape.name);
        const Image image = makeImage(shape.width, shape.height, shape.bytesPerRow);
        // A copy of the source bytes, to show that the turn writes only into a new buffer.
        const std::vector<uint8_t> before = *image.pixels;
        PixelBufferRef buffer = grabber()->cgImage2cvPixelBufferFaster3(image);
        ASSERT_TRUE(buffer);
        ASSERT_EQ(buffer->width(), shape.width);
        ASSERT_EQ(buffer->height(), shape.height);
        // The result is packed even for the 28-byte padded rows: 16 bytes for 4 pixels.
        EXPECT_EQ(buffer->bytesPerRow(), static_cast<size_t>(shape.width) * 4);
        EXPECT_NE(buffer->baseAddress(), image.pixels->data());
        expectPixels(*buffer, [&](int x, int y) {
            // In the 3 x 2 image, buffer pixel (0, 0) holds image pixel (2, 1), and buffer pixel
            // (2, 1) holds image pixel (0, 0).
            return imagePixel(shape.width - 1 - x, shape.height - 1 - y);
        });
        EXPECT_EQ(*image.pixels, before) << "the image was changed";
    }
}

TEST(ImageConversionTest, ImagesThatDoNotHoldTogetherGiveNoBuffer) {
    struct Case {
        const char *name;
        std::function<void(Image &)> spoil;
    };
    // Each case breaks one rule of the 48-byte 4 x 3 image. Rows of 15 bytes cannot hold 4 pixels
    // of 4 bytes. A 47-byte vector is one byte short of three 16-byte rows. SIZE_MAX / 2 times 3
    // rows overflows size_t. 2^30 rows of 16 bytes go far beyond 48 bytes.
    const Case cases[] = {
        {"no pixels", [](Image &i) { i.pixels.reset(); }},
        {"zero width", [](Image &i) { i.width = 0; }},
        {"negative height", [](Image &i) { i.height = -2; }},
        {"rows shorter than the width", [](Image &i) { i.bytesPerRow = 4 * 4 - 1; }},
        {"pixels short of the last row", [](Image &i) { i.pixels->resize(i.pixels->size() - 1); }},
        {"rows longer than all the pixels", [](Image &i) { i.bytesPerRow = SIZE_MAX / 2; }},
        {"more rows than the pixels hold", [](Image &i) { i.height = 1 << 30; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image image = makeImage(4, 3);
        c.spoil(image);
        auto screen = grabber();
        // All four conversions must reject every one of these images, each returning an empty
        // reference.
        EXPECT_FALSE(screen->cgImage2cvPixelBufferFaster1(image));
        EXPECT_FALSE(screen->cgImage2cvPixelBufferFaster2(image));
        EXPECT_FALSE(screen->cgImage2cvPixelBufferFaster3(image));
        EXPECT_FALSE(screen->cgImage2cvPixelBufferFaster4(image));
    }
}

TEST(WindowSystemGrabTest, WithoutAnXServerGivesNothingAndLogsTheFailure) {
    // DISPLAY is saved so it can be put back afterwards; a variable that was unset is unset again
    // rather than set to an empty string.
    const char *old = std::getenv("DISPLAY");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ASSERT_EQ(::setenv("DISPLAY", ":65000", 1), 0);  // no server there
    LogCapture log;
    EXPECT_FALSE(grabber()->createCurrent1());
    // Exactly one failure line for the one failed grab.
    EXPECT_EQ(log.count("CVPixelBufferCreateWithIOSurface failed! ret = -22"), 1);
    if (saved) {
        ::setenv("DISPLAY", saved->c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
}

}  // namespace
