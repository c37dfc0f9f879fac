/*
 * Checks that NLPassthroughView, NLPassthroughNavigationBar, NLPassthroughTableView and
 * NLClipTouchView let mouse input fall through to the widget behind them wherever none of their
 * children take it. Most tests build a Scene: a window holding a full-size "behind" button, the
 * view under test on top of it, and one child button on the view. They then click real window
 * coordinates and count which button emitted clicked. Other tests call pointInside or hitTest
 * directly, or send events to a view with sendEvent, to pin down the hit rules without the
 * window's routing.
 */
#include <QGraphicsOpacityEffect>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tests/qt/support/QtTestSupport.h"
#include "utility/NLClipTouchView.h"
#include "utility/NLPassthroughNavigationBar.h"
#include "utility/NLPassthroughTableView.h"
#include "utility/NLPassthroughView.h"

namespace {

// Ways a child can be made to take no clicks; the tests expect a view to ignore a child in any
// state but Normal.
enum class ChildState { Normal, Hidden, Transparent, Disabled, MouseTransparent };

// Normal changes nothing. Transparent parents the effect to the child, so it is destroyed with the
// child. The other cases each set one widget flag.
void apply(QWidget *child, ChildState state) {
    switch (state) {
        case ChildState::Normal:
            break;
        case ChildState::Hidden:
            child->hide();
            break;
        case ChildState::Transparent: {
            auto *effect = new QGraphicsOpacityEffect(child);
            effect->setOpacity(0.0);
            child->setGraphicsEffect(effect);
            break;
        }
        case ChildState::Disabled:
            child->setEnabled(false);
            break;
        case ChildState::MouseTransparent:
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
            break;
    }
}

const char *name(ChildState state) {
    switch (state) {
        case ChildState::Normal:
            return "normal";
        case ChildState::Hidden:
            return "hidden";
        case ChildState::Transparent:
            return "opacity 0";
        case ChildState::Disabled:
            return "disabled";
        case ChildState::MouseTransparent:
            return "transparent for the mouse";
    }
    return "";
}

using Maker = std::function<QWidget *(QWidget *parent)>;

struct Kind {
    const char *name;
    Maker make;
};

// Every test that loops over kKinds runs once per kind. Each maker parents the new widget, so the
// parent owns and deletes it.
const Kind kKinds[] = {
    {"view", [](QWidget *parent) -> QWidget * { return new NLPassthroughView(parent); }},
    {"navigation bar",
     [](QWidget *parent) -> QWidget * { return new NLPassthroughNavigationBar(parent); }},
    {"table view", [](QWidget *parent) -> QWidget * { return new NLPassthroughTableView(parent); }},
    {"clip view", [](QWidget *parent) -> QWidget * { return new NLClipTouchView(parent); }},
};

// A window with a button filling it, a touch-transparent view over the whole button, and a
// button on that view in its lower right corner. Clicks go through the window, so Qt picks the
// receiver as it does for the user's clicks.
class Scene {
public:
    // The view is created after the behind button, so it is stacked above it. The child spans x
    // 200..279 and y 150..189, so kOnChild (240,170) falls on it and kEmpty (150,100) does not.
    // Waiting for exposure ensures later clicks go through a mapped window.
    explicit Scene(const Maker &make) {
        window.resize(300, 200);
        behind = new QPushButton(QStringLiteral("behind"), &window);
        behind->setGeometry(0, 0, 300, 200);
        view = make(&window);
        view->setGeometry(0, 0, 300, 200);
        child = new QPushButton(QStringLiteral("child"), view);
        child->setGeometry(200, 150, 80, 40);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Clicks at a point of the window; gives the clicks that the button behind and the child got.
    std::pair<int, int> click(const QPoint &point) {
        // New spies on each call make the returned counts cover this one click only.
        QSignalSpy behindClicks(behind, &QPushButton::clicked);
        std::unique_ptr<QSignalSpy> childClicks;
        // child is null once the view has been deleted, and its count is then reported as 0.
        if (child != nullptr) {
            childClicks = std::make_unique<QSignalSpy>(child.data(), &QPushButton::clicked);
        }
        // Clicking the QWindow handle instead of a widget lets Qt's own window-to-widget dispatch
        // pick the receiver.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, point);
        return {static_cast<int>(behindClicks.count()),
                childClicks ? static_cast<int>(childClicks->count()) : 0};
    }

    static constexpr QPoint kEmpty{150, 100};
    static constexpr QPoint kOnChild{240, 170};

    QWidget window;
    QPushButton *behind = nullptr;
    QWidget *view = nullptr;
    // QPointer goes null when the view, and with it this child, is destroyed.
    QPointer<QPushButton> child;  // goes with the view
};

// The third click checks that a click passed through leaves no state that misroutes the next one.
TEST(NLPassthroughViewsTest, EmptyAreaPassesClicksToTheWidgetBehind) {
    for (const Kind &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        Scene scene(kind.make);
        EXPECT_EQ(scene.click(Scene::kEmpty), std::make_pair(1, 0));
        EXPECT_EQ(scene.click(Scene::kOnChild), std::make_pair(0, 1));
        // Still routed right after a click went through.
        EXPECT_EQ(scene.click(Scene::kEmpty), std::make_pair(1, 0));
    }
}

// The behind button's handler deletes the view while the click is still being delivered. The test
// expects no crash and the view gone. It then expects a click at kOnChild to reach the behind
// button, since the child went with the view.
TEST(NLPassthroughViewsTest, TheWidgetBehindMayDestroyTheViewItGotTheClickThrough) {
    for (const Kind &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        Scene scene(kind.make);
        QPointer<QWidget> view = scene.view;
        QObject::connect(scene.behind, &QPushButton::clicked, [&view] { delete view.data(); });
        EXPECT_EQ(scene.click(Scene::kEmpty).first, 1);
        EXPECT_TRUE(view.isNull());
        // The next click goes straight to the button.
        EXPECT_EQ(scene.click(Scene::kOnChild).first, 1);
    }
}

// Four kinds times four states gives sixteen scenes; in each one the child's own area must pass
// the click to the button behind.
TEST(NLPassthroughViewsTest, ChildrenThatTakeNoTouchLetClicksThrough) {
    for (const Kind &kind : kKinds) {
        for (ChildState state : {ChildState::Hidden, ChildState::Transparent, ChildState::Disabled,
                                 ChildState::MouseTransparent}) {
            SCOPED_TRACE(std::string(kind.name) + ", child " + name(state));
            Scene scene(kind.make);
            apply(scene.child.data(), state);
            EXPECT_EQ(scene.click(Scene::kOnChild), std::make_pair(1, 0));
        }
    }
}

// front is created last, so it is topmost. Its child spans x 10..69 and y 10..39, so (40,25) hits
// frontChild. kOnChild passes through front to the back view's child, and kEmpty passes through
// both views.
TEST(NLPassthroughViewsTest, StackedPassthroughViewsBothLetClicksThrough) {
    Scene scene([](QWidget *parent) -> QWidget * { return new NLPassthroughView(parent); });
    auto *front = new NLPassthroughView(&scene.window);
    front->setGeometry(0, 0, 300, 200);
    auto *frontChild = new QPushButton(QStringLiteral("front"), front);
    frontChild->setGeometry(10, 10, 60, 30);
    // A child added to an already shown window is not shown until show is called.
    front->show();
    QSignalSpy frontClicks(frontChild, &QPushButton::clicked);
    EXPECT_EQ(scene.click(Scene::kEmpty), std::make_pair(1, 0));
    EXPECT_EQ(scene.click(Scene::kOnChild), std::make_pair(0, 1));
    EXPECT_EQ(scene.click(QPoint(40, 25)), std::make_pair(0, 0));
    EXPECT_EQ(frontClicks.count(), 1);
}

// Counts the wheel events and presses it gets, taking them.
class Counter : public QWidget {
public:
    using QWidget::QWidget;
    int wheels = 0;
    int presses = 0;

protected:
    // Accepting stops the event from propagating further to the parent window.
    void wheelEvent(QWheelEvent *event) override {
        ++wheels;
        event->accept();
    }
    void mousePressEvent(QMouseEvent *event) override {
        ++presses;
        event->accept();
    }
};

// sendEvent delivers straight to the view and skips the window's hit testing, so the view itself
// must forward these events to the widget behind.
TEST(NLPassthroughViewsTest, WheelAndPressesMadeInCodeReachTheWidgetBehind) {
    QWidget window;
    window.resize(200, 200);
    auto *behind = new Counter(&window);
    behind->setGeometry(0, 0, 200, 200);
    auto *view = new NLPassthroughView(&window);
    view->setGeometry(0, 0, 200, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const QPointF local(50, 50);
    const QPointF global = view->mapToGlobal(local);
    // An angle delta of 120 is one standard wheel notch in Qt's eighths of a degree.
    QWheelEvent wheel(local, global, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view, &wheel);
    EXPECT_EQ(behind->wheels, 1);
    // Two presses alike in every field, as code may send them, are two presses.
    for (int i = 0; i < 2; ++i) {
        QMouseEvent press(QEvent::MouseButtonPress, local, local, global, Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, local, local, global, Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &press);
        QCoreApplication::sendEvent(view, &release);
    }
    EXPECT_EQ(behind->presses, 2);
}

// The child covers x 10..<40 and y 20..<60 as a half-open area. So (39.5,59.5) is inside, while
// (40,60) and (9.5,30) are not. (65,65) lies in the second child, and (50,50) lies in neither. An
// empty view reports no point inside.
TEST(NLPassthroughViewsTest, PointInsideOnlyOverChildrenThatCount) {
    NLPassthroughView view;
    view.resize(100, 100);
    EXPECT_FALSE(view.pointInside(QPointF(50, 50), nullptr));
    auto *child = new QWidget(&view);
    child->setGeometry(10, 20, 30, 40);
    auto *other = new QWidget(&view);
    other->setGeometry(60, 60, 10, 10);
    const struct {
        QPointF point;
        bool inside;
    } points[] = {{{10, 20}, true},   {{39.5, 59.5}, true}, {{40, 60}, false},
                  {{9.5, 30}, false}, {{65, 65}, true},     {{50, 50}, false}};
    for (const auto &p : points) {
        SCOPED_TRACE(testing::Message() << p.point.x() << "," << p.point.y());
        EXPECT_EQ(view.pointInside(p.point, nullptr), p.inside);
    }
    for (ChildState state : {ChildState::Hidden, ChildState::Transparent, ChildState::Disabled,
                             ChildState::MouseTransparent}) {
        SCOPED_TRACE(name(state));
        // Each ignored child covers the whole view and is deleted before the next state, so the
        // states never combine.
        auto *ignored = new QWidget(&view);
        ignored->setGeometry(0, 0, 100, 100);
        apply(ignored, state);
        EXPECT_FALSE(view.pointInside(QPointF(50, 50), nullptr));
        delete ignored;
    }
}

// A 3x3 model gives the header columns; the ASSERT stops the test before probing an empty header
// rectangle.
TEST(NLPassthroughViewsTest, TableRowsAreaDoesNotCountButItsHeaderDoes) {
    NLPassthroughTableView table;
    QStandardItemModel model(3, 3);
    table.setModel(&model);
    table.resize(200, 200);
    table.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    const QPoint inRows = table.viewport()->geometry().center();
    EXPECT_FALSE(table.pointInside(inRows, nullptr));
    const QRect header = table.horizontalHeader()->geometry();
    ASSERT_FALSE(header.isEmpty());
    EXPECT_TRUE(table.pointInside(header.center(), nullptr));
}

// At (40,40) both children overlap and the later-created front wins. (35,35) is front's local
// (5,5), inside inner, so the deepest child is returned. (10,10) hits only back, and (95,5) hits
// nothing. The view itself is never returned. Raising back changes the winner, and front is raised
// again before the remaining checks.
TEST(NLPassthroughViewsTest, ClipViewHitTestTakesTheFrontMostChildAndNeverItself) {
    NLClipTouchView view;
    view.resize(100, 100);
    EXPECT_EQ(view.hitTest(QPointF(50, 50), nullptr), nullptr);
    auto *back = new QWidget(&view);
    back->setGeometry(0, 0, 60, 60);
    auto *front = new QWidget(&view);
    front->setGeometry(30, 30, 60, 60);
    auto *inner = new QPushButton(front);
    inner->setGeometry(0, 0, 10, 10);
    EXPECT_EQ(view.hitTest(QPointF(40, 40), nullptr), front);
    EXPECT_EQ(view.hitTest(QPointF(35, 35), nullptr), inner);
    EXPECT_EQ(view.hitTest(QPointF(10, 10), nullptr), back);
    EXPECT_EQ(view.hitTest(QPointF(95, 5), nullptr), nullptr);
    back->raise();
    EXPECT_EQ(view.hitTest(QPointF(40, 40), nullptr), back);
    front->raise();

    // The test expects clipping, an opacity-0 effect on the view, or hiding the view to each make
    // hitTest return null at (40,40).
    view.setClipsToBounds(true);
    EXPECT_EQ(view.hitTest(QPointF(40, 40), nullptr), nullptr);
    view.setClipsToBounds(false);
    apply(&view, ChildState::Transparent);
    EXPECT_EQ(view.hitTest(QPointF(40, 40), nullptr), nullptr);
    view.setGraphicsEffect(nullptr);
    EXPECT_EQ(view.hitTest(QPointF(40, 40), nullptr), front);
    view.hide();
    EXPECT_EQ(view.hitTest(QPointF(40, 40), nullptr), nullptr);
}

// With clipping on, even a click on the child is expected to reach the button behind.
TEST(NLPassthroughViewsTest, ClippingClipViewLetsClicksOnItsChildrenThrough) {
    Scene scene([](QWidget *parent) -> QWidget * { return new NLClipTouchView(parent); });
    static_cast<NLClipTouchView *>(scene.view)->setClipsToBounds(true);
    EXPECT_EQ(scene.click(Scene::kOnChild), std::make_pair(1, 0));
}

}  // namespace
