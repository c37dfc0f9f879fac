/*
 * Exercises the ActionSheet widget through a recording delegate: buttons are added in order,
 * marked as cancel or destructive, and chosen by click, Escape, a click outside, or by code.
 * Recorder logs every delegate callback together with whether the sheet was visible at that
 * moment. That lets the tests check both the order clicked, will, did and that did arrives only
 * once the sheet is hidden. Sheets live in SheetPtr, whose deleter calls dispose(). makeSheet
 * builds the common two-button sheet, with an optional Cancel button at index 2. Placement tests
 * compare the sheet's global geometry with anchors mapped from host widgets.
 */
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/widgets/ActionSheet.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

// Writes down each call as "<event> <index> <visible|hidden>".
class Recorder final : public ActionSheetDelegate {
public:
    void actionSheetClickedButtonAtIndex(ActionSheet *sheet, qint64 index) override {
        note("clicked", sheet, index);
    }
    void actionSheetWillDismissWithButtonIndex(ActionSheet *sheet, qint64 index) override {
        note("will", sheet, index);
    }
    void actionSheetDidDismissWithButtonIndex(ActionSheet *sheet, qint64 index) override {
        note("did", sheet, index);
    }

    // Filled in the order the callbacks arrive. Tests compare it whole or by position, so an
    // extra, missing or reordered callback fails them.
    std::vector<std::string> calls;

private:
    // Reads visibility at the moment of the callback. This is how the tests tell that will-dismiss
    // fires while the sheet is still up and did-dismiss fires after it is gone.
    void note(const char *event, ActionSheet *sheet, qint64 index) {
        calls.push_back(std::string(event) + " " + std::to_string(index) +
                        (sheet->isVisible() ? " visible" : " hidden"));
    }
};

// Deleter for SheetPtr: it releases the sheet through dispose() rather than delete, so the tests
// release sheets the same way the Owner test does from inside a callback.
struct Disposer {
    void operator()(ActionSheet *sheet) const { sheet->dispose(); }
};
using SheetPtr = std::unique_ptr<ActionSheet, Disposer>;

// Titles the sheet, attaches the shared recorder as delegate, and adds First at index 0 and Second
// at index 1. With withCancel, Cancel lands at index 2 and is marked as the cancel button using
// the index that addButtonWithTitle returned.
SheetPtr makeSheet(const std::shared_ptr<Recorder> &recorder, bool withCancel) {
    SheetPtr sheet(new ActionSheet(QStringLiteral("Pick one")));
    sheet->setDelegate(recorder);
    sheet->addButtonWithTitle(QStringLiteral("First"));
    sheet->addButtonWithTitle(QStringLiteral("Second"));
    if (withCancel) {
        sheet->setCancelButtonIndex(sheet->addButtonWithTitle(QStringLiteral("Cancel")));
    }
    return sheet;
}

