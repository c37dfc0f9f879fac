#pragma once

#include <memory>

class JTFloatCameraController;
class OverlayWindow;

// The floating camera: a small square window above every other window showing the live picture
// of one camera, dragged with the mouse. Made by the recorder host. Main thread only.
class JTFloatCamera {
public:
    // A window at (140, 140) of side 120 on a pad and 100 elsewhere, visible when this returns,
    // with its capture session made and not running; on the camera at that position
    // (CaptureDevice::Position's numbers), else the default camera. Without a camera it shows
    // no picture and logs why. Empty without a QApplication (no window can exist).
    static std::shared_ptr<JTFloatCamera> initWithCameraPosition(int position);
    ~JTFloatCamera();

    JTFloatCamera(const JTFloatCamera &) = delete;
    JTFloatCamera &operator=(const JTFloatCamera &) = delete;

    // Starts the capture session unless it runs, then shows the window.
    void show();
    // Hides the window; the session keeps running or not.
    void hide();
    // Stops the capture session; the window stays as it is.
    void reset();

    OverlayWindow *camWindow() const { return camWindow_.get(); }
    JTFloatCameraController *camCtrl() const { return camCtrl_.get(); }

private:
    JTFloatCamera() = default;

    std::unique_ptr<OverlayWindow> camWindow_;
    // Declared after the window so that it goes first.
    std::unique_ptr<JTFloatCameraController> camCtrl_;
};
