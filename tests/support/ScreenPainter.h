#pragma once

// An X client that paints the virtual display named by DISPLAY, for tests and benchmarks.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>

namespace testing_support {

// An X client of its own: a window over the whole screen, on top, that it paints. One thread
// uses it at a time.
class ScreenPainter {
public:
    // The display named by DISPLAY.
    ScreenPainter() {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_)) {
            return;
        }
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        width_ = screen->width_in_pixels;
        height_ = screen->height_in_pixels;
        window_ = xcb_generate_id(connection_);
        const uint32_t values[] = {0, 1};  // background pixel, override-redirect
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0,
                          static_cast<uint16_t>(width_), static_cast<uint16_t>(height_), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        gc_ = xcb_generate_id(connection_);
        xcb_create_gc(connection_, gc_, window_, 0, nullptr);
        xcb_map_window(connection_, window_);
        sync();
    }
    ~ScreenPainter() { xcb_disconnect(connection_); }
    ScreenPainter(const ScreenPainter &) = delete;
    ScreenPainter &operator=(const ScreenPainter &) = delete;

    bool connected() const { return window_ != 0 && !xcb_connection_has_error(connection_); }
    int width() const { return width_; }
    int height() const { return height_; }

    void fill(uint32_t rgb) { rectangle(0, 0, width_, height_, rgb); }

    // The top-left quarter in one colour, the rest in another: a picture that shows whether
    // it was turned or mirrored on its way.
    void quarter(uint32_t topLeft, uint32_t rest) {
        fill(rest);
        rectangle(0, 0, width_ / 2, height_ / 2, topLeft);
    }

    // Drawn once this returns.
    void rectangle(int x, int y, int w, int h, uint32_t rgb) {
        const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
        xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_STACK_MODE, above);
        xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t r{static_cast<int16_t>(x), static_cast<int16_t>(y),
                                static_cast<uint16_t>(w), static_cast<uint16_t>(h)};
        xcb_poly_fill_rectangle(connection_, window_, gc_, 1, &r);
        sync();
    }

private:
    // A round trip: once it returns, the server has drawn everything asked before it.
    void sync() {
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    xcb_connection_t *connection_ = nullptr;
    uint32_t window_ = 0;
    uint32_t gc_ = 0;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace testing_support
