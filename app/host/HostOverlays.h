#pragma once

#include <QMetaObject>
#include <QTimer>

#include <cstdint>
#include <functional>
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

    // How long a show waits at most for what it asked for to be on the screen.
    static constexpr int kOnScreenWaitMs = 4000;

    // The start dictionary's "tweak.ex.cam_source" and "tweak.ex.float_marker": 0 shows none.
    // `onScreen` is called once what was asked for is on the screen as a grab of the display
    // sees it: the camera's window painted with a picture from its camera, drawn by the X
    // server and, where a compositor runs, by the compositor. It is called at the latest after
    // kOnScreenWaitMs, with the log saying what was missing; at once when the camera has
    // failed, and when a hide or another show comes first.
    void show(int camSource, int floatMarker, std::function<void()> onScreen = nullptr);
    // Hides whatever is shown and lets the camera go.
    void hide();

private:
    void showCamera(int position);
    void showTouches();
    void awaitScreen(OverlayWindow *window);
    void checkScreen();
    void finishOnScreen();

    std::shared_ptr<JTFloatCamera> camera_;
    int cameraPosition_ = 0;
    std::unique_ptr<OverlayWindow> touchWindow_;
    std::shared_ptr<TPTouchpose> touchpose_;
    std::unique_ptr<ScreenTouchSource> touches_;

    // The show waiting to be on the screen.
    std::function<void()> onScreen_;
    OverlayWindow *awaitedWindow_ = nullptr;
    bool awaitingPicture_ = false;
    uint64_t waits_ = 0;  // tells a call queued for an earlier show from one for this
    QMetaObject::Connection pictureShown_;
    QMetaObject::Connection cameraFailed_;
    QTimer deadline_;
    QTimer recheck_;
};
