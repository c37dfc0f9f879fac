#pragma once

#include <QPointF>

#include <cstdint>
#include <vector>

// One finger (or the pressed pointer) on the screen, as one event carries it.
struct ScreenTouch {
    enum class Phase { Began, Moved, Stationary, Ended, Cancelled };

    // The same value for the whole life of a touch, and no other live touch has it.
    uint64_t identity = 0;
    Phase phase = Phase::Began;
    // Where it is, in screen (root window) pixels.
    QPointF location;
};

// Every live touch of one event, in the order the event lists them; empty for an event without
// touches.
using ScreenTouchSet = std::vector<ScreenTouch>;
