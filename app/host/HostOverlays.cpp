#include "app/host/HostOverlays.h"

#include <QGuiApplication>
#include <QScreen>

#include <utility>

#include "app/overlays/JTFloatCamera.h"
#include "app/overlays/JTFloatCameraController.h"
#include "app/overlays/OverlayApplicationTouchpose.h"
#include "app/overlays/TPTouchpose.h"
#include "platform/foundation/Log.h"
#include "platform/qt/capture/CaptureSession.h"
#include "platform/qt/capture/CaptureVideoPreviewView.h"
#include "platform/qt/overlay/OverlayApplication.h"
#include "platform/qt/overlay/OverlayWindow.h"
#include "platform/qt/overlay/ScreenTouchSource.h"

namespace {

// How often the screen is asked again while a compositor has not yet shown the window.
constexpr int kRecheckMs = 10;

}  // namespace

HostOverlays::HostOverlays() {
    deadline_.setSingleShot(true);
    QObject::connect(&deadline_, &QTimer::timeout, [this] {
        if (awaitingPicture_) {
            logLine(
                "pivora-host: the floating camera has shown no picture from its camera within "
                "%d ms; the recording starts without it",
                kOnScreenWaitMs);
        } else {
            logLine(
                "pivora-host: the screen has not shown the overlays as drawn within %d ms; the "
                "recording starts anyway",
                kOnScreenWaitMs);
        }
        finishOnScreen();
    });
    recheck_.setSingleShot(true);
    QObject::connect(&recheck_, &QTimer::timeout, [this] { checkScreen(); });
}

HostOverlays::~HostOverlays() {
    hide();
    if (touchpose_) {
        setTouchpose(OverlayApplication::shared(), nullptr);
    }
}

void HostOverlays::show(int camSource, int floatMarker, std::function<void()> onScreen) {
    finishOnScreen();
    if (floatMarker != 0) {
        showTouches();
    }
    if (camSource != 0) {
        showCamera(camSource);
    }
    onScreen_ = std::move(onScreen);
    if (!onScreen_) {
        return;
    }
    if (camSource != 0 && camera_) {
        awaitScreen(camera_->camWindow());
    } else {
        awaitScreen(floatMarker != 0 ? touchWindow_.get() : nullptr);
    }
}

void HostOverlays::awaitScreen(OverlayWindow *window) {
    awaitedWindow_ = window;
    deadline_.start(kOnScreenWaitMs);
    const bool camera = camera_ && window == camera_->camWindow();
    CaptureSession *session = camera ? camera_->camCtrl()->capSession() : nullptr;
    CaptureVideoPreviewView *preview = camera ? camera_->camCtrl()->previewView() : nullptr;
    // Without a camera the window stays black; the controller has logged why.
    if (session == nullptr || !session->input() || preview == nullptr) {
        // Once the windows just shown have had their events.
        recheck_.start(0);
        return;
    }
    awaitingPicture_ = true;
    // Queued: the painted pixels go to the X server once the paint has returned. A call queued
    // for an earlier show is ignored.
    pictureShown_ = QObject::connect(
        preview, &CaptureVideoPreviewView::pictureShown, preview,
        [this, wait = waits_] {
            if (wait != waits_) {
                return;
            }
            awaitingPicture_ = false;
            QObject::disconnect(pictureShown_);
            QObject::disconnect(cameraFailed_);
            checkScreen();
        },
        Qt::QueuedConnection);
    cameraFailed_ = QObject::connect(
        session, &CaptureSession::runtimeError, session, [this](const QString &why) {
            logLine(
                "pivora-host: the floating camera's camera failed (%s); the recording starts "
                "without its picture",
                qPrintable(why));
            finishOnScreen();
        });
}

void HostOverlays::checkScreen() {
    if (!onScreen_) {
        return;
    }
    if (awaitedWindow_ == nullptr || awaitedWindow_->screenShowsContent()) {
        finishOnScreen();
        return;
    }
    // A compositor shows the window only in its next frame.
    recheck_.start(kRecheckMs);
}

void HostOverlays::finishOnScreen() {
    ++waits_;
    deadline_.stop();
    recheck_.stop();
    QObject::disconnect(pictureShown_);
    QObject::disconnect(cameraFailed_);
    awaitingPicture_ = false;
    awaitedWindow_ = nullptr;
    if (onScreen_) {
        std::exchange(onScreen_, nullptr)();
    }
}

void HostOverlays::hide() {
    finishOnScreen();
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
