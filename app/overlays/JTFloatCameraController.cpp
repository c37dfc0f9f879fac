/*
 * Builds the floating camera's view once, on its first show, and moves its window along with a
 * drag. viewDidLoad makes the capture session, adds the camera matched by position and places a
 * preview at camFrame. For this reason camPosition and camFrame must be set before the widget
 * first shows.
 */
#include "app/overlays/JTFloatCameraController.h"

#include "platform/foundation/Log.h"
#include "platform/qt/capture/CaptureDeviceDiscovery.h"
#include "platform/qt/capture/CaptureDeviceInput.h"
#include "platform/qt/capture/CaptureSession.h"
#include "platform/qt/capture/CaptureVideoPreviewView.h"
#include "platform/qt/widgets/PanGestureRecognizer.h"

JTFloatCameraController::JTFloatCameraController() = default;

JTFloatCameraController::~JTFloatCameraController() = default;

void JTFloatCameraController::loadViewIfNeeded() {
    // The guard makes later show events keep the session and the preview they already have.
    if (viewLoaded_) {
        return;
    }
    viewLoaded_ = true;
    viewDidLoad();
}

void JTFloatCameraController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    loadViewIfNeeded();
}

void JTFloatCameraController::viewDidLoad() {
    capSession_ = std::make_unique<CaptureSession>(CapturePreset::High);

    std::shared_ptr<CaptureDevice> camera = requestCameraByPosition(camPosition_);
    std::shared_ptr<CaptureDeviceInput> input = CaptureDeviceInput::deviceInputWithDevice(camera);
    // When the input is refused, the session stays without one and only a line is logged.
    if (capSession_->canAddInput(input)) {
        capSession_->addInput(input);
    } else {
        logLine("Error: Can add camera %p to input %p!", static_cast<void *>(camera.get()),
                static_cast<void *>(input.get()));
    }

    const QRect frame = camFrame_.toRect();
    // The plain view clips the preview to its bounds, as every widget does its children.
    auto *previewHolder = new QWidget(this);
    previewHolder->setGeometry(frame);
    // The holder and the preview both take the frame in their parents' coordinates. With camFrame
    // at (0, 0) the preview exactly fills its holder.
    previewView_ = new CaptureVideoPreviewView(capSession_.get(), previewHolder);
    previewView_->setGeometry(frame);
    // Children made after their parent is shown must be shown themselves.
    previewHolder->show();
    previewView_->show();
}

std::shared_ptr<CaptureDevice> JTFloatCameraController::requestCameraByPosition(
    int position) const {
    const auto discovery = CaptureDeviceDiscovery::current();
    for (const auto &device : discovery->videoDevices()) {
        // Null entries are skipped, and the position is compared as a number.
        if (device && static_cast<int>(device->position()) == position) {
            return device;
        }
    }
    // When no device matches the position, the discovery's default device is used.
    return discovery->defaultVideoDevice();
}

void JTFloatCameraController::handlePan(PanGestureRecognizer &gesture) {
    QWidget *view = gesture.view();
    if (view == nullptr) {
        return;
    }
    if (gesture.state() == PanGestureRecognizer::State::Began) {
        panCoord_ = gesture.locationInView(view);
    }
    // The view moves with the pointer, so the pointer's offset within it returns to panCoord_. A
    // press at (30, 30) followed by a move of 5 to the right reads (35, 30): the view moves by 5,
    // and the next reading is back near (30, 30).
    const QPointF location = gesture.locationInView(view);
    const float dx = float(location.x() - panCoord_.x());
    const float dy = float(location.y() - panCoord_.y());
    view->setGeometry(view->geometry().translated(qRound(dx), qRound(dy)));
}