// Shows the widget as a window at that geometry; false when it never reached the screen.
bool showAt(QWidget &window, const QRect &frame) {
    window.setGeometry(frame);
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

// Looks a button up by an object name numbered with its index; returns null when the index has no
// button.
QPushButton *button(ActionSheet *sheet, int index) {
    return sheet->findChild<QPushButton *>(QStringLiteral("action-sheet-button-%1").arg(index));
}

// addButtonWithTitle returns each new index in turn, starting at 0, and both marks start at -1
// until set.
TEST(ActionSheet, ButtonsInAddOrderWithTitleAndMarks) {
    SheetPtr sheet(new ActionSheet(QStringLiteral("Options")));
    EXPECT_EQ(sheet->addButtonWithTitle(QStringLiteral("Delete")), 0);
    EXPECT_EQ(sheet->addButtonWithTitle(QStringLiteral("Play")), 1);
    EXPECT_EQ(sheet->addButtonWithTitle(QStringLiteral("Cancel")), 2);
    EXPECT_EQ(sheet->cancelButtonIndex(), -1);
    EXPECT_EQ(sheet->destructiveButtonIndex(), -1);
    sheet->setDestructiveButtonIndex(0);
    sheet->setCancelButtonIndex(2);
    EXPECT_EQ(sheet->numberOfButtons(), 3);
    EXPECT_EQ(sheet->buttonTitleAtIndex(1), QStringLiteral("Play"));
    // An index past the end, or a negative one, yields an empty title rather than an error.
    EXPECT_TRUE(sheet->buttonTitleAtIndex(3).isEmpty());
    EXPECT_TRUE(sheet->buttonTitleAtIndex(-1).isEmpty());

    auto *title = sheet->findChild<QLabel *>(QStringLiteral("action-sheet-title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), QStringLiteral("Options"));
    // The destructive button carries a colour in its style sheet and the cancel button a bold
    // font; an unmarked button has no style sheet at all.
    EXPECT_TRUE(button(sheet.get(), 0)->styleSheet().contains(QStringLiteral("#d0021b")));
    EXPECT_TRUE(button(sheet.get(), 1)->styleSheet().isEmpty());
    EXPECT_TRUE(button(sheet.get(), 2)->font().bold());

    sheet->setCancelButtonIndex(7);
    EXPECT_EQ(sheet->cancelButtonIndex(), -1) << "an index without a button marks none";
    // Besides resetting the index, the out-of-range value also takes the bold font off the button
    // that was cancel before.
    EXPECT_FALSE(button(sheet.get(), 2)->font().bold());

    // A null title and an empty title alike leave the title label out entirely.
    for (const QString &none : {QString(), QStringLiteral("")}) {
        SheetPtr untitled(new ActionSheet(none));
        EXPECT_EQ(untitled->findChild<QLabel *>(), nullptr);
    }
}

// Clicked and will-dismiss arrive inside the mouse click while the sheet is still visible.
// Did-dismiss comes later, so the test waits for the third entry instead of checking it at once.
TEST(ActionSheet, AChosenButtonIsClickedThenWillThenDidAfterItLeftTheScreen) {
    auto recorder = std::make_shared<Recorder>();
    SheetPtr sheet = makeSheet(recorder, true);
    sheet->showFromRect(QRectF(10, 10, 40, 20), nullptr, true);
    ASSERT_TRUE(sheet->isVisible());

    QTest::mouseClick(button(sheet.get(), 1), Qt::LeftButton);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"clicked 1 visible", "will 1 visible"}));
    // By the time mouseClick returns, the sheet is already hidden, though did-dismiss has not been
    // delivered yet.
    EXPECT_FALSE(sheet->isVisible());
    ASSERT_TRUE(qttest::waitUntil([&] { return recorder->calls.size() == 3; }));
    EXPECT_EQ(recorder->calls[2], "did 1 hidden");

    // Shown again, it answers again.
    sheet->showInView(nullptr);
    // The second round appends to the same log as entries 3 to 5, so its did-dismiss is at
    // position 5.
    QTest::mouseClick(button(sheet.get(), 0), Qt::LeftButton);
    ASSERT_TRUE(qttest::waitUntil([&] { return recorder->calls.size() == 6; }));
    EXPECT_EQ(recorder->calls[5], "did 0 hidden");
}

