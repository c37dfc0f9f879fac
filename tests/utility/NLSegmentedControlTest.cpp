/*
 * Compares NLSegmentedControl with its base SegmentedControl over three segments, counting
 * valueChanged emissions. The tests expect the NL control to report a click on the
 * already-selected segment, while the base control reports only a new selection. Either control
 * reports once per completed click at most, and nothing when press and release land on different
 * places. Selection set from code emits nothing and is reset to -1 when out of range. A control
 * deleted by its own valueChanged handler must not be touched afterwards.
 */
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

#include "tests/qt/support/QtTestSupport.h"
#include "utility/NLSegmentedControl.h"

namespace {

const QStringList kItems{QStringLiteral("Day"), QStringLiteral("Week"), QStringLiteral("Month")};

// Both branches convert to the base pointer. The 300x30 size gives the segments real rectangles,
// and starting at index 1 makes a click on 1 a reselection.
std::unique_ptr<SegmentedControl> makeControl(bool reportsReselection) {
    std::unique_ptr<SegmentedControl> control = reportsReselection
                                                    ? std::make_unique<NLSegmentedControl>(kItems)
                                                    : std::make_unique<SegmentedControl>(kItems);
    control->resize(300, 30);
    control->setSelectedSegmentIndex(1);
    return control;
}

QPoint centreOf(const SegmentedControl &control, int segment) {
    return control.segmentRect(segment).center();
}

// Each case gives the control kind, the clicked segment and the number of valueChanged emissions
// expected.
TEST(NLSegmentedControlTest, EveryCompletedClickReportsOneChange) {
    const struct {
        bool reportsReselection;
        int clicked;
        int changes;
    } cases[] = {
        {true, 1, 1},  // the selected segment again
        {true, 2, 1},  // another segment: the control's own report, and no second one
        {true, 0, 1},  {false, 1, 0},  // the plain control reports only a new selection
        {false, 2, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.reportsReselection ? "reports" : "plain") << ", segment " << c.clicked);
        std::unique_ptr<SegmentedControl> control = makeControl(c.reportsReselection);
        QSignalSpy changes(control.get(), &SegmentedControl::valueChanged);
        QTest::mouseClick(control.get(), Qt::LeftButton, Qt::NoModifier,
                          centreOf(*control, c.clicked));
        EXPECT_EQ(changes.count(), c.changes);
        EXPECT_EQ(control->selectedSegmentIndex(), c.clicked);
    }
}

// The release at (150,60) is below the 30-pixel-high control, so it is outside it.
TEST(NLSegmentedControlTest, APressReleasedElsewhereChoosesNothing) {
    for (bool reportsReselection : {true, false}) {
        SCOPED_TRACE(reportsReselection);
        std::unique_ptr<SegmentedControl> control = makeControl(reportsReselection);
        QSignalSpy changes(control.get(), &SegmentedControl::valueChanged);
        // Pressed on the selected segment, released on another; then pressed on another and
        // released outside the control.
        QTest::mousePress(control.get(), Qt::LeftButton, Qt::NoModifier, centreOf(*control, 1));
        QTest::mouseRelease(control.get(), Qt::LeftButton, Qt::NoModifier, centreOf(*control, 2));
        QTest::mousePress(control.get(), Qt::LeftButton, Qt::NoModifier, centreOf(*control, 0));
        QTest::mouseRelease(control.get(), Qt::LeftButton, Qt::NoModifier, QPoint(150, 60));
        EXPECT_EQ(changes.count(), 0);
        EXPECT_EQ(control->selectedSegmentIndex(), 1);
    }
}

// Index 3 is past the last of three items and becomes -1. Shrinking the list to one item keeps
// index 0, and an empty list resets to -1. None of these emit.
TEST(NLSegmentedControlTest, SelectionFromCodeIsQuietAndHeldInRange) {
    NLSegmentedControl control(kItems);
    QSignalSpy changes(&control, &SegmentedControl::valueChanged);
    control.setSelectedSegmentIndex(2);
    EXPECT_EQ(control.selectedSegmentIndex(), 2);
    control.setSelectedSegmentIndex(3);
    EXPECT_EQ(control.selectedSegmentIndex(), -1);
    control.setSelectedSegmentIndex(0);
    control.setItems({QStringLiteral("One")});
    EXPECT_EQ(control.selectedSegmentIndex(), 0);
    control.setSelectedSegmentIndex(0);
    control.setItems({});
    EXPECT_EQ(control.selectedSegmentIndex(), -1);
    EXPECT_EQ(changes.count(), 0);
    // With nothing selected, a click on a segment selects it and reports once.
    control.setItems(kItems);
    // Resized after setItems so the new segments have rectangles before the click.
    control.resize(300, 30);
    QTest::mouseClick(&control, Qt::LeftButton, Qt::NoModifier, centreOf(control, 2));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(control.selectedSegmentIndex(), 2);
}

// Each case covers one emission path where the handler may delete the control mid-click.
TEST(NLSegmentedControlTest, AControlDeletedByItsOwnChangeHandlerIsNotTouchedAgain) {
    const struct {
        bool reportsReselection;
        int clicked;
    } cases[] = {
        {true, 1},   // the report of the selected segment again
        {true, 2},   // the report of a new selection, followed by the reselection check
        {false, 2},  // the plain control's report
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.reportsReselection ? "reports" : "plain") << ", segment " << c.clicked);
        // Ownership passes to the handler lambda, which deletes the control when valueChanged
        // fires.
        SegmentedControl *control = makeControl(c.reportsReselection).release();
        const QPoint point = centreOf(*control, c.clicked);
        const QPointer<SegmentedControl> watched(control);
        QObject::connect(control, &SegmentedControl::valueChanged, [control] { delete control; });
        QTest::mousePress(control, Qt::LeftButton, Qt::NoModifier, point);
        QTest::mouseRelease(control, Qt::LeftButton, Qt::NoModifier, point);
        EXPECT_TRUE(watched.isNull());
        // If the handler never ran, this frees the control; if it did, watched is null and
        // deleting null does nothing.
        delete watched.data();
    }
}

}  // namespace
