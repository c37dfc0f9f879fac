// The screen grabber on a real display: Xvfb (scripts/virtual-display), whose framebuffer
// file PIVORA_FRAMEBUFFER names. An X client of the test's own draws on it; both ways of
// grabbing must show what it drew.

#include <dirent.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "ServiceEnv.h"
#include "platform/video/Framebuffer.h"
#include "platform/video/RenderServer.h"
#include "platform/video/Surface.h"
#include "recorder/TDScreen.h"
#include "recorder/TDVideoCapture.h"
#include "tests/services/RecordingFixtures.h"
#include "tests/support/TestSupport.h"

namespace {

using recording_fixtures::Painter;
using testing_support::openDescriptors;
using testing_support::waitFor;

constexpr uint32_t kRgbMask = 0x00ffffff;  // X leaves the fourth byte undefined

// Builds 0xRRGGBB from the first three bytes of the 4-byte pixel at (x, y), with byte 0 lowest, so
// a BGRA pixel with bytes cc 66 33 gives 0x3366cc. Rows are bytesPerRow apart, so padded rows are
// handled. There is no bounds check, so callers must keep x in [0, width) and y in [0, height).
uint32_t pixelAt(const uint8_t *base, size_t bytesPerRow, int x, int y) {
    const uint8_t *p = base + static_cast<size_t>(y) * bytesPerRow + static_cast<size_t>(x) * 4;
    return (uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16)) & kRgbMask;
}

// Takes the base address and row stride from the buffer itself, so a frame's padding never has to
// be known by the test.
uint32_t pixelAt(const PixelBuffer &buffer, int x, int y) {
    return pixelAt(buffer.baseAddress(), buffer.bytesPerRow(), x, y);
}

enum class Way { Framebuffer, RenderServer };

std::string name(Way way) {
    return way == Way::Framebuffer ? "framebuffer" : "render server";
}

// The grab path is a static TDScreen setting shared across tests, so SetUp saves it and TearDown
// puts it back. SetUp also requires DISPLAY and PIVORA_FRAMEBUFFER, the framebuffer file to open,
// and the Painter to reach the X server.
class ScreenServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = serviceEnv("DISPLAY");
        framebuffer_ = serviceEnv("PIVORA_FRAMEBUFFER");
        ASSERT_FALSE(display_.empty() || framebuffer_.empty())
            << "start the display with scripts/virtual-display and export its display.env";
        std::string why;
        ASSERT_TRUE(Framebuffer::open(framebuffer_, &why))
            << "PIVORA_FRAMEBUFFER=" << framebuffer_ << ": " << why;
        painter_ = std::make_unique<Painter>();
        ASSERT_TRUE(painter_->connected()) << "no X server answers on DISPLAY=" << display_;
        tweak_ = TDScreen::useJailbreakTweak();
    }
    void TearDown() override { TDScreen::setUseJailbreakTweak(tweak_); }

    // Framebuffer maps to the tweak being off and RenderServer to it being on; the tests call this
    // again before every grab so the setting matches the path being checked.
    static void use(Way way) { TDScreen::setUseJailbreakTweak(way == Way::RenderServer); }

    std::string display_;
    std::string framebuffer_;
    std::unique_ptr<Painter> painter_;
    bool tweak_ = false;
};

// For each way, the screen size and the frame size must both equal the painted display's size.
// Five probes are checked: the four corners and the centre.
TEST_F(ScreenServiceTest, BothWaysShowTheColourDrawnAtTheScreensSize) {
    for (Way way : {Way::Framebuffer, Way::RenderServer}) {
        SCOPED_TRACE(name(way));
        use(way);
        const ScreenSize size = TDScreen::getFramebufferSize();
        EXPECT_EQ(size.width, painter_->width());
        EXPECT_EQ(size.height, painter_->height());
        auto screen = TDScreen::screenWithOrientaion(0);
        ASSERT_TRUE(screen);
        // Two different fills make a grab that returned the previous picture fail on the second
        // colour.
        for (uint32_t colour : {0x3366ccu, 0xe0a010u}) {
            painter_->fill(colour);
            PixelBufferRef frame = screen->createCurrent();
            ASSERT_TRUE(frame);
            ASSERT_EQ(frame->width(), painter_->width());
            ASSERT_EQ(frame->height(), painter_->height());
            const int w = frame->width();
            const int h = frame->height();
            for (auto [x, y] :
                 {std::pair{0, 0}, {w - 1, 0}, {w / 2, h / 2}, {0, h - 1}, {w - 1, h - 1}}) {
                EXPECT_EQ(pixelAt(*frame, x, y), colour) << "pixel " << x << "," << y;
            }
        }
    }
}

