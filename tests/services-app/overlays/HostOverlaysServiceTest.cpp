// The host's overlays over several recordings on the virtual display.

#include <gtest/gtest.h>

#include "app/host/HostOverlays.h"
#include "app/overlays/OverlayApplicationTouchpose.h"
#include "app/overlays/TPTouchpose.h"
#include "platform/qt/overlay/OverlayApplication.h"
#include "platform/qt/overlay/OverlayWindow.h"
#include "tests/services-app/overlays/StandInCompositor.h"

namespace {

TEST(HostOverlaysOnDisplay, TheMarkersWindowFollowsACompositorThatStartsBetweenRecordings) {
    ASSERT_FALSE(OverlayWindow::compositorRunning()) << "the virtual display has a compositor";
    HostOverlays overlays;
    overlays.show(0, 1);
    const OverlayWindow *first = OverlayApplication::shared().keyWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isShapedToContent());
    const auto touchpose = ::touchpose(OverlayApplication::shared());
    ASSERT_TRUE(touchpose);
    EXPECT_TRUE(touchpose->showTouches());
    EXPECT_TRUE(TPTouchpose::globalShowTouches());
    overlays.hide();
    EXPECT_FALSE(touchpose->showTouches());

    // A window made without a compositor would show black where it should be see-through.
    StandInCompositor compositor;
    ASSERT_TRUE(compositor.start());
    // The touchpose fetched after the first show is checked again here, so a second show turns
    // touches back on in that same object.
    overlays.show(0, 1);
    const OverlayWindow *second = OverlayApplication::shared().keyWindow();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isTranslucent());
    EXPECT_TRUE(touchpose->showTouches());
    overlays.hide();
    // Stopping the compositor leaves the display without one, which the other overlay tests assert
    // before they start.
    ASSERT_TRUE(compositor.stop());
}

}  // namespace
