/*
 * Shows touch markers by replacing three platform handlers with static ones that look up the
 * application's touchpose and then always forward to the saved originals. Application
 * notifications recompute whether touches show, from alwaysShowTouches or a mirrored screen.
 * setShowTouches then makes or deletes one touch view parented to the key window. Each touch event
 * reaches updateTouches only while the process-wide switch and showTouches are both on;
 * updateTouches keeps touches_ mapping a touch identity to its finger view and sweeps markers
 * whose identity the event no longer lists. The switch is kept in a file that is read back on
 * activation.
 */
#include "app/overlays/TPTouchpose.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QScreen>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>
#include <limits>

#include "app/overlays/BRTouchposeFingerView.h"
#include "app/overlays/BRTouchposeTouchesView.h"
#include "app/overlays/OverlayApplicationTouchpose.h"
#include "platform/qt/core/Device.h"
#include "platform/qt/overlay/OverlayApplication.h"
#include "platform/qt/overlay/OverlayWindow.h"
#include "platform/qt/overlay/ScreenMirroring.h"
#include "utility/NLExtensions.h"

namespace {

// Checked by touchposeSendEvent before any touch reaches an overlay; false until
// setGlobalShowTouches or updateGlobalShowTouches sets it.
bool sGlobalShowTouches = false;
// The implementations that were in place before installReplacements; each replacement handler
// calls its saved one last, so these are set before any handler can run.
OverlayWindow::DidAddSubviewImplementation sSavedDidAddSubview = nullptr;
OverlayWindow::BecomeKeyWindowImplementation sSavedBecomeKeyWindow = nullptr;
OverlayApplication::SendEventImplementation sSavedSendEvent = nullptr;

// Only a reserve hint for touches_; more simultaneous touches still fit.
constexpr int kTouchTableCapacity = 10;

// Takes ScreenMirroring's output areas when it answers; otherwise Qt's screen geometries, and an
// empty list when no QGuiApplication exists, which leaves hasMirroredScreen nothing to compare.
QList<QRect> screenAreas() {
    if (const auto outputs = ScreenMirroring::readOutputAreas(nullptr)) {
        return *outputs;
    }
    QList<QRect> areas;
    if (qGuiApp != nullptr) {
        for (const QScreen *screen : QGuiApplication::screens()) {
            areas.append(screen->geometry());
        }
    }
    return areas;
}

// True when any touch in the set carries this identity; the sweep uses it to keep the markers of
// touches still listed.
bool contains(const ScreenTouchSet &touches, uint64_t identity) {
    return std::any_of(touches.begin(), touches.end(),
                       [identity](const ScreenTouch &touch) { return touch.identity == identity; });
}

}  // namespace

// Showing touches while the keyboard is up defaults on only when the system's major version is
// above 4, e.g. "5.1" gives 5, so on.
TPTouchpose::TPTouchpose()
    : showTouchesWhenKeyboardShown_(majorSystemVersion() > 4),
      touchColor_(QColor::fromRgbF(0.86f, 0.05f, 0.13f, 1.0f)),
      screenAreas_(&screenAreas) {
    // The end transform starts as a 1.5 scale in x and y with z left at 1, and is handed to every
    // new finger view.
    touches_.reserve(kTouchTableCapacity);
    touchEndTransform_.scale(1.5f, 1.5f, 1.0f);
}

// The order matters: weak_from_this in observeNotifications yields a usable pointer only once a
// shared_ptr owns the object, so the constructor stays private and create makes the shared_ptr
// first.
std::shared_ptr<TPTouchpose> TPTouchpose::create() {
    std::shared_ptr<TPTouchpose> touchpose(new TPTouchpose());
    touchpose->observeNotifications();
    installReplacements();
    return touchpose;
}

// Removing the tokens stops callbacks from reaching this object; deleting touchView_ also deletes
// the finger views parented to it.
TPTouchpose::~TPTouchpose() {
    OverlayApplication &application = OverlayApplication::shared();
    for (int token : observerTokens_) {
        application.removeObserver(token);
    }
    touches_.clear();
    delete touchView_;
}

void TPTouchpose::observeNotifications() {
    using Notification = OverlayApplication::Notification;
    OverlayApplication &application = OverlayApplication::shared();
    // Callbacks hold only a weak pointer, so the application keeps no strong reference and a
    // notification arriving after the overlay is gone does nothing.
    const std::weak_ptr<TPTouchpose> weak = weak_from_this();
    const auto observe = [&](Notification name, void (TPTouchpose::*handler)()) {
        observerTokens_.push_back(application.addObserver(name, [weak, handler] {
            if (const auto self = weak.lock()) {
                ((*self).*handler)();
            }
        }));
    };
    observe(Notification::DidFinishLaunching, &TPTouchpose::applicationDidFinishLaunching);
    observe(Notification::DidBecomeActive, &TPTouchpose::applicationDidBecomeActive);
    observe(Notification::ScreenDidConnect, &TPTouchpose::screenDidConnectNotification);
    observe(Notification::ScreenDidDisconnect, &TPTouchpose::screenDidDisonnectNotification);
    observe(Notification::KeyboardDidShow, &TPTouchpose::keyboardDidShowNotification);
    observe(Notification::KeyboardDidHide, &TPTouchpose::keyboardDidHideNotification);
    // Activation re-reads the switch file: here, whenever it changes.
    application.watchForActivation(globalShowTouchesPath());
}

