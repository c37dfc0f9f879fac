#include "app/overlays/JTFloatCamera.h"

#include <QApplication>
#include <QPointer>
#include <QVBoxLayout>

#include "app/overlays/JTFloatCameraController.h"
#include "platform/qt/capture/CaptureSession.h"
#include "platform/qt/core/Device.h"
#include "platform/qt/overlay/OverlayApplication.h"
#include "platform/qt/overlay/OverlayWindow.h"
#include "platform/qt/widgets/PanGestureRecognizer.h"

std::shared_ptr<JTFloatCamera> JTFloatCamera::initWithCameraPosition(int position) {
    if (qobject_cast<QApplication *>(QCoreApplication::instance()) == nullptr) {
        return nullptr;
    }
    std::shared_ptr<JTFloatCamera> camera(new JTFloatCamera());

    const int side = Device::current()->userInterfaceIdiom() == Device::Idiom::Pad ? 120 : 100;
    // Its contents are clipped to it like every widget's, and it has no border.
    camera->camWindow_ = std::make_unique<OverlayWindow>(QRect(140, 140, side, side));
    OverlayWindow *window = camera->camWindow_.get();
    window->setWindowLevel(OverlayWindow::kStatusBarLevel + 50);

    camera->camCtrl_ = std::make_unique<JTFloatCameraController>();
    JTFloatCameraController *controller = camera->camCtrl_.get();
    controller->setCamFrame(QRectF(0, 0, window->width(), window->height()));
    controller->setCamPosition(position);
    // The root view controller's view fills the window; the window gets every press in it.
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(controller);
    controller->setAttribute(Qt::WA_TransparentForMouseEvents);

    // The controller goes before the window, whose hiding on the way out cancels a drag.
    new PanGestureRecognizer(window, [controller = QPointer<JTFloatCameraController>(controller)](
                                         PanGestureRecognizer &gesture) {
        if (controller) {
            controller->handlePan(gesture);
        }
    });

    // Showing the window loads the controller's view. The key window stays the one that was.
    OverlayWindow *previousKey = OverlayApplication::shared().keyWindow();
    window->makeKeyAndVisible();
    if (previousKey != nullptr) {
        previousKey->makeKeyAndVisible();
    }
    return camera;
}

JTFloatCamera::~JTFloatCamera() = default;

void JTFloatCamera::show() {
    CaptureSession *session = camCtrl_->capSession();
    if (session != nullptr && !session->isRunning()) {
        session->startRunning();
    }
    camWindow_->setHidden(false);
}

void JTFloatCamera::hide() {
    camWindow_->setHidden(true);
}

void JTFloatCamera::reset() {
    if (CaptureSession *session = camCtrl_->capSession()) {
        session->stopRunning();
    }
}
