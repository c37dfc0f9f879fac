// The overlay window's view of the display's compositor: the owner of the screen's compositing
// manager selection, which a stand-in client takes here (the virtual display runs none).

#include <gtest/gtest.h>

#include "platform/qt/overlay/OverlayWindow.h"
#include "tests/services-app/overlays/StandInCompositor.h"

namespace {

TEST(OverlayWindowOnDisplay, ACompositorMakesTheOverlayTranslucentInsteadOfShaped) {
    ASSERT_FALSE(OverlayWindow::compositorRunning()) << "the virtual display has a compositor";
    StandInCompositor compositor;
    ASSERT_TRUE(compositor.start());

    EXPECT_TRUE(OverlayWindow::compositorRunning());
    OverlayWindow window(QRect(0, 0, 120, 80));
    window.setPassesInputThrough(true);
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(window.isTranslucent());
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_FALSE(window.isShapedToContent());
    EXPECT_EQ(window.visibleArea(), QRegion(0, 0, 120, 80));

    // The compositor leaves: the next overlay is shaped again.
    ASSERT_TRUE(compositor.stop());
    EXPECT_FALSE(OverlayWindow::compositorRunning());
    OverlayWindow next(QRect(0, 0, 120, 80));
    next.setPassesInputThrough(true);
    EXPECT_TRUE(next.isShapedToContent());
}

}  // namespace
