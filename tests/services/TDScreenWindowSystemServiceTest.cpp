// The screen grabber's window-system grab on the services' Xvfb: a copy of the whole screen
// as it was when asked, on a connection that is gone again afterwards.

#include <dirent.h>
#include <gtest/gtest.h>

#include <memory>
#include <tuple>

#include "ServiceEnv.h"
#include "recorder/TDScreen.h"
#include "tests/services/RecordingFixtures.h"
#include "tests/support/TestSupport.h"

namespace {

using testing_support::openDescriptors;

using recording_fixtures::Painter;

// Assembles bytes 0 to 2 of the pixel at (x, y) into 0xRRGGBB and leaves the fourth byte out.
// Coordinates are not checked.
uint32_t rgbAt(const PixelBuffer &buffer, int x, int y) {
    const uint8_t *p = buffer.baseAddress() + static_cast<size_t>(y) * buffer.bytesPerRow() +
                       static_cast<size_t>(x) * 4;
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
}

// A 40x20 square is drawn at a third of the width and a quarter of the height. One grab must leave
// the descriptor count unchanged and match the display's size. Probes on the square's corners read
// the square; the pixels just left of, right of and below it read the background.
TEST(WindowSystemGrabServiceTest, CopiesTheWholeScreenAsItWasWhenAsked) {
    ASSERT_FALSE(serviceEnv("DISPLAY").empty());
    Painter painter;
    ASSERT_TRUE(painter.connected()) << "no X server answers on DISPLAY";
    constexpr uint32_t kBackground = 0x204060;
    constexpr uint32_t kSquare = 0xf0c020;
    constexpr uint32_t kLater = 0x0a0b0c;
    const int w = painter.width();
    const int h = painter.height();
    const int x = w / 3;
    const int y = h / 4;
    painter.fill(kBackground);
    painter.rectangle(x, y, 40, 20, kSquare);

    // The screen is built directly with PrivateTag instead of through screenWithOrientaion.
    auto screen = std::make_shared<TDScreen>(TDScreen::PrivateTag{});
    const int before = openDescriptors();
    PixelBufferRef frame = screen->createCurrent1();
    ASSERT_TRUE(frame);
    EXPECT_EQ(openDescriptors(), before) << "the grab left a connection open";
    ASSERT_EQ(frame->width(), w);
    ASSERT_EQ(frame->height(), h);
    for (auto [px, py, colour] : {std::tuple{0, 0, kBackground},
                                  {w - 1, h - 1, kBackground},
                                  {x - 1, y, kBackground},
                                  {x, y, kSquare},
                                  {x + 39, y + 19, kSquare},
                                  {x + 40, y + 19, kBackground},
                                  {x + 39, y + 20, kBackground}}) {
        EXPECT_EQ(rgbAt(*frame, px, py), colour) << "pixel " << px << "," << py;
    }

    // A copy: drawing afterwards changes the next grab, not this one.
    painter.fill(kLater);
    // Refilling the display must leave the frame already taken unchanged, while the next grab
    // shows the new colour.
    EXPECT_EQ(rgbAt(*frame, x, y), kSquare);
    PixelBufferRef next = screen->createCurrent1();
    ASSERT_TRUE(next);
    EXPECT_EQ(rgbAt(*next, x, y), kLater);
    EXPECT_EQ(rgbAt(*next, w - 1, h - 1), kLater);
}

}  // namespace