// Each case shows a non-animated sheet over a separate window and dismisses it without touching a
// button. The reported index is the cancel index: 2 with the Cancel button, -1 without. The full
// clicked, will, did sequence still fires either way.
TEST(ActionSheet, EscapeAndAClickOutsideChooseTheCancelButton) {
    QWidget outside;
    ASSERT_TRUE(showAt(outside, QRect(0, 0, 300, 300)));

    struct Case {
        const char *name;
        bool withCancel;
        bool escape;
        const char *index;
    };
    for (const Case &c : {Case{"escape", true, true, "2"}, Case{"outside", true, false, "2"},
                          Case{"escape, no cancel", false, true, "-1"},
                          Case{"outside, no cancel", false, false, "-1"}}) {
        SCOPED_TRACE(c.name);
        auto recorder = std::make_shared<Recorder>();
        SheetPtr sheet = makeSheet(recorder, c.withCancel);
        // Well away from the click outside.
        sheet->showFromRect(QRectF(500, 400, 10, 10), &outside, false);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        if (c.escape) {
            QTest::keyClick(sheet.get(), Qt::Key_Escape);
        } else {
            // Clicks the outside window at (5, 5), inside its 300 by 300 area and far from the
            // sheet's anchor at (500, 400).
            QTest::mouseClick(outside.windowHandle(), Qt::LeftButton, {}, QPoint(5, 5));
        }
        ASSERT_TRUE(qttest::waitUntil([&] { return recorder->calls.size() == 3; }));
        const std::string index = c.index;
        EXPECT_EQ(recorder->calls, (std::vector<std::string>{"clicked " + index + " visible",
                                                             "will " + index + " visible",
                                                             "did " + index + " hidden"}));
    }
}