void TPTouchpose::installReplacements() {
    // Once per process: a second replacement would save the first as the one to forward to,
    // and the handlers would call themselves.
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    sSavedDidAddSubview = OverlayWindow::replaceDidAddSubview(&touchposeDidAddSubview);
    sSavedBecomeKeyWindow = OverlayWindow::replaceBecomeKeyWindow(&touchposeBecomeKeyWindow);
    sSavedSendEvent = OverlayApplication::replaceSendEvent(&touchposeSendEvent);
}

// The in-process value changes even when the file cannot be written; mkpath makes the folder
// first, and QSaveFile replaces the file only on commit, so a reader never sees a half-written
// file.
void TPTouchpose::setGlobalShowTouches(bool show) {
    sGlobalShowTouches = show;
    const QString path = globalShowTouchesPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return;
    }
    file.write(QByteArray::number(show ? 1 : 0));
    file.commit();
}

void TPTouchpose::updateGlobalShowTouches() {
    QFile file(globalShowTouchesPath());
    if (!file.open(QIODevice::ReadOnly)) {
        sGlobalShowTouches = false;
        return;
    }
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    // Any UTF-8 error turns the switch off; e.g. "1" gives on, while "0" gives off.
    sGlobalShowTouches = !decoder.hasError() && NLString::longLongValue(text) != 0;
}

bool TPTouchpose::globalShowTouches() {
    return sGlobalShowTouches;
}

QString TPTouchpose::globalShowTouchesPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/.tv.taldor.rec.global_show_touches");
}

// The clamp keeps the value inside unsigned range, e.g. a version "-3.0" gives 0 instead of
// wrapping.
unsigned TPTouchpose::majorSystemVersion() {
    const QString version = Device::current()->systemVersion();
    const qint64 major = NLString::longLongValue(version.section(QLatin1Char('.'), 0, 0));
    return static_cast<unsigned>(
        std::clamp<qint64>(major, 0, std::numeric_limits<unsigned>::max()));
}

// Turning off removes the markers first and then the view; the view's window is taken before the
// delete, so contentShapeChanged can still be told about it.
void TPTouchpose::setShowTouches(bool show) {
    if (!show) {
        removeTouchesActiveTouches(nullptr);
        if (touchView_ != nullptr) {
            QWidget *window = touchView_->window();
            delete touchView_;
            OverlayWindow::contentShapeChanged(window);
        }
        showTouches_ = false;
        return;
    }
    OverlayWindow *keyWindow = application_ == nullptr ? nullptr : application_->keyWindow();
    // With a view already present, or no key window, only the flag changes; updateTouches tries
    // again to make the view while the flag stays on.
    if (touchView_ != nullptr || keyWindow == nullptr) {
        showTouches_ = true;
        return;
    }
    auto *view = new BRTouchposeTouchesView(keyWindow->rect());
    touchView_ = view;
    view->setParent(keyWindow);
    view->show();
    showTouches_ = true;
}

BRTouchposeTouchesView *TPTouchpose::touchView() const {
    return touchView_;
}

BRTouchposeFingerView *TPTouchpose::fingerView(uint64_t touchIdentity) const {
    const auto found = touches_.find(touchIdentity);
    return found == touches_.end() ? nullptr : found->second.data();
}

