#pragma once

#include <memory>

class JTFloatCamera;
class OverlayWindow;
class ScreenTouchSource;
class TPTouchpose;

// The overlays a recording shows on the X display, as its start dictionary asks: the floating
// camera ("tweak.ex.cam_source": 1 back, 2 front) and the touch markers
// ("tweak.ex.float_marker"). Both are made on first use and kept for the host's life (one touch
// overlay per process); the pointer is read only while the markers are shown. Main thread, in a
// host with windows only.
class HostOverlays {
public:
    HostOverlays();
    ~HostOverlays();
    HostOverlays(const HostOverlays &) = delete;
    HostOverlays &operator=(const HostOverlays &) = delete;

    // The start dictionary's "tweak.ex.cam_source" and "tweak.ex.float_marker": 0 shows none.
    void show(int camSource, int floatMarker);
    // Hides whatever is shown and lets the camera go.
    void hide();

private:
    void showCamera(int position);
    void showTouches();

    std::shared_ptr<JTFloatCamera> camera_;
    int cameraPosition_ = 0;
    std::unique_ptr<OverlayWindow> touchWindow_;
    std::shared_ptr<TPTouchpose> touchpose_;
    std::unique_ptr<ScreenTouchSource> touches_;
};
