/*
 * Sends synthetic pointer events to an X server through the XTest extension over an xcb
 * connection. open connects to the named display, or to DISPLAY's, checks for XTest and takes the
 * root window of the connection's default screen. The injector owns that connection and
 * disconnects it on destruction. Every move, press and release goes through fake, which sends the
 * event and then waits for a reply so the server has processed it.
 */
#include "tests/support/PointerInjector.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>

std::unique_ptr<PointerInjector> PointerInjector::open(std::string *error,
                                                       const std::string &display) {
    // An explicit name wins; an empty name falls back to the DISPLAY variable.
    const char *name = display.empty() ? std::getenv("DISPLAY") : display.c_str();
    if (name == nullptr || *name == '\0') {
        *error = "no X display: DISPLAY is not set";
        return nullptr;
    }
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(name, &screenNumber);
    // xcb_connect returns a connection object even on failure, and that object still needs
    // xcb_disconnect.
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        *error = std::string("can't connect to the X display ") + name;
        return nullptr;
    }
    const xcb_query_extension_reply_t *xtest = xcb_get_extension_data(connection, &xcb_test_id);
    if (xtest == nullptr || !xtest->present) {
        xcb_disconnect(connection);
        *error = std::string("the X display ") + name + " has no XTest extension";
        return nullptr;
    }
    xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps through the setup's screens to the one the display name chose, e.g. 1 for ":0.1".
    for (int i = 0; i < screenNumber && screen.rem > 0; ++i) {
        xcb_screen_next(&screen);
    }
    if (screen.rem == 0) {
        xcb_disconnect(connection);
        *error = std::string("the X display ") + name + " has no screen of its default number";
        return nullptr;
    }
    // The root window is the one motion events are placed on.
    return std::make_unique<PointerInjector>(PrivateTag{}, connection, screen.data->root);
}

PointerInjector::PointerInjector(PrivateTag, xcb_connection_t *connection, unsigned root)
    : connection_(connection), root_(root) {}

PointerInjector::~PointerInjector() {
    xcb_disconnect(connection_);
}

bool PointerInjector::moveTo(int x, int y) {
    return fake(XCB_MOTION_NOTIFY, 0, x, y);
}

bool PointerInjector::press(int button) {
    return fake(XCB_BUTTON_PRESS, button, 0, 0);
}

bool PointerInjector::release(int button) {
    return fake(XCB_BUTTON_RELEASE, button, 0, 0);
}

bool PointerInjector::click(int x, int y, int button) {
    // The calls short-circuit, so a failed move means no press happens, and a failed press means
    // no release.
    return moveTo(x, y) && press(button) && release(button);
}

bool PointerInjector::fake(int type, int detail, int x, int y) {
    // An absolute motion (detail 0) on the root window; buttons ignore the coordinates.
    xcb_test_fake_input(connection_, static_cast<uint8_t>(type), static_cast<uint8_t>(detail),
                        XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? root_ : XCB_NONE,
                        static_cast<int16_t>(x), static_cast<int16_t>(y), 0);
    // Any answer means the server handled the fake input before it.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    // A connection error from this request or any earlier one shows up here.
    return xcb_connection_has_error(connection_) == 0;
}
