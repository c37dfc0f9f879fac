#pragma once

#include <QPointF>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/qt/overlay/ScreenTouch.h"

// The bookkeeping of the screen's live touches, fed with what the X server reports and free of
// any X call, so that every rule can be tried without a display. The pointer is one touch from
// the press of its first held button (1, 2 or 3) to the release of its last; each finger of a
// touch device is a touch of its own. Every input returns the event to report — every live
// touch, the one that changed with its phase and the others Stationary — or nothing when
// nothing changed. A touch that is reported Ended or Cancelled leaves the live set. Identities
// count up from 1 and are never reused. Main thread (or any one thread).
class ScreenTouchTracker {
public:
    // Buttons 4 to 7 are the scroll wheel's and others are no press of the screen either.
    static bool isTouchButton(int button) { return button >= 1 && button <= 3; }

    std::optional<ScreenTouchSet> pointerPressed(int button, QPointF location);
    std::optional<ScreenTouchSet> pointerMoved(QPointF location);
    std::optional<ScreenTouchSet> pointerReleased(int button, QPointF location);

    // `touchId` is the device's number of the finger, live from its begin to its end.
    std::optional<ScreenTouchSet> touchBegan(uint32_t touchId, QPointF location);
    std::optional<ScreenTouchSet> touchMoved(uint32_t touchId, QPointF location);
    std::optional<ScreenTouchSet> touchEnded(uint32_t touchId, QPointF location);
    // Where a live finger was last, for reports that leave an axis out.
    std::optional<QPointF> touchLocation(uint32_t touchId) const;

    // Every live touch reported Cancelled and dropped (the source lost its display); nothing
    // when none is live.
    std::optional<ScreenTouchSet> cancelAll();

    // Whether a button of the pointer is held, so that its motions move a touch.
    bool pointerHeld() const { return heldButtons_ != 0; }

private:
    struct Key {
        bool pointer = false;
        uint32_t touchId = 0;
        bool operator==(const Key &) const = default;
    };
    struct Live {
        Key key;
        ScreenTouch touch;
    };

    Live *find(Key key);
    const Live *find(Key key) const;
    std::optional<ScreenTouchSet> begin(Key key, QPointF location);
    std::optional<ScreenTouchSet> move(Key key, QPointF location);
    std::optional<ScreenTouchSet> end(Key key, QPointF location);
    // The event in which the touch of `key` has `phase`; an ending touch leaves the live set.
    ScreenTouchSet report(Key key, ScreenTouch::Phase phase);

    // In the order the touches began.
    std::vector<Live> live_;
    // Bit n set while button n is held.
    unsigned heldButtons_ = 0;
    uint64_t nextIdentity_ = 1;
};