void TPTouchpose::updateTouches(const ScreenTouchSet &touches) {
    // Retries making the view for a show request that earlier found no key window.
    if (touchView_ == nullptr && showTouches_) {
        setShowTouches(true);
    }
    if (touchView_ == nullptr) {
        return;
    }
    for (const ScreenTouch &touch : touches) {
        // Touch locations arrive in global coordinates; mapping them into the touch view gives the
        // point a marker is centred on.
        const QPointF location = touchView_->mapFromGlobal(touch.location);
        const auto found = touches_.find(touch.identity);
        BRTouchposeFingerView *finger = found == touches_.end() ? nullptr : found->second.data();
        // Ended or cancelled touches lose their marker; any other phase makes a marker or moves
        // the existing one.
        const bool ending = touch.phase == ScreenTouch::Phase::Ended ||
                            touch.phase == ScreenTouch::Phase::Cancelled;
        if (!ending) {
            if (finger == nullptr) {
                finger = new BRTouchposeFingerView(location, touchColor_,
                                                   touchEndAnimationDuration_, touchEndTransform_,
                                                   customTouchImage_, customTouchPoint_);
                finger->setParent(touchView_);
                finger->show();
                // The window is told after the marker is added, so its content shape can include
                // the new marker.
                OverlayWindow::contentShapeChanged(finger);
                touches_[touch.identity] = finger;
            } else if (finger->customTouchImage().isNull()) {
                finger->setCenter(location);
            } else {
                // With a custom image, the centre is offset so that customTouchPoint of the image
                // lands on the touch: an image 40x20 with point (10, 5) at touch (100, 100) gives
                // centre (110, 105).
                const QSizeF size = finger->customTouchImage().size();
                finger->setCenter(
                    QPointF(location.x() + size.width() * 0.5 - customTouchPoint_.x(),
                            location.y() + size.height() * 0.5 - customTouchPoint_.y()));
            }
        } else if (found != touches_.end()) {
            // Erased only when a marker was recorded; an end for an unknown identity is ignored.
            touches_.erase(found);
            if (finger != nullptr) {
                finger->removeFromSuperview();
            }
        }
    }
    // Sweeps markers whose touch this event did not list at all.
    removeTouchesActiveTouches(&touches);
}

void TPTouchpose::removeTouchesActiveTouches(const ScreenTouchSet *touches) {
    // Iterates a copy, because erasing from touches_ while walking it would invalidate the loop.
    std::vector<std::pair<uint64_t, QPointer<BRTouchposeFingerView>>> snapshot(touches_.begin(),
                                                                               touches_.end());
    for (const auto &[identity, finger] : snapshot) {
        if (touches != nullptr && contains(*touches, identity)) {
            continue;
        }
        touches_.erase(identity);
        // The QPointer becomes null once the finger view is deleted elsewhere, and removal is
        // skipped then.
        if (finger != nullptr) {
            finger->removeFromSuperview();
        }
    }
}

// Touches show when they are forced on or when two screens mirror each other.
bool TPTouchpose::showRule() const {
    return alwaysShowTouches_ || hasMirroredScreen();
}

void TPTouchpose::applicationDidFinishLaunching() {
    setShowTouches(showRule());
}

void TPTouchpose::applicationDidBecomeActive() {
    updateGlobalShowTouches();
}

void TPTouchpose::screenDidConnectNotification() {
    setShowTouches(showRule());
}

void TPTouchpose::screenDidDisonnectNotification() {
    setShowTouches(showRule());
}

// Showing the keyboard hides touches unless showTouchesWhenKeyboardShown is set; hiding the
// keyboard returns to the plain rule.
void TPTouchpose::keyboardDidShowNotification() {
    setShowTouches(showTouchesWhenKeyboardShown_ && showRule());
}

void TPTouchpose::keyboardDidHideNotification() {
    setShowTouches(showRule());
}

void TPTouchpose::keyWindowChanged(OverlayWindow *window) {
    // Does nothing without a view or a window, or when the view already sits in that window.
    if (touchView_ == nullptr || window == nullptr || touchView_->parentWidget() == window) {
        return;
    }
    // The previous window is captured before reparenting, so its content shape can be refreshed
    // after the view leaves it.
    QWidget *previous = touchView_->window();
    touchView_->setParent(window);
    touchView_->show();
    OverlayWindow::contentShapeChanged(previous);
}

void TPTouchpose::bringTouchViewToFront() {
    if (touchView_ != nullptr) {
        touchView_->raise();
    }
}

bool TPTouchpose::hasMirroredScreen() const {
    return screenAreas_ && ScreenMirroring::hasMirroredOutputs(screenAreas_());
}

void TPTouchpose::touchposeDidAddSubview(OverlayWindow &window, QWidget *subview) {
    // Any subview other than a marker could cover the touch view, so the touch view is raised
    // again; markers are skipped.
    if (qobject_cast<BRTouchposeFingerView *>(subview) == nullptr) {
        if (const auto overlay = touchpose(OverlayApplication::shared())) {
            overlay->bringTouchViewToFront();
        }
    }
    // The saved original always runs, whether or not an overlay is attached.
    sSavedDidAddSubview(window, subview);
}

void TPTouchpose::touchposeBecomeKeyWindow(OverlayWindow &window) {
    if (const auto overlay = touchpose(OverlayApplication::shared())) {
        overlay->keyWindowChanged(&window);
    }
    sSavedBecomeKeyWindow(window);
}

void TPTouchpose::touchposeSendEvent(OverlayApplication &application,
                                     const ScreenTouchSet &touches) {
    const auto overlay = touchpose(OverlayApplication::shared());
    // Touches reach the overlay only while the switch is on, an overlay is attached and its
    // showTouches holds; the original sendEvent runs either way.
    if (sGlobalShowTouches && overlay != nullptr && overlay->showTouches()) {
        overlay->updateTouches(touches);
    }
    sSavedSendEvent(application, touches);
}
