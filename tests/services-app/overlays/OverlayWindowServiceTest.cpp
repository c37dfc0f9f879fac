// The overlay window's view of the display's compositor: the owner of the screen's compositing
// manager selection, which a stand-in client takes here (the virtual display runs none).

#include <QString>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/qt/OverlayWindow.h"
#include "platform/qt/XcbConnection.h"

namespace {

xcb_atom_t internAtom(xcb_connection_t *connection, const std::string &name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()),
            nullptr),
        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The selection's owner as the server has it now (a round trip).
xcb_window_t selectionOwner(xcb_connection_t *connection, xcb_atom_t selection) {
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection),
                                      nullptr),
        &std::free);
    return reply ? reply->owner : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
}

TEST(OverlayWindowOnDisplay, ACompositorMakesTheOverlayTranslucentInsteadOfShaped) {
    ASSERT_FALSE(OverlayWindow::compositorRunning()) << "the virtual display has a compositor";
    int screenNumber = 0;
    QString error;
    XcbConnection compositor = XcbConnection::open(QString(), &screenNumber, &error);
    ASSERT_TRUE(compositor) << error.toStdString();
    xcb_connection_t *connection = compositor.get();
    const xcb_screen_t *screen = XcbConnection::screenOf(connection, screenNumber);
    ASSERT_NE(screen, nullptr);
    const xcb_atom_t selection =
        internAtom(connection, "_NET_WM_CM_S" + std::to_string(screenNumber));
    ASSERT_NE(selection, static_cast<xcb_atom_t>(XCB_ATOM_NONE));
    const xcb_window_t owner = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(connection, owner, selection, XCB_CURRENT_TIME);
    ASSERT_EQ(selectionOwner(connection, selection), owner);

    EXPECT_TRUE(OverlayWindow::compositorRunning());
    OverlayWindow window(QRect(0, 0, 120, 80));
    window.setPassesInputThrough(true);
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(window.isTranslucent());
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_FALSE(window.isShapedToContent());
    EXPECT_EQ(window.visibleArea(), QRegion(0, 0, 120, 80));

    // The compositor leaves: the next overlay is shaped again.
    xcb_destroy_window(connection, owner);
    ASSERT_EQ(selectionOwner(connection, selection), static_cast<xcb_window_t>(XCB_WINDOW_NONE));
    EXPECT_FALSE(OverlayWindow::compositorRunning());
    OverlayWindow next(QRect(0, 0, 120, 80));
    next.setPassesInputThrough(true);
    EXPECT_TRUE(next.isShapedToContent());
}

}  // namespace
