/*
 * Checks ScreenMirroring::hasMirroredOutputs on lists of output areas. The expected answer is true
 * only when two areas in the list are exactly equal, in any positions, and false for an empty or
 * single-entry list and for areas that only overlap or share just their position or just their
 * size.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/qt/overlay/ScreenMirroring.h"

namespace {

TEST(ScreenMirroring, TwoOutputsShowingTheSameAreaMirror) {
    struct Case {
        std::string name;
        QList<QRect> areas;
        bool mirrored;
    };
    const QRect laptop(0, 0, 1920, 1080);
    const Case cases[] = {
        {"no output", {}, false},
        {"one output", {laptop}, false},
        {"two side by side", {laptop, QRect(1920, 0, 1920, 1080)}, false},
        {"two the same", {laptop, laptop}, true},
        {"three with the last two the same",
         {QRect(0, 0, 1280, 1024), laptop.translated(1280, 0), laptop.translated(1280, 0)},
         true},
        {"three with the first and last the same",
         {laptop, QRect(1920, 0, 1280, 1024), laptop},
         true},
        {"two overlapping but not equal", {laptop, QRect(0, 0, 1280, 720)}, false},
        {"same place, other size", {laptop, QRect(0, 0, 1920, 1200)}, false},
        {"same size, other place", {laptop, QRect(10, 0, 1920, 1080)}, false},
    };
    // Each failure prints its case name, so the layout that failed can be told apart from the
    // others.
    for (const Case &c : cases) {
        EXPECT_EQ(ScreenMirroring::hasMirroredOutputs(c.areas), c.mirrored) << c.name;
    }
}

}  // namespace
