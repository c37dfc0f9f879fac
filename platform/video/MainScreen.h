#pragma once

// The main screen's size. Each way of reaching the display has its own screen: the
// framebuffer (Framebuffer::open()) or the X server's root window ($DISPLAY); the size asked
// for is that of the one a capture reads, so that grabbed pictures always match it.
// Any thread; each call looks afresh.

struct ScreenSize {
    double width = 0;
    double height = 0;
};

class MainScreen {
public:
    enum class Display { Framebuffer, RenderServer };

    // In points; 0 x 0 when the display cannot be reached.
    static ScreenSize bounds(Display display);
    // Pixels per point.
    static double scale() { return 1.0; }
};
