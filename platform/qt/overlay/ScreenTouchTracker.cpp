#include "platform/qt/overlay/ScreenTouchTracker.h"

#include <algorithm>

std::optional<ScreenTouchSet> ScreenTouchTracker::pointerPressed(int button, QPointF location) {
    if (!isTouchButton(button)) {
        return std::nullopt;
    }
    const bool first = heldButtons_ == 0;
    heldButtons_ |= 1u << button;
    // A second button joins the touch the first one began.
    return first ? begin(Key{.pointer = true}, location) : std::nullopt;
}

std::optional<ScreenTouchSet> ScreenTouchTracker::pointerMoved(QPointF location) {
    if (heldButtons_ == 0) {
        return std::nullopt;
    }
    return move(Key{.pointer = true}, location);
}

std::optional<ScreenTouchSet> ScreenTouchTracker::pointerReleased(int button, QPointF location) {
    const unsigned bit = isTouchButton(button) ? 1u << button : 0;
    // Also a button that was held before anyone listened: nothing of ours began with it.
    if ((heldButtons_ & bit) == 0) {
        return std::nullopt;
    }
    heldButtons_ &= ~bit;
    return heldButtons_ == 0 ? end(Key{.pointer = true}, location) : std::nullopt;
}

std::optional<ScreenTouchSet> ScreenTouchTracker::touchBegan(uint32_t touchId, QPointF location) {
    return begin(Key{.touchId = touchId}, location);
}

std::optional<ScreenTouchSet> ScreenTouchTracker::touchMoved(uint32_t touchId, QPointF location) {
    return move(Key{.touchId = touchId}, location);
}

std::optional<ScreenTouchSet> ScreenTouchTracker::touchEnded(uint32_t touchId, QPointF location) {
    return end(Key{.touchId = touchId}, location);
}

std::optional<QPointF> ScreenTouchTracker::touchLocation(uint32_t touchId) const {
    const Live *live = find(Key{.touchId = touchId});
    return live != nullptr ? std::optional(live->touch.location) : std::nullopt;
}

std::optional<ScreenTouchSet> ScreenTouchTracker::cancelAll() {
    heldButtons_ = 0;
    if (live_.empty()) {
        return std::nullopt;
    }
    ScreenTouchSet set;
    for (const Live &live : live_) {
        set.push_back(live.touch);
        set.back().phase = ScreenTouch::Phase::Cancelled;
    }
    live_.clear();
    return set;
}

ScreenTouchTracker::Live *ScreenTouchTracker::find(Key key) {
    auto it = std::find_if(live_.begin(), live_.end(), [&](const Live &l) { return l.key == key; });
    return it != live_.end() ? &*it : nullptr;
}

const ScreenTouchTracker::Live *ScreenTouchTracker::find(Key key) const {
    return const_cast<ScreenTouchTracker *>(this)->find(key);
}

std::optional<ScreenTouchSet> ScreenTouchTracker::begin(Key key, QPointF location) {
    // A begin for a finger still live (its end was lost) carries on the same touch.
    if (find(key) != nullptr) {
        return move(key, location);
    }
    live_.push_back(Live{key, ScreenTouch{.identity = nextIdentity_++, .location = location}});
    return report(key, ScreenTouch::Phase::Began);
}

std::optional<ScreenTouchSet> ScreenTouchTracker::move(Key key, QPointF location) {
    Live *live = find(key);
    if (live == nullptr || live->touch.location == location) {
        return std::nullopt;
    }
    live->touch.location = location;
    return report(key, ScreenTouch::Phase::Moved);
}

std::optional<ScreenTouchSet> ScreenTouchTracker::end(Key key, QPointF location) {
    Live *live = find(key);
    if (live == nullptr) {
        return std::nullopt;
    }
    live->touch.location = location;
    return report(key, ScreenTouch::Phase::Ended);
}

ScreenTouchSet ScreenTouchTracker::report(Key key, ScreenTouch::Phase phase) {
    ScreenTouchSet set;
    set.reserve(live_.size());
    for (const Live &live : live_) {
        set.push_back(live.touch);
        set.back().phase = live.key == key ? phase : ScreenTouch::Phase::Stationary;
    }
    if (phase == ScreenTouch::Phase::Ended || phase == ScreenTouch::Phase::Cancelled) {
        std::erase_if(live_, [&](const Live &l) { return l.key == key; });
    }
    return set;
}
