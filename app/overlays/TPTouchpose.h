#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QMatrix4x4>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/qt/overlay/ScreenTouch.h"

class BRTouchposeFingerView;
class BRTouchposeTouchesView;
class OverlayApplication;
class OverlayWindow;
class QWidget;

// Draws a marker under every touch of the screen, in a see-through touch view over the
// application's key window, while touches are shown and the process-wide switch is on.
// Main thread.
//
// What a creator does, once per process:
//   auto touchpose = TPTouchpose::create();
//   touchpose->setApplication(&OverlayApplication::shared());
//   setTouchpose(OverlayApplication::shared(), touchpose);   // OverlayApplicationTouchpose.h
//   touchpose->setAlwaysShowTouches(true);                    // and colour, image, animation
//   // after the application finished launching:
//   touchpose->setShowTouches(true); TPTouchpose::updateGlobalShowTouches();
//
// The first overlay made puts its handlers in place of OverlayWindow's didAddSubview and
// becomeKeyWindow and of OverlayApplication's sendEvent; they stay for the rest of the process
// and reach the overlay only through the application's touchpose. A second overlay in the same
// process does not put them in place again (the chain would call itself): it works like the
// first once the application's touchpose names it.
class TPTouchpose : public std::enable_shared_from_this<TPTouchpose> {
public:
    // The area each screen (output) shows, in screen pixels, one entry per screen.
    using ScreenAreas = std::function<QList<QRect>()>;

    // Observes the application's notifications and puts the replacements in place (first time).
    static std::shared_ptr<TPTouchpose> create();
    // Stops observing; the markers and the touch view go with it.
    ~TPTouchpose();
    TPTouchpose(const TPTouchpose &) = delete;
    TPTouchpose &operator=(const TPTouchpose &) = delete;

    // The process-wide switch: set in this process and written as "0" or "1" to
    // globalShowTouchesPath(), atomically; a failed write is ignored.
    static void setGlobalShowTouches(bool show);
    // Reads the switch file again: on when its UTF-8 text's leading integer is not 0; off when
    // the file is missing, unreadable, not UTF-8 or starts with no integer.
    static void updateGlobalShowTouches();
    static bool globalShowTouches();
    // "<user's config folder>/.tv.taldor.rec.global_show_touches".
    static QString globalShowTouchesPath();
    // The first piece of the system version (Device) before ".", as a whole number.
    static unsigned majorSystemVersion();

    bool showTouches() const { return showTouches_; }
    // On: makes the touch view in the application's key window (when there is one). Off: the
    // markers go at once with the touch view.
    void setShowTouches(bool show);

    OverlayApplication *application() const { return application_; }
    void setApplication(OverlayApplication *application) { application_ = application; }
    bool alwaysShowTouches() const { return alwaysShowTouches_; }
    void setAlwaysShowTouches(bool always) { alwaysShowTouches_ = always; }
    bool showTouchesWhenKeyboardShown() const { return showTouchesWhenKeyboardShown_; }
    void setShowTouchesWhenKeyboardShown(bool show) { showTouchesWhenKeyboardShown_ = show; }
    double touchEndAnimationDuration() const { return touchEndAnimationDuration_; }
    void setTouchEndAnimationDuration(double seconds) { touchEndAnimationDuration_ = seconds; }
    QMatrix4x4 touchEndTransform() const { return touchEndTransform_; }
    void setTouchEndTransform(const QMatrix4x4 &transform) { touchEndTransform_ = transform; }
    QColor touchColor() const { return touchColor_; }
    void setTouchColor(const QColor &color) { touchColor_ = color; }
    // A null image for the circle.
    QImage customTouchImage() const { return customTouchImage_; }
    void setCustomTouchImage(const QImage &image) { customTouchImage_ = image; }
    QPointF customTouchPoint() const { return customTouchPoint_; }
    void setCustomTouchPoint(const QPointF &point) { customTouchPoint_ = point; }

    // Where the screens' areas come from; by default the X server's outputs (RandR), or the
    // screens Qt lists where the X server cannot be asked.
    void setScreenAreas(ScreenAreas areas) { screenAreas_ = std::move(areas); }

    // Makes, moves and removes the markers of one event's touches; then removes the markers of
    // touches the event no longer lists. Without a touch view (no key window when touches were
    // turned on) it first tries to make one; with none the touches are skipped.
    void updateTouches(const ScreenTouchSet &touches);
    // Starts the removal of every marker whose touch is not in `touches` (all of them when it is
    // null).
    void removeTouchesActiveTouches(const ScreenTouchSet *touches);

    void applicationDidFinishLaunching();
    void applicationDidBecomeActive();
    void screenDidConnectNotification();
    void screenDidDisonnectNotification();
    void keyboardDidShowNotification();
    void keyboardDidHideNotification();

    // Moves the touch view into `window`.
    void keyWindowChanged(OverlayWindow *window);
    // Raises the touch view above its siblings.
    void bringTouchViewToFront();
    // Whether two of the screens show the same area (with fewer than two, none does).
    bool hasMirroredScreen() const;

    // The touch view, while there is one.
    BRTouchposeTouchesView *touchView() const;
    // The marker of a live touch, or none.
    BRTouchposeFingerView *fingerView(uint64_t touchIdentity) const;
    size_t liveMarkerCount() const { return touches_.size(); }

private:
    TPTouchpose();
    void observeNotifications();
    static void installReplacements();
    bool showRule() const;

    static void touchposeDidAddSubview(OverlayWindow &window, QWidget *subview);
    static void touchposeBecomeKeyWindow(OverlayWindow &window);
    static void touchposeSendEvent(OverlayApplication &application, const ScreenTouchSet &touches);

    std::unordered_map<uint64_t, QPointer<BRTouchposeFingerView>> touches_;
    QPointer<BRTouchposeTouchesView> touchView_;
    bool showTouches_ = false;
    bool alwaysShowTouches_ = false;
    bool showTouchesWhenKeyboardShown_ = false;
    OverlayApplication *application_ = nullptr;
    double touchEndAnimationDuration_ = 0.5;
    QColor touchColor_;
    QImage customTouchImage_;
    QPointF customTouchPoint_;
    QMatrix4x4 touchEndTransform_;
    ScreenAreas screenAreas_;
    std::vector<int> observerTokens_;
};