// One screen per way is made up front and reused for six drawings, so each grab must show the
// current drawing. With a 1024x768 display the square goes from (0, 728) at step 0 to (984, 0) at
// step 5.
TEST_F(ScreenServiceTest, BothWaysFollowAMovingPattern) {
    constexpr uint32_t kBackground = 0x102030;
    constexpr uint32_t kSquare = 0xf0f0f0;
    constexpr int kSide = 40;
    std::shared_ptr<TDScreen> screens[2];
    use(Way::Framebuffer);
    screens[0] = TDScreen::screenWithOrientaion(0);
    use(Way::RenderServer);
    screens[1] = TDScreen::screenWithOrientaion(0);
    ASSERT_TRUE(screens[0] && screens[1]);

    for (int step = 0; step < 6; ++step) {
        const int x = (painter_->width() - kSide) * step / 5;
        const int y = (painter_->height() - kSide) * (5 - step) / 5;
        painter_->fill(kBackground);
        painter_->rectangle(x, y, kSide, kSide, kSquare);
        for (Way way : {Way::Framebuffer, Way::RenderServer}) {
            SCOPED_TRACE(name(way) + ", step " + std::to_string(step));
            use(way);
            // The bool indexes the array: Framebuffer gives screens[0] and RenderServer gives
            // screens[1].
            PixelBufferRef frame = screens[way == Way::RenderServer]->createCurrent();
            ASSERT_TRUE(frame);
            EXPECT_EQ(pixelAt(*frame, x, y), kSquare);
            EXPECT_EQ(pixelAt(*frame, x + kSide - 1, y + kSide - 1), kSquare);
            EXPECT_EQ(pixelAt(*frame, x + kSide / 2, y + kSide / 2), kSquare);
            // The probes just left of and just below the square are skipped when the square
            // touches the left edge or the bottom edge.
            if (x > 0) {
                EXPECT_EQ(pixelAt(*frame, x - 1, y), kBackground);
            }
            if (y + kSide < frame->height()) {
                EXPECT_EQ(pixelAt(*frame, x, y + kSide), kBackground);
            }
        }
    }
}

// An 8x4 block is painted in the display's top-left corner. For orientation codes 1 to 4, each
// frame must have the screen's reported size. Each probe, mapped through the screen's affine
// transform, must land on its expected colour.
TEST_F(ScreenServiceTest, TurnedGrabsPutTheDisplaysCornerWhereTheTransformSays) {
    constexpr uint32_t kBackground = 0x000080;
    constexpr uint32_t kCorner = 0x00ff00;
    painter_->fill(kBackground);
    painter_->rectangle(0, 0, 8, 4, kCorner);
    const int w = painter_->width();
    const int h = painter_->height();
    for (Way way : {Way::Framebuffer, Way::RenderServer}) {
        use(way);
        for (int code = 1; code <= 4; ++code) {
            SCOPED_TRACE(name(way) + ", code " + std::to_string(code));
            auto screen = TDScreen::screenWithOrientaion(code);
            ASSERT_TRUE(screen);
            PixelBufferRef frame = screen->createCurrent();
            ASSERT_TRUE(frame);
            ASSERT_EQ(frame->width(), static_cast<int>(screen->size().width));
            ASSERT_EQ(frame->height(), static_cast<int>(screen->size().height));
            // Where each probe's pixel centre goes, with y going up.
            const AffineTransform &t = screen->transform();
            // The probes are the block's first and last pixels, the pixel just right of the block,
            // and the display's far corner.
            for (auto [x, y, colour] : {std::tuple{0, 0, kCorner},
                                        {7, 3, kCorner},
                                        {8, 0, kBackground},
                                        {w - 1, h - 1, kBackground}}) {
                // The probe is taken at its pixel centre, with y flipped to point up. For an
                // identity transform with h = 768, probe (7, 3) gives cx = 7.5 and cy = 764.5, so
                // column = 7 and row = 767 - 764 = 3.
                const double cx = x + 0.5;
                const double cy = h - y - 0.5;
                const int column = static_cast<int>(std::floor(t.a * cx + t.c * cy + t.tx));
                const int row =
                    frame->height() - 1 - static_cast<int>(std::floor(t.b * cx + t.d * cy + t.ty));
                EXPECT_EQ(pixelAt(*frame, column, row), colour) << "pixel " << x << "," << y;
            }
        }
    }
}

