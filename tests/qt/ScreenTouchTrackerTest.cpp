/*
 * Tests ScreenTouchTracker, which turns pointer buttons and touch fingers into numbered touches
 * with phases, and two ScreenTouchSource helpers for device axes. Each script is a list of steps:
 * feed sends a step to the matching tracker method, and describe turns both the result and the
 * expected set into text so that a mismatch prints both in full. Each script runs on a fresh
 * tracker, so touch identities start at 1 and go up by one for each new touch. The source tests
 * check the scaling of a device axis to the root window and picking one axis out of a raw event's
 * masked values.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/qt/overlay/ScreenTouchSource.h"
#include "platform/qt/overlay/ScreenTouchTracker.h"

namespace {

using Phase = ScreenTouch::Phase;

// Press and Release take a button number, the finger inputs take a finger number, and Move and
// CancelAll ignore which.
enum class Input { Press, Move, Release, FingerBegin, FingerMove, FingerEnd, CancelAll };

struct Step {
    Input input;
    // The button, or the finger's number.
    int which;
    QPointF at;
    // Nothing when the step reports no event.
    std::optional<ScreenTouchSet> expected;
};

struct Script {
    std::string name;
    std::vector<Step> steps;
};

// Designated initialisers set identity, phase and location, and every other field of ScreenTouch
// keeps its default.
ScreenTouch touch(uint64_t identity, Phase phase, QPointF at) {
    return ScreenTouch{.identity = identity, .phase = phase, .location = at};
}

std::optional<ScreenTouchSet> feed(ScreenTouchTracker &tracker, const Step &step) {
    switch (step.input) {
        case Input::Press:
            return tracker.pointerPressed(step.which, step.at);
        case Input::Move:
            return tracker.pointerMoved(step.at);
        case Input::Release:
            return tracker.pointerReleased(step.which, step.at);
        case Input::FingerBegin:
            return tracker.touchBegan(step.which, step.at);
        case Input::FingerMove:
            return tracker.touchMoved(step.which, step.at);
        case Input::FingerEnd:
            return tracker.touchEnded(step.which, step.at);
        case Input::CancelAll:
            return tracker.cancelAll();
    }
    // Reached only when input holds a value outside the enum, and then it reports no event.
    return std::nullopt;
}

std::string describe(const std::optional<ScreenTouchSet> &set) {
    if (!set) {
        return "no event";
    }
    // The names are indexed by the phase's integer value, so this list has to follow the order of
    // Phase's enumerators.
    static const char *const names[] = {"Began", "Moved", "Stationary", "Ended", "Cancelled"};
    std::string text = "[";
    for (const ScreenTouch &t : *set) {
        text += " #" + std::to_string(t.identity) + " " + names[static_cast<int>(t.phase)] + " (" +
                std::to_string(t.location.x()) + ", " + std::to_string(t.location.y()) + ")";
    }
    return text + " ]";
}

const QPointF a(10, 10), b(20, 15), c(30, 40), d(400, 300), e(5, 700);

// Moving with no button held, moving to the same place, or ending or moving a finger the tracker
// does not know reports no event. A release ends its touch at the release point, a new press after
// that gets the next identity, and button numbers 4 and above press nothing. A second held button
// joins the running touch, which ends only at the last release. Other live touches appear as
// Stationary, finger 0 stays apart from the pointer, a second begin for a live finger counts as a
// move, and cancelling reports each live touch once.
const std::vector<Script> kScripts = {
    {"a press, a drag and a release make one touch; the next press is a new one",
     {
         {Input::Move, 0, a, std::nullopt},
         {Input::Press, 1, a, ScreenTouchSet{touch(1, Phase::Began, a)}},
         {Input::Move, 0, b, ScreenTouchSet{touch(1, Phase::Moved, b)}},
         {Input::Move, 0, b, std::nullopt},
         {Input::Move, 0, c, ScreenTouchSet{touch(1, Phase::Moved, c)}},
         {Input::Release, 1, d, ScreenTouchSet{touch(1, Phase::Ended, d)}},
         {Input::Move, 0, e, std::nullopt},
         {Input::Press, 1, e, ScreenTouchSet{touch(2, Phase::Began, e)}},
         {Input::Release, 1, e, ScreenTouchSet{touch(2, Phase::Ended, e)}},
     }},
    {"the middle and right buttons press too; the wheel and side buttons do not",
     {
         {Input::Press, 4, a, std::nullopt},
         {Input::Release, 4, a, std::nullopt},
         {Input::Press, 5, a, std::nullopt},
         {Input::Release, 5, a, std::nullopt},
         {Input::Press, 6, a, std::nullopt},
         {Input::Release, 7, a, std::nullopt},
         {Input::Press, 8, a, std::nullopt},
         {Input::Move, 0, b, std::nullopt},
         {Input::Release, 8, b, std::nullopt},
         {Input::Press, 2, b, ScreenTouchSet{touch(1, Phase::Began, b)}},
         {Input::Release, 2, b, ScreenTouchSet{touch(1, Phase::Ended, b)}},
         {Input::Press, 3, c, ScreenTouchSet{touch(2, Phase::Began, c)}},
         {Input::Release, 3, c, ScreenTouchSet{touch(2, Phase::Ended, c)}},
     }},
    {"a second button joins the touch, which ends at the last release",
     {
         {Input::Press, 1, a, ScreenTouchSet{touch(1, Phase::Began, a)}},
         {Input::Press, 3, a, std::nullopt},
         {Input::Release, 1, a, std::nullopt},
         {Input::Move, 0, b, ScreenTouchSet{touch(1, Phase::Moved, b)}},
         {Input::Press, 4, b, std::nullopt},
         {Input::Release, 3, c, ScreenTouchSet{touch(1, Phase::Ended, c)}},
         {Input::Move, 0, d, std::nullopt},
     }},
    {"the release of a button held before listening began ends nothing",
     {
         {Input::Release, 1, a, std::nullopt},
         {Input::Press, 2, a, ScreenTouchSet{touch(1, Phase::Began, a)}},
         {Input::Release, 1, a, std::nullopt},
         {Input::Release, 2, b, ScreenTouchSet{touch(1, Phase::Ended, b)}},
     }},
    {"each finger is a touch; the others are stationary in its events",
     {
         {Input::FingerBegin, 7, a, ScreenTouchSet{touch(1, Phase::Began, a)}},
         {Input::FingerBegin, 9, b,
          ScreenTouchSet{touch(1, Phase::Stationary, a), touch(2, Phase::Began, b)}},
         {Input::FingerMove, 7, c,
          ScreenTouchSet{touch(1, Phase::Moved, c), touch(2, Phase::Stationary, b)}},
         {Input::FingerMove, 7, c, std::nullopt},
         {Input::FingerEnd, 7, d,
          ScreenTouchSet{touch(1, Phase::Ended, d), touch(2, Phase::Stationary, b)}},
         {Input::FingerMove, 9, e, ScreenTouchSet{touch(2, Phase::Moved, e)}},
         {Input::FingerEnd, 9, e, ScreenTouchSet{touch(2, Phase::Ended, e)}},
         {Input::FingerMove, 9, a, std::nullopt},
         {Input::FingerEnd, 9, a, std::nullopt},
         // The device reuses a number once its finger is gone: a new touch.
         {Input::FingerBegin, 7, a, ScreenTouchSet{touch(3, Phase::Began, a)}},
     }},
    {"a finger and the pointer at once",
     {
         {Input::Press, 1, a, ScreenTouchSet{touch(1, Phase::Began, a)}},
         {Input::FingerBegin, 0, b,
          ScreenTouchSet{touch(1, Phase::Stationary, a), touch(2, Phase::Began, b)}},
         {Input::Release, 1, c,
          ScreenTouchSet{touch(1, Phase::Ended, c), touch(2, Phase::Stationary, b)}},
         {Input::FingerEnd, 0, b, ScreenTouchSet{touch(2, Phase::Ended, b)}},
     }},
    {"a finger's lost end: its next begin carries on the same touch",
     {
         {Input::FingerMove, 5, a, std::nullopt},
         {Input::FingerEnd, 5, a, std::nullopt},
         {Input::FingerBegin, 5, a, ScreenTouchSet{touch(1, Phase::Began, a)}},
         {Input::FingerBegin, 5, b, ScreenTouchSet{touch(1, Phase::Moved, b)}},
     }},
    {"cancelling reports every live touch once and forgets the held buttons",
     {
         {Input::CancelAll, 0, a, std::nullopt},
         {Input::Press, 1, a, ScreenTouchSet{touch(1, Phase::Began, a)}},
         {Input::FingerBegin, 4, b,
          ScreenTouchSet{touch(1, Phase::Stationary, a), touch(2, Phase::Began, b)}},
         {Input::CancelAll, 0, a,
          ScreenTouchSet{touch(1, Phase::Cancelled, a), touch(2, Phase::Cancelled, b)}},
         {Input::CancelAll, 0, a, std::nullopt},
         {Input::Move, 0, c, std::nullopt},
         {Input::Release, 1, c, std::nullopt},
         {Input::FingerMove, 4, c, std::nullopt},
         {Input::Press, 1, d, ScreenTouchSet{touch(3, Phase::Began, d)}},
     }},
};

// ASSERT_EQ stops a script at its first mismatch; the step index then locates the step within the
// script that SCOPED_TRACE names.
TEST(ScreenTouchTracker, ScriptsOfInputReportTheLiveTouchesWithTheirPhases) {
    for (const Script &script : kScripts) {
        SCOPED_TRACE(script.name);
        ScreenTouchTracker tracker;
        for (size_t i = 0; i < script.steps.size(); ++i) {
            const Step &step = script.steps[i];
            const std::optional<ScreenTouchSet> got = feed(tracker, step);
            ASSERT_EQ(describe(got), describe(step.expected)) << "step " << i;
        }
    }
}

// touchLocation gives a live finger's latest place and nothing once it has ended. The pointer's
// touch is not found under finger number 0, and pointerHeld tells whether a pointer button is
// down.
TEST(ScreenTouchTracker, AFingersLastPlaceIsKeptWhileItIsLiveAndAHeldButtonIsKnown) {
    ScreenTouchTracker tracker;
    EXPECT_FALSE(tracker.touchLocation(3));
    tracker.touchBegan(3, a);
    tracker.touchMoved(3, b);
    EXPECT_EQ(tracker.touchLocation(3), b);
    // The pointer's touch is not a finger.
    EXPECT_FALSE(tracker.pointerHeld());
    tracker.pointerPressed(1, c);
    EXPECT_TRUE(tracker.pointerHeld());
    EXPECT_FALSE(tracker.touchLocation(0));
    tracker.touchEnded(3, c);
    EXPECT_FALSE(tracker.touchLocation(3));
}

TEST(ScreenTouchSource, DeviceAxesScaleToTheRootWindow) {
    struct Case {
        double value, min, max;
        int extent;
        double expected;
    };
    // The expected values fit (value - min) / (max - min + 1) * extent. For example, 2048 in 0 to
    // 4095 over 1280 gives 2048 / 4096 * 1280 = 640, 4095 gives 1279.6875, and -50 in -100 to 99
    // over 800 gives 50 / 200 * 800 = 200. When max is not above min, the value comes back
    // unchanged.
    const Case cases[] = {
        {0, 0, 4095, 1280, 0},
        {2048, 0, 4095, 1280, 640},
        {4095, 0, 4095, 1280, 1279.6875},
        {100, 100, 1123, 1024, 0},
        {611.5, 100, 1123, 1024, 511.5},
        {-50, -100, 99, 800, 200},
        // No range: already pixels.
        {321.5, 0, 0, 1280, 321.5},
        {321.5, 10, 5, 1280, 321.5},
    };
    for (const Case &axis : cases) {
        EXPECT_DOUBLE_EQ(ScreenTouchSource::scaledAxis(axis.value, axis.min, axis.max, axis.extent),
                         axis.expected)
            << axis.value << " in [" << axis.min << ", " << axis.max << "] over " << axis.extent;
    }
}

TEST(ScreenTouchSource, ARawEventsAxisIsFoundAmongTheValuesItCarries) {
    struct Case {
        std::string name;
        std::vector<uint32_t> mask;
        std::vector<double> values;
        int axis;
        std::optional<double> expected;
    };
    // The mask is a bitset over axis numbers with 32 bits per word, and values holds one entry per
    // set bit in order, so an axis reads the entry at the count of set bits below it. Axis 34 is
    // bit 2 of the second word; one bit is set before it, so it reads values[1], which is 77. A
    // clear bit, an axis past the mask, a negative axis, or an index past the end of values gives
    // nothing.
    const Case cases[] = {
        {"x of x and y", {0b11}, {10, 20}, 0, 10.0},
        {"y of x and y", {0b11}, {10, 20}, 1, 20.0},
        {"y alone", {0b10}, {20}, 1, 20.0},
        {"x left out", {0b10}, {20}, 0, std::nullopt},
        {"y and a later axis, x left out", {0b1010}, {20, 0.5}, 1, 20.0},
        {"an axis of the second mask word", {0b1, 0b100}, {10, 77}, 34, 77.0},
        {"beyond the mask", {0b11}, {10, 20}, 40, std::nullopt},
        {"no mask", {}, {}, 0, std::nullopt},
        {"fewer values than bits", {0b11}, {10}, 1, std::nullopt},
        {"a negative axis", {0b11}, {10, 20}, -1, std::nullopt},
    };
    for (const Case &row : cases) {
        EXPECT_EQ(ScreenTouchSource::rawAxisValue(row.mask, row.values, row.axis), row.expected)
            << row.name;
    }
}

}  // namespace
