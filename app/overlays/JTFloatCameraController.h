#pragma once

#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <memory>

#include "platform/qt/capture/CaptureDevice.h"

class CaptureSession;
class CaptureVideoPreviewView;
class PanGestureRecognizer;

// The floating camera's root view controller (the widget that fills its window): owns the
// capture session, the preview inside camFrame, and the dragging of the window. Its view loads
// (viewDidLoad) the first time it is shown. Main thread only.
class JTFloatCameraController : public QWidget {
    Q_OBJECT
public:
    JTFloatCameraController();
    ~JTFloatCameraController() override;

    // The point of the dragged view that the pointer grabbed, in that view's coordinates.
    QPointF panCoord() const { return panCoord_; }
    // The capture device position asked for (CaptureDevice::Position's numbers); default 2.
    int camPosition() const { return camPosition_; }
    void setCamPosition(int position) { camPosition_ = position; }
    // Made when the view loads; null before.
    CaptureSession *capSession() const { return capSession_.get(); }
    // The session's picture; made when the view loads, null before.
    CaptureVideoPreviewView *previewView() const { return previewView_; }
    // The preview's frame in this view; default (0, 0, 130, 130). Read when the view loads.
    QRectF camFrame() const { return camFrame_; }
    void setCamFrame(const QRectF &frame) { camFrame_ = frame; }

    bool isViewLoaded() const { return viewLoaded_; }
    void loadViewIfNeeded();

    // Builds the session (not started) on the camera at camPosition, and the preview.
    virtual void viewDidLoad();
    // The first video device at that position in the system's order, else the default one
    // (empty when the machine has none).
    std::shared_ptr<CaptureDevice> requestCameraByPosition(int position) const;
    // Moves the gesture's view so that the grabbed point stays under the pointer.
    void handlePan(PanGestureRecognizer &gesture);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QPointF panCoord_;
    int camPosition_ = 2;
    std::unique_ptr<CaptureSession> capSession_;
    CaptureVideoPreviewView *previewView_ = nullptr;  // a child widget
    QRectF camFrame_{0, 0, 130, 130};
    bool viewLoaded_ = false;
};
