/*
 * Tests RSActionSheet, which stores closures by button index over a platform ActionSheet widget.
 * It runs a closure on clicked, will-dismiss or did-dismiss, depending on its handler type. The
 * tests drive it either by calling its delegate methods directly or by showing the widget and
 * clicking real buttons found by object name. Showing makes the object hold a strong reference to
 * itself, so callers may drop theirs. The tests track the object's life with weak_ptr and the
 * widget's with QPointer, and check that both go after dismissal.
 */
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/qt/support/QtTestSupport.h"
#include "utility/RSActionSheet.h"

namespace {

// What each closure saw when it ran: its name and whether the sheet was still on the screen.
struct Runs {
    // The entries at the same position in names and sheetVisible belong to the same run.
    std::vector<std::string> names;
    std::vector<bool> sheetVisible;
};

// Buttons "First", "Second" and the cancel button "Cancel" (indices 0, 1, 2), each with a
// closure that notes its run.
std::shared_ptr<RSActionSheet> choices(Runs &runs, RSActionSheetHandlerType type) {
    std::shared_ptr<RSActionSheet> sheet = RSActionSheet::initWithTitle(QStringLiteral("Choose"));
    sheet->setButtonHandlerType(type);
    ActionSheet *platform = sheet->actionSheet();
    // note captures runs by reference, so the Runs must outlive any call of the sheet's closures.
    // It also reads the widget's visibility at the moment each closure runs.
    auto note = [&runs, platform](const char *name) {
        return [&runs, platform, name] {
            runs.names.emplace_back(name);
            runs.sheetVisible.push_back(platform->isVisible());
        };
    };
    sheet->addButtonWithTitle(QStringLiteral("First"), note("first"));
    sheet->addButtonWithTitle(QStringLiteral("Second"), note("second"));
    sheet->addCancelButtonWithTitle(QStringLiteral("Cancel"), note("cancel"));
    return sheet;
}

QPushButton *button(QWidget *sheet, int index) {
    // Buttons are found by the object name action-sheet-button-N, where N is the index in add
    // order.
    return sheet->findChild<QPushButton *>(QStringLiteral("action-sheet-button-%1").arg(index));
}

TEST(RSActionSheet, EachTimingRunsTheClosureOnItsOwnEventOnly) {
    struct Case {
        std::uint64_t type;
        const char *runsOn;  // "clicked", "will", "did" or "" for none
    };
    // Types 3 and 1000 are outside the three named timings and must run nothing at any stage.
    for (const Case &c :
         {Case{0, "clicked"}, Case{1, "will"}, Case{2, "did"}, Case{3, ""}, Case{1000, ""}}) {
        SCOPED_TRACE(c.type);
        Runs runs;
        std::shared_ptr<RSActionSheet> sheet =
            choices(runs, static_cast<RSActionSheetHandlerType>(c.type));
        // After each stage, the run count is compared with the stages recorded so far, so a stage
        // is recorded only if it added a run. A closure that ran twice would show up as an extra
        // stage and fail the comparison.
        std::vector<std::string> ranOn;
        sheet->actionSheetClickedButtonAtIndex(sheet->actionSheet(), 1);
        if (!runs.names.empty()) {
            ranOn.emplace_back("clicked");
        }
        sheet->actionSheetWillDismissWithButtonIndex(sheet->actionSheet(), 1);
        if (runs.names.size() > ranOn.size()) {
            ranOn.emplace_back("will");
        }
        sheet->actionSheetDidDismissWithButtonIndex(sheet->actionSheet(), 1);
        if (runs.names.size() > ranOn.size()) {
            ranOn.emplace_back("did");
        }
        const std::vector<std::string> expected =
            *c.runsOn ? std::vector<std::string>{c.runsOn} : std::vector<std::string>{};
        EXPECT_EQ(ranOn, expected);
        // Index 1 is "Second", so every run must be that closure, once per expected stage.
        EXPECT_EQ(runs.names, std::vector<std::string>(expected.size(), "second"));
    }
}

// The caller builds, shows and lets go; a click on a real button then runs the closure at its
// time and the object goes right after did-dismiss.
TEST(RSActionSheet, AClickedSheetRunsItsClosureAndReleasesItself) {
    struct Case {
        RSActionSheetHandlerType type;
        std::vector<std::string> runDuringClick;
        std::vector<std::string> runAfterwards;
        bool visibleWhenRun;
    };
    // For OnClick and WillDismiss, the closure runs inside the click while the widget is still
    // visible. For DidDismiss, it runs only later, once the widget is hidden. Type 3 never runs
    // it, but the object is still released.
    const std::vector<Case> cases = {
        {RSActionSheetHandlerTypeOnClick, {"second"}, {"second"}, true},
        {RSActionSheetHandlerTypeWillDismiss, {"second"}, {"second"}, true},
        {RSActionSheetHandlerTypeDidDismiss, {}, {"second"}, false},
        {static_cast<RSActionSheetHandlerType>(3), {}, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<std::uint64_t>(c.type));
        Runs runs;
        std::shared_ptr<RSActionSheet> sheet = choices(runs, c.type);
        std::weak_ptr<RSActionSheet> weak = sheet;
        // QPointer turns null when the widget is deleted, which is how its release is seen after
        // the RSActionSheet is gone.
        QPointer<ActionSheet> platform = sheet->actionSheet();
        sheet->showInView(nullptr);
        // Showing is what sets strongSelf to the object itself.
        EXPECT_EQ(sheet->strongSelf(), sheet);
        EXPECT_TRUE(sheet->isVisible());
        // Dropping the caller's reference leaves the self-reference as the only owner.
        sheet.reset();
        ASSERT_FALSE(weak.expired()) << "a shown sheet keeps itself";

        // Clicking button 1 goes through the widget's own signals rather than through direct
        // delegate calls.
        QTest::mouseClick(button(platform, 1), Qt::LeftButton);
        EXPECT_EQ(runs.names, c.runDuringClick);
        // Waiting for release also gives a DidDismiss closure time to run, since it must run while
        // the object still exists.
        ASSERT_TRUE(qttest::waitUntil([&] { return weak.expired(); }));
        // Comparing after release confirms that a timing which ran during the click does not run
        // again at dismissal.
        EXPECT_EQ(runs.names, c.runAfterwards) << "exactly once";
        if (!runs.sheetVisible.empty()) {
            EXPECT_EQ(runs.sheetVisible.front(), c.visibleWhenRun);
        }
        EXPECT_TRUE(qttest::waitUntil([&] { return platform.isNull(); }))
            << "the sheet goes with the object";
    }
}

TEST(RSActionSheet, AfterDismissalTheObjectIsReleasedRightAfterItsClosure) {
    Runs runs;
    std::shared_ptr<RSActionSheet> sheet = choices(runs, RSActionSheetHandlerTypeDidDismiss);
    std::weak_ptr<RSActionSheet> weak = sheet;
    bool aliveDuringClosure = false;
    bool expiredOnNextTurn = false;
    // Storing under index 0 replaces the "first" closure, so the test can record the object's
    // state from inside it.
    sheet->storeHandler(
        [&] {
            // The object must still exist while its own closure runs. The queued call below runs
            // once the current event is handled, and it must find the object already released.
            aliveDuringClosure = !weak.expired();
            // The first thing the event loop does after did-dismiss has been handled.
            QMetaObject::invokeMethod(
                qApp, [&] { expiredOnNextTurn = weak.expired(); }, Qt::QueuedConnection);
        },
        0);
    QPointer<ActionSheet> platform = sheet->actionSheet();
    // The sheet is shown from a rect with a null view, and it must still show and respond to
    // clicks.
    sheet->showFromRect(QRectF(20, 20, 50, 20), nullptr, true);
    sheet.reset();
    QTest::mouseClick(button(platform, 0), Qt::LeftButton);
    // The wait is on the queued flag rather than on expiry. The flag is set true only if the
    // object was already gone when the queued call ran.
    ASSERT_TRUE(qttest::waitUntil([&] { return expiredOnNextTurn; }));
    EXPECT_TRUE(aliveDuringClosure);
}

// A caller that lets go of its last reference from inside the closure (the self-reference is
// gone right after it): nothing may touch the freed object.
TEST(RSActionSheet, ACallerMayLetGoFromInsideTheClosure) {
    for (RSActionSheetHandlerType type :
         {RSActionSheetHandlerTypeOnClick, RSActionSheetHandlerTypeDidDismiss}) {
        std::shared_ptr<RSActionSheet> sheet = RSActionSheet::init();
        sheet->setButtonHandlerType(type);
        std::weak_ptr<RSActionSheet> weak = sheet;
        int runs = 0;
        // The variable sheet is captured by reference, so resetting it inside the closure drops
        // the caller's last reference during the run. Together with the release of the
        // self-reference, this must still end in exactly one run and a deleted widget.
        sheet->addButtonWithTitle(QStringLiteral("Go"), [&] {
            ++runs;
            sheet.reset();
        });
        QPointer<ActionSheet> platform = sheet->actionSheet();
        sheet->showInView(nullptr);
        QTest::mouseClick(button(platform, 0), Qt::LeftButton);
        EXPECT_TRUE(qttest::waitUntil([&] { return weak.expired() && platform.isNull(); }));
        EXPECT_EQ(runs, 1);
    }
}

TEST(RSActionSheet, CancelWaysRunTheCancelClosureOrNothingAndStillRelease) {
    // A real, exposed window lets a click at (5, 5) land on it, outside the sheet shown from the
    // rect at (150, 150).
    QWidget view;
    view.resize(200, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    enum class Way { Button, Escape, Outside, DismissSheet };
    struct Case {
        const char *name;
        Way way;
        bool cancelClosure;
        std::vector<std::string> runs;
    };
    // Index 0 is Play and index 1 is the cancel button. Every way of cancelling must run only the
    // cancel closure, if one is set.
    const std::vector<Case> cases = {
        {"cancel button", Way::Button, true, {"cancel"}},
        {"cancel button, no closure", Way::Button, false, {}},
        {"escape", Way::Escape, true, {"cancel"}},
        {"click outside", Way::Outside, true, {"cancel"}},
        {"dismissSheetAnimated", Way::DismissSheet, true, {"cancel"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Runs runs;
        std::shared_ptr<RSActionSheet> sheet = RSActionSheet::init();
        sheet->setButtonHandlerType(RSActionSheetHandlerTypeDidDismiss);
        sheet->addButtonWithTitle(QStringLiteral("Play"), [&] { runs.names.emplace_back("play"); });
        // A default-constructed Handler is empty, so in that case nothing is stored under the
        // cancel index.
        sheet->addCancelButtonWithTitle(
            QStringLiteral("Cancel"),
            c.cancelClosure ? RSActionSheet::Handler([&] { runs.names.emplace_back("cancel"); })
                            : RSActionSheet::Handler());
        std::weak_ptr<RSActionSheet> weak = sheet;
        QPointer<ActionSheet> platform = sheet->actionSheet();
        sheet->showFromRect(QRectF(150, 150, 10, 10), &view, true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(platform));
        switch (c.way) {
            case Way::Button:
                QTest::mouseClick(button(platform, 1), Qt::LeftButton);
                break;
            case Way::Escape:
                QTest::keyClick(platform, Qt::Key_Escape);
                break;
            case Way::Outside:
                QTest::mouseClick(view.windowHandle(), Qt::LeftButton, {}, QPoint(5, 5));
                break;
            case Way::DismissSheet:
                sheet->dismissSheetAnimated(true);
                break;
        }
        // The caller lets go only after the dismissal has started, so the release depends on the
        // dismissal path, not on the caller.
        sheet.reset();
        ASSERT_TRUE(qttest::waitUntil([&] { return weak.expired(); }));
        EXPECT_EQ(runs.names, c.runs);
    }
}

TEST(RSActionSheet, DismissingASheetWithoutCancelButtonRunsNothing) {
    for (RSActionSheetHandlerType type :
         {RSActionSheetHandlerTypeOnClick, RSActionSheetHandlerTypeWillDismiss,
          RSActionSheetHandlerTypeDidDismiss}) {
        std::shared_ptr<RSActionSheet> sheet = RSActionSheet::init();
        sheet->setButtonHandlerType(type);
        int runs = 0;
        sheet->addButtonWithTitle(QStringLiteral("One"), [&] { ++runs; });
        // A destructive button is not a cancel button, so the cancel index stays at -1.
        sheet->addDestructiveButtonWithTitle(QStringLiteral("Delete"), [&] { ++runs; });
        // A closure under -1 would run if the dismissal used any index but -1.
        ASSERT_EQ(sheet->actionSheet()->cancelButtonIndex(), -1);
        std::weak_ptr<RSActionSheet> weak = sheet;
        sheet->showInView(nullptr);
        // Dismissing without animation must hide the widget at once, as the next check requires.
        sheet->dismissSheetAnimated(false);
        EXPECT_FALSE(sheet->isVisible());
        sheet.reset();
        ASSERT_TRUE(qttest::waitUntil([&] { return weak.expired(); }));
        EXPECT_EQ(runs, 0);
    }
}

TEST(RSActionSheet, ButtonIndicesFollowTheAddOrderWhateverTheirKind) {
    Runs runs;
    std::shared_ptr<RSActionSheet> sheet = choices(runs, RSActionSheetHandlerTypeOnClick);
    ActionSheet *platform = sheet->actionSheet();
    // The cancel button added last gets index 2. Indices count buttons in add order, and the
    // cancel mark points at that index.
    EXPECT_EQ(platform->numberOfButtons(), 3);
    EXPECT_EQ(platform->buttonTitleAtIndex(2), QStringLiteral("Cancel"));
    EXPECT_EQ(platform->cancelButtonIndex(), 2);
    std::vector<qint64> keys;
    // The closures are keyed by index. The keys must come out of the container in ascending order.
    for (const auto &[index, handler] : sheet->buttonActions()) {
        keys.push_back(index);
    }
    EXPECT_EQ(keys, (std::vector<qint64>{0, 1, 2}));
    sheet->invokeHandlerForButtonAtIndex(2);
    // Index 9 has no closure, so invoking it must do nothing.
    sheet->invokeHandlerForButtonAtIndex(9);
    EXPECT_EQ(runs.names, std::vector<std::string>{"cancel"});

    // A second cancel button takes the mark; the first one's closure stays under its index.
    sheet->addCancelButtonWithTitle(QStringLiteral("Close"),
                                    [&] { runs.names.emplace_back("close"); });
    EXPECT_EQ(platform->cancelButtonIndex(), 3);
    // A destructive button with an empty closure still takes index 4 but stores nothing. Erase
    // then takes index 5 and the destructive mark.
    sheet->addDestructiveButtonWithTitle(QStringLiteral("Delete"), {});
    sheet->addDestructiveButtonWithTitle(QStringLiteral("Erase"),
                                         [&] { runs.names.emplace_back("erase"); });
    EXPECT_EQ(platform->destructiveButtonIndex(), 5);
    EXPECT_EQ(sheet->buttonActions().count(4), 0u) << "no closure, nothing stored";

    // Moving the cancel mark moves no closure.
    sheet->setCancelButtonIndex(0);
    EXPECT_EQ(platform->cancelButtonIndex(), 0);
    runs.names.clear();
    // Indices 0, 2, 3 and 5 must still run first, cancel, close and erase. Closures stay with the
    // index they were added under.
    for (qint64 index : {0, 2, 3, 5}) {
        sheet->invokeHandlerForButtonAtIndex(index);
    }
    EXPECT_EQ(runs.names, (std::vector<std::string>{"first", "cancel", "close", "erase"}));
}

TEST(RSActionSheet, StoreHandlerKeepsTheEarlierClosureForANullOne) {
    std::shared_ptr<RSActionSheet> sheet = RSActionSheet::init();
    std::string ran;
    sheet->storeHandler([&] { ran += "a"; }, 4);
    // An empty closure leaves the "a" closure in place, so the invoke below still appends a.
    sheet->storeHandler({}, 4);
    sheet->invokeHandlerForButtonAtIndex(4);
    sheet->storeHandler([&] { ran += "b"; }, 4);
    sheet->invokeHandlerForButtonAtIndex(4);
    EXPECT_EQ(ran, "ab");

    // A closure that replaces itself while running still finishes.
    sheet->storeHandler(
        [&] {
            // Replacing the running closure must not cut it short: c is still appended, and the
            // next invoke runs the new closure.
            sheet->storeHandler([&] { ran += "d"; }, 4);
            ran += "c";
        },
        4);
    sheet->invokeHandlerForButtonAtIndex(4);
    sheet->invokeHandlerForButtonAtIndex(4);
    EXPECT_EQ(ran, "abcd");
}

TEST(RSActionSheet, ANullTitleShowsNone) {
    for (const std::shared_ptr<RSActionSheet> &sheet :
         {RSActionSheet::init(), RSActionSheet::initWithTitle(QString())}) {
        // A fresh sheet defaults to OnClick, holds no closures and has no self-reference until it
        // is shown.
        EXPECT_EQ(sheet->buttonHandlerType(), RSActionSheetHandlerTypeOnClick);
        EXPECT_TRUE(sheet->buttonActions().empty());
        EXPECT_EQ(sheet->strongSelf(), nullptr);
        // A null title makes no label at all, not an empty one.
        EXPECT_EQ(sheet->actionSheet()->findChild<QLabel *>(), nullptr);
    }
    std::shared_ptr<RSActionSheet> titled = RSActionSheet::initWithTitle(QStringLiteral("Share"));
    auto *label = titled->actionSheet()->findChild<QLabel *>(QStringLiteral("action-sheet-title"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), QStringLiteral("Share"));
}

}  // namespace
