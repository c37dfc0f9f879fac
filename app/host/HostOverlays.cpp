#include "app/host/HostOverlays.h"

#include <QGuiApplication>
#include <QScreen>

#include "app/overlays/JTFloatCamera.h"
#include "app/overlays/OverlayApplicationTouchpose.h"
#include "app/overlays/TPTouchpose.h"
#include "platform/foundation/Log.h"
#include "platform/qt/overlay/OverlayApplication.h"
#include "platform/qt/overlay/OverlayWindow.h"
#include "platform/qt/overlay/ScreenTouchSource.h"

HostOverlays::HostOverlays() = default;

HostOverlays::~HostOverlays() {
    hide();
    if (touchpose_) {
        setTouchpose(OverlayApplication::shared(), nullptr);
    }
}

void HostOverlays::show(int camSource, int floatMarker) {
    if (floatMarker != 0) {
        showTouches();
    }
    if (camSource != 0) {
        showCamera(camSource);
    }
}

void HostOverlays::hide() {
    if (camera_) {
        camera_->hide();
        // The camera is let go between recordings.
        camera_->reset();
    }
    touches_.reset();
    if (touchpose_) {
        touchpose_->setShowTouches(false);
    }
    if (touchWindow_) {
        touchWindow_->setHidden(true);
    }
}

void HostOverlays::showCamera(int position) {
    if (camera_ && cameraPosition_ != position) {
        camera_.reset();
    }
    if (!camera_) {
        camera_ = JTFloatCamera::initWithCameraPosition(position);
        cameraPosition_ = position;
        if (!camera_) {
            logLine("pivora-host: can't show the floating camera without windows");
            return;
        }
    }
    camera_->show();
}

void HostOverlays::showTouches() {
    QScreen *screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        logLine("pivora-host: no screen to show the touch markers on");
        return;
    }
    // The pointer is read only while the markers are shown.
    QString error;
    touches_ = ScreenTouchSource::open(&error);
    if (!touches_) {
        logLine("pivora-host: can't read the pointer for the touch markers: %s", qPrintable(error));
        return;
    }
    OverlayApplication &application = OverlayApplication::shared();
    // The X server counts its own pixels; Qt's windows, on a scaled desktop, larger ones.
    const qreal ratio = screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1.0;
    touches_->setHandler([&application, ratio](const ScreenTouchSet &touches) {
        if (ratio == 1.0) {
            application.sendEvent(touches);
            return;
        }
        ScreenTouchSet scaled = touches;
        for (ScreenTouch &touch : scaled) {
            touch.location /= ratio;
        }
        application.sendEvent(scaled);
    });

    // Whether a compositor blends the window is settled when it is made: one that started or
    // stopped since makes it again, or its see-through pixels would show black.
    if (touchWindow_ && touchWindow_->isTranslucent() != OverlayWindow::compositorRunning()) {
        touchWindow_.reset();
    }
    if (!touchWindow_) {
        touchWindow_ = std::make_unique<OverlayWindow>(screen->virtualGeometry());
        touchWindow_->setWindowLevel(OverlayWindow::kStatusBarLevel);
        touchWindow_->setPassesInputThrough(true);
    }
    touchWindow_->setGeometry(screen->virtualGeometry());
    touchWindow_->makeKeyAndVisible();
    if (!touchpose_) {
        touchpose_ = TPTouchpose::create();
        touchpose_->setApplication(&application);
        setTouchpose(application, touchpose_);
        touchpose_->setAlwaysShowTouches(true);
    }
    // The recording's switch turns the markers on for every process that shows them; set last,
    // so that a switch file that cannot be written still leaves them on here.
    touchpose_->setShowTouches(true);
    TPTouchpose::updateGlobalShowTouches();
    TPTouchpose::setGlobalShowTouches(true);
}