// A sheet that was never shown ignores dismissal. processEvents gives any queued callback a chance
// to arrive before the empty check.
TEST(ActionSheet, DismissalByCodeSkipsClickedAndNeedsASheetOnScreen) {
    auto recorder = std::make_shared<Recorder>();
    SheetPtr sheet = makeSheet(recorder, true);
    sheet->dismissWithClickedButtonIndex(0, true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(recorder->calls.empty()) << "a sheet never shown has nothing to dismiss";

    sheet->showFromRect(QRectF(0, 0, 10, 10), nullptr, false);
    // Dismissal by code yields will and did but never clicked. Of two back-to-back dismissals,
    // only the first counts: the -1 call starts the dismissal and the call with index 0 adds
    // nothing. The extra processEvents lets a stray second pair show up before the final
    // comparison.
    sheet->dismissWithClickedButtonIndex(-1, false);
    sheet->dismissWithClickedButtonIndex(0, false);
    ASSERT_TRUE(qttest::waitUntil([&] { return recorder->calls.size() >= 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"will -1 visible", "did -1 hidden"}));
}

// Anchored to a rectangle in view coordinates, the sheet goes directly below the rectangle's
// global bottom edge and is centred on it within one pixel.
TEST(ActionSheet, PlacedNearItsAnchorAndKeptOnTheScreen) {
    QWidget view;
    ASSERT_TRUE(showAt(view, QRect(50, 40, 400, 300)));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();

    auto recorder = std::make_shared<Recorder>();
    SheetPtr sheet = makeSheet(recorder, true);
    const QRect anchor(view.mapToGlobal(QPoint(100, 20)), QSize(60, 30));
    sheet->showFromRect(QRectF(100, 20, 60, 30), &view, true);
    EXPECT_EQ(sheet->geometry().top(), anchor.bottom() + 1) << "just below the rectangle";
    EXPECT_LE(std::abs(sheet->geometry().center().x() - anchor.center().x()), 1);

    // No room below: above it instead.
    const QPoint low = view.mapFromGlobal(QPoint(screen.center().x(), screen.bottom() - 20));
    // An anchor 20 pixels above the screen's bottom edge leaves too little room below. The sheet's
    // bottom must then sit one pixel above the anchor's top.
    sheet->showFromRect(QRectF(low.x(), low.y(), 10, 10), &view, true);
    EXPECT_EQ(sheet->geometry().bottom(), view.mapToGlobal(low).y() - 1);

    // Near a corner, the whole sheet stays on the screen.
    const QPoint corner = view.mapFromGlobal(screen.topLeft());
    // A 2 by 2 anchor at the screen's top-left corner would push a centred sheet off the left
    // edge, so its geometry must be clamped inside the available area.
    sheet->showFromRect(QRectF(corner.x(), corner.y(), 2, 2), &view, true);
    EXPECT_TRUE(screen.contains(sheet->geometry()));

    // showInView aligns the sheet's bottom edge with the view's bottom edge in global coordinates.
    sheet->showInView(&view);
    const QRect viewRect(view.mapToGlobal(QPoint(0, 0)), view.size());
    EXPECT_EQ(sheet->geometry().bottom(), viewRect.bottom()) << "at the bottom of the view";

    // Closes the sheet by code so that exactly will and did, two entries, are delivered before the
    // test ends.
    sheet->dismissWithClickedButtonIndex(2, false);
    EXPECT_TRUE(qttest::waitUntil([&] { return recorder->calls.size() == 2; }));
}

// A toolbar at the top and a tab bar at the bottom of a vertical layout, with a stretch between
// them. A toolbar action anchors the sheet below its widget, while a tab bar anchors it above
// itself.
TEST(ActionSheet, BarsAndBarItemsAnchorTheSheet) {
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *toolbar = new QToolBar(&window);
    QAction *item = toolbar->addAction(QStringLiteral("Share"));
    auto *tabBar = new QTabBar(&window);
    tabBar->addTab(QStringLiteral("Home"));
    layout->addWidget(toolbar);
    layout->addStretch();
    layout->addWidget(tabBar);
    ASSERT_TRUE(showAt(window, QRect(100, 100, 500, 400)));
    // The global rectangle of a widget, for comparison with the sheet's screen geometry.
    const auto global = [](const QWidget *w) { return QRect(w->mapToGlobal(QPoint()), w->size()); };

    auto recorder = std::make_shared<Recorder>();
    SheetPtr sheet = makeSheet(recorder, true);
    sheet->showFromBarButtonItem(item, true);
    EXPECT_EQ(sheet->geometry().top(), global(toolbar->widgetForAction(item)).bottom() + 1);
    sheet->showFromTabBar(tabBar);
    EXPECT_EQ(sheet->geometry().bottom(), global(tabBar).top() - 1);
    // A toolbar at the top of the screen leaves no room above: the sheet goes below it.
    window.move(0, 0);
    // Lets the move take effect before the toolbar's global position is read.
    QCoreApplication::processEvents();
    sheet->showFromToolbar(toolbar);
    EXPECT_EQ(sheet->geometry().top(), global(toolbar).bottom() + 1);

    sheet->dismissWithClickedButtonIndex(2, false);
    EXPECT_TRUE(qttest::waitUntil([&] { return recorder->calls.size() == 2; }));
}

// The delegate's owner lets go of the sheet from inside did-dismiss; the sheet must outlive
// that call and go afterwards.
TEST(ActionSheet, DisposedFromInsideItsOwnDelegateCall) {
    // Owner holds the only SheetPtr and resets it inside did-dismiss, so dispose() runs while the
    // sheet is still inside its own delegate call.
    struct Owner final : ActionSheetDelegate {
        SheetPtr sheet;
        void actionSheetClickedButtonAtIndex(ActionSheet *, qint64) override {}
        void actionSheetWillDismissWithButtonIndex(ActionSheet *, qint64) override {}
        void actionSheetDidDismissWithButtonIndex(ActionSheet *, qint64) override { sheet.reset(); }
    };
    auto owner = std::make_shared<Owner>();
    owner->sheet.reset(new ActionSheet(QString()));
    owner->sheet->setDelegate(owner);
    owner->sheet->addButtonWithTitle(QStringLiteral("Only"));
    // The QPointer turns null once the QObject is destroyed, which lets the test see the deletion
    // after the owner has already dropped its pointer.
    QPointer<ActionSheet> watched = owner->sheet.get();
    owner->sheet->showInView(nullptr);
    QTest::mouseClick(button(watched, 0), Qt::LeftButton);
    EXPECT_TRUE(qttest::waitUntil([&] { return watched.isNull(); }));
    // An empty owner pointer proves the reset inside did-dismiss actually ran.
    EXPECT_EQ(owner->sheet, nullptr);
}

}  // namespace