// The render server fills a shared surface and a surface wrapping ordinary memory, and both must
// show the display's colour at their first and last pixels. A surface one row taller is then
// refused with -EIO, and the same connection must still render.
TEST_F(ScreenServiceTest, TheRenderServerFillsSharedAndPlainSurfacesAlike) {
    constexpr uint32_t kColour = 0x7a4b1c;
    painter_->fill(kColour);
    auto server = RenderServer::connect();
    ASSERT_TRUE(server);
    const int w = painter_->width();
    const int h = painter_->height();
    // Each row gets 64 spare bytes (4160 bytes for w = 1024), so a server that ignored bytesPerRow
    // and used w * 4 would misplace the last pixel.
    const size_t paddedRow = static_cast<size_t>(w) * 4 + 64;
    std::vector<uint8_t> plainMemory(paddedRow * static_cast<size_t>(h), 0);
    SurfaceProperties plainProperties{.bytesPerElement = 4,
                                      .bytesPerRow = paddedRow,
                                      .width = w,
                                      .height = h,
                                      .pixelFormat = kPixelFormat32BGRA,
                                      .allocSize = plainMemory.size()};
    // plainMemory owns the pixels and is declared before plain, so it is destroyed after the
    // surface that points into it.
    SurfaceRef plain = Surface::wrap(plainProperties, plainMemory.data(), nullptr);
    SurfaceProperties sharedProperties = plainProperties;
    sharedProperties.bytesPerRow = static_cast<size_t>(w) * 4;
    sharedProperties.allocSize = sharedProperties.bytesPerRow * static_cast<size_t>(h);
    SurfaceRef shared = Surface::create(sharedProperties);
    ASSERT_TRUE(plain && shared);

    for (const SurfaceRef &surface : {shared, plain}) {
        SCOPED_TRACE(surface == shared ? "shared memory" : "plain memory");
        ASSERT_EQ(server->renderDisplay(*surface), 0);
        EXPECT_EQ(pixelAt(surface->baseAddress(), surface->bytesPerRow(), 0, 0), kColour);
        EXPECT_EQ(pixelAt(surface->baseAddress(), surface->bytesPerRow(), w - 1, h - 1), kColour);
    }
    // Larger than the display: the server refuses, and the connection stays good.
    sharedProperties.height = h + 1;
    sharedProperties.allocSize = sharedProperties.bytesPerRow * static_cast<size_t>(h + 1);
    SurfaceRef tooLarge = Surface::create(sharedProperties);
    EXPECT_EQ(server->renderDisplay(*tooLarge), -EIO);
    EXPECT_TRUE(server->connected());
    EXPECT_EQ(server->renderDisplay(*shared), 0);
}

// Records each delivered frame's timestamp and size. The mutex guards both vectors, which the test
// reads while capture is still delivering.
struct FrameSink {
    std::mutex mutex;
    std::vector<int64_t> pts;
    std::vector<std::pair<int, int>> sizes;

    static void callback(void *, PixelBufferRef picture, int64_t ptsUs, void *opaque) {
        auto *sink = static_cast<FrameSink *>(opaque);
        std::lock_guard lock(sink->mutex);
        sink->pts.push_back(ptsUs);
        sink->sizes.emplace_back(picture->width(), picture->height());
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return pts.size();
    }
};

// For each way, the descriptor count after 10 frames must be the same after 30 frames, with no
// per-frame growth. It may be at most one above the count before start, and must be back to that
// count after free. Every frame must have the display's size and a timestamp above the one before
// it.
TEST_F(ScreenServiceTest, ARecordingHoldsOneConnectionAndLeavesNoneBehind) {
    painter_->fill(0x445566);
    // The process keeps one render surface once the render server has been used.
    use(Way::RenderServer);
    // Without this grab the render surface the process keeps would appear during the first
    // render-server pass and break the equality after free.
    ASSERT_TRUE(TDScreen::screenWithOrientaion(0)->createCurrent());

    for (Way way : {Way::Framebuffer, Way::RenderServer}) {
        SCOPED_TRACE(name(way));
        use(way);
        const int before = openDescriptors();
        const TDVideoCapture &table = TDVideoCaptureTable;
        FrameSink sink;
        void *ctx = table.alloc();
        ASSERT_EQ(table.init(ctx, 0, 60.0), 0);
        ASSERT_EQ(table.set_frame_callback(ctx, &FrameSink::callback, &sink), 0);
        ASSERT_EQ(table.prepare(ctx), 0);
        ASSERT_EQ(table.start(ctx), 0);
        ASSERT_TRUE(waitFor([&] { return sink.count() >= 10; }));
        const int during = openDescriptors();
        ASSERT_TRUE(waitFor([&] { return sink.count() >= 30; }));
        EXPECT_EQ(openDescriptors(), during) << "descriptors grew over the recording";
        EXPECT_LE(during, before + 1);  // at most the X connection
        EXPECT_EQ(table.stop(ctx), 0);
        table.free(&ctx);
        EXPECT_EQ(openDescriptors(), before);

        // The capture is stopped and freed by now; the lock still guards against any late
        // callback.
        std::lock_guard lock(sink.mutex);
        for (size_t i = 0; i < sink.pts.size(); ++i) {
            EXPECT_EQ(sink.sizes[i], std::pair(painter_->width(), painter_->height()));
            if (i > 0) {
                EXPECT_GT(sink.pts[i], sink.pts[i - 1]);
            }
        }
    }
}

}  // namespace
