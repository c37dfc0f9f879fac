/*
 * Tests the NLFrame rectangle helpers, the NLView widget-geometry wrappers, NLLabel's text
 * fallback, NLStoryboard's controller lookup and NLHack's container search, all against exact
 * expected values. NLFrame cases are pure functions of QRectF and are checked field by field
 * through expectFrame. NLView cases act on the three-level widget tree that the NLViewTest fixture
 * builds fresh for each test. The storyboard test registers factories on the shared Main
 * storyboard and clears them with nullptr before it returns. The container search test installs a
 * FakeDevice through a scoped service and changes its version string between calls.
 */
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/qt/core/Device.h"
#include "platform/qt/widgets/LayoutConstraint.h"
#include "tests/qt/support/QtTestSupport.h"
#include "utility/NLFrame.h"
#include "utility/NLViewHelpers.h"

namespace {

// Used to show that move and resize arithmetic lets non-finite values through, and how rounding
// and clamping treat them.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// QRectF's own == is fuzzy; frames must match exactly.
void expectFrame(const QRectF &actual, double x, double y, double w, double h) {
    // Each field is compared on its own, so a failure names the coordinate that differs.
    EXPECT_EQ(actual.x(), x);
    EXPECT_EQ(actual.y(), y);
    EXPECT_EQ(actual.width(), w);
    EXPECT_EQ(actual.height(), h);
}

// Every row starts from f = (1, 2, 30, 40) and must leave unchanged every field its operation
// doesn't name.
TEST(NLFrame, EachOperationChangesOnlyWhatItNames) {
    const QRectF f(1, 2, 30, 40);
    struct Case {
        const char *name;
        QRectF result;
        QRectF expected;
    };
    // Scaling keeps the centre: (10,10,20,20) has centre (20,20), so at 2 it becomes 40 wide from
    // x = 20 - 20 = 0. Centring puts the inner frame at outer origin plus half the size
    // difference: 100 + (60 - 20) / 2 = 120. A larger inner frame gets negative offsets, and 40
    // high in 30 gives y = 100 - 5 = 95.
    const Case cases[] = {
        {"resizeToSize", NLFrame::frameResizeToSize(f, {5, 6}), {1, 2, 5, 6}},
        {"resizeToWidthHeight", NLFrame::frameResizeToWidthHeight(f, 5, 6), {1, 2, 5, 6}},
        {"resizeToWidth", NLFrame::frameResizeToWidth(f, 5), {1, 2, 5, 40}},
        {"resizeToHeight", NLFrame::frameResizeToHeight(f, 6), {1, 2, 30, 6}},
        {"resizeByDelta", NLFrame::frameResizeByDelta(f, {-5, 6}), {1, 2, 25, 46}},
        {"resizeByWidthDeltaHeightDelta",
         NLFrame::frameResizeByWidthDeltaHeightDelta(f, 1, -1),
         {1, 2, 31, 39}},
        {"resizeByWidthDelta", NLFrame::frameResizeByWidthDelta(f, 10), {1, 2, 40, 40}},
        {"resizeByHeightDelta", NLFrame::frameResizeByHeightDelta(f, 10), {1, 2, 30, 50}},
        {"moveToPosition", NLFrame::frameMoveToPosition(f, {7, 8}), {7, 8, 30, 40}},
        {"moveToXY", NLFrame::frameMoveToXY(f, 7, 8), {7, 8, 30, 40}},
        {"moveToX", NLFrame::frameMoveToX(f, 7), {7, 2, 30, 40}},
        {"moveToY", NLFrame::frameMoveToY(f, 8), {1, 8, 30, 40}},
        {"moveByDelta", NLFrame::frameMoveByDelta(f, {1, -1}), {2, 1, 30, 40}},
        {"moveByXDeltaYDelta", NLFrame::frameMoveByXDeltaYDelta(f, 1, -1), {2, 1, 30, 40}},
        {"moveByXDelta", NLFrame::frameMoveByXDelta(f, -1), {0, 2, 30, 40}},
        {"moveByYDelta", NLFrame::frameMoveByYDelta(f, -2), {1, 0, 30, 40}},
        {"scale 1", NLFrame::frameScale(f, 1), f},
        {"scale 2", NLFrame::frameScale({10, 10, 20, 20}, 2), {0, 0, 40, 40}},
        {"scale 0.5", NLFrame::frameScale({0, 0, 40, 20}, 0.5), {10, 5, 20, 10}},
        {"center",
         NLFrame::frameCenterInFrame({0, 0, 20, 10}, {100, 100, 60, 30}),
         {120, 110, 20, 10}},
        {"center larger",
         NLFrame::frameCenterInFrame({0, 0, 100, 50}, {0, 0, 60, 30}),
         {-20, -10, 100, 50}},
        {"center horizontally",
         NLFrame::frameCenterHorizontallyInFrame(f, {100, 100, 60, 30}),
         {115, 2, 30, 40}},
        {"center vertically",
         NLFrame::frameCenterVerticallyInFrame(f, {100, 100, 60, 30}),
         {1, 95, 30, 40}},
        {"iPad landscape", NLFrame::frameIpadLandscape(), {0, 0, 1024, 768}},
        {"iPad portrait", NLFrame::frameIpadPortrait(), {0, 0, 768, 1024}},
        {"iPhone landscape", NLFrame::frameIPhoneLandscape(), {0, 0, 480, 320}},
        {"iPhone portrait", NLFrame::frameIPhonePortrait(), {0, 0, 320, 480}},
    };
    for (const Case &c : cases) {
        // All rows share one loop, so the trace names the failing case.
        SCOPED_TRACE(c.name);
        expectFrame(c.result, c.expected.x(), c.expected.y(), c.expected.width(),
                    c.expected.height());
    }
}

// A NaN delta gives a NaN x and an infinite width delta gives an infinite width, because moves and
// resizes don't clamp or fix up the values.
TEST(NLFrame, NonFiniteValuesPassThroughArithmetic) {
    const QRectF moved = NLFrame::frameMoveByXDelta({1, 2, 3, 4}, kNaN);
    EXPECT_TRUE(std::isnan(moved.x()));
    EXPECT_EQ(NLFrame::frameResizeByWidthDelta({1, 2, 3, 4}, kInf).width(), kInf);
}

TEST(NLFrame, FixFrameDimRoundsHalvesAwayFromZeroAndZeroesNaN) {
    // Halves round away from zero (2.5 to 3, -2.5 to -3), NaN becomes 0, and infinities and very
    // large finite values stay as they are. -0.0 compares equal to 0.0, so the sign of zero isn't
    // checked.
    const std::pair<double, double> cases[] = {
        {kNaN, 0},    {2.5, 3}, {-2.5, -3},   {2.4999, 2},    {-2.4999, -2},  {0.5, 1},
        {-0.4, -0.0}, {7, 7},   {kInf, kInf}, {-kInf, -kInf}, {1e300, 1e300},
    };
    for (const auto &[value, expected] : cases) {
        EXPECT_EQ(NLFrame::fixFrameDim(value), expected) << value;
    }
    // fixFrame applies the same rule to each of the four fields: NaN to 0, 1.5 to 2, 2.49 to 2 and
    // -0.5 to -1.
    expectFrame(NLFrame::fixFrame({kNaN, 1.5, 2.49, -0.5}), 0, 2, 2, -1);
}

TEST(NLFrame, PrintFrameWritesTheLineCuttingTowardZero) {
    // The capture collects every logged line written while it lives, so the three printFrame calls
    // can be read back in order.
    qttest::LogCapture log;
    // With no label, the label slot is left empty. Origin and size are cut toward zero (1.9 to 1,
    // -1.9 to -1), and the ratio 100 / 50 is written with two decimals.
    NLFrame::printFrame({1.9, -1.9, 100, 50});
    // The "%1" shows up verbatim in the line, so the label is not used as a format pattern.
    NLFrame::printFrame({0, 0, 3, 2}, QStringLiteral("a %1 label"));
    // NaN and -inf print as nan and -inf, 1e12 is written with all of its digits, and a zero
    // height gives the ratio inf.
    NLFrame::printFrame({kNaN, -kInf, 1e12, 0}, QStringLiteral("odd"));
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Frame: , origin: 1x-1, size: 100x50, ratio (w/h): 2.00");
    EXPECT_EQ(lines[1], "Frame: a %1 label, origin: 0x0, size: 3x2, ratio (w/h): 1.50");
    EXPECT_EQ(lines[2], "Frame: odd, origin: nanx-inf, size: 1000000000000x0, ratio (w/h): inf");
}

// The grandparent owns the heap-allocated parent and view, and deletes them as a child tree.
// Because the parent has a parent of its own, its geometry sits at a position relative to the
// grandparent.
class NLViewTest : public ::testing::Test {
protected:
    QWidget grandparent_;
    QWidget *parent_ = new QWidget(&grandparent_);
    QWidget *view_ = new QWidget(parent_);
};

TEST_F(NLViewTest, CentringInTheParentUsesTheParentsFrameNotItsBounds) {
    // With the parent at (100, 50), centring uses its frame: x = 100 + (200 - 20) / 2 = 190 and y
    // = 50 + 90 = 140. Using its zero-origin bounds would give 90, 90.
    parent_->setGeometry(100, 50, 200, 200);
    view_->setGeometry(0, 0, 20, 20);
    NLView::frameCenterInParent(view_);
    EXPECT_EQ(view_->geometry(), QRect(190, 140, 20, 20));

    // Once the parent sits at the origin, its frame and bounds coincide and the result is 90, 90.
    parent_->setGeometry(0, 0, 200, 200);
    NLView::frameCenterInParent(view_);
    EXPECT_EQ(view_->geometry(), QRect(90, 90, 20, 20));

    view_->setGeometry(0, 0, 20, 20);
    // The horizontal call changes only x, and the vertical call that follows changes only y.
    NLView::frameCenterHorizontallyInParent(view_);
    EXPECT_EQ(view_->geometry(), QRect(90, 0, 20, 20));
    NLView::frameCenterVerticallyInParent(view_);
    EXPECT_EQ(view_->geometry(), QRect(90, 90, 20, 20));

    // Without a parent: an empty rectangle at the origin.
    QWidget orphan;
    orphan.setGeometry(5, 5, 20, 10);
    // Half the size difference with an empty rectangle gives (0 - 20) / 2 = -10 and (0 - 10) / 2 =
    // -5.
    NLView::frameCenterInParent(&orphan);
    EXPECT_EQ(orphan.geometry().topLeft(), QPoint(-10, -5));
}

TEST_F(NLViewTest, WholePixelFramesAreRoundedAndNeverGarbage) {
    view_->setGeometry(10, 10, 20, 20);
    // Both deltas are applied, and the fractional results round half away from zero, the same rule
    // fixFrameDim follows above.
    NLView::frameMoveByXDelta(view_, 2.5, -2.5);
    EXPECT_EQ(view_->geometry(), QRect(13, 8, 20, 20)) << "12.5 -> 13, 7.5 -> 8";
    // Both values are applied and rounded: 30.4 to 30 and 40.6 to 41.
    NLView::frameResizeToWidth(view_, 30.4, 40.6);
    EXPECT_EQ(view_->geometry().size(), QSize(30, 41));
    // A NaN coordinate becomes 0, not an undefined int conversion.
    NLView::frameMoveToX(view_, kNaN);
    EXPECT_EQ(view_->geometry().x(), 0);
    // As far down as a frame of its height reaches within the int range.
    NLView::frameMoveToY(view_, kInf);
    // The sum is formed in 64 bits so that the test's own addition can't overflow int. The height
    // of 41 is kept and y is pulled back to make room for it.
    EXPECT_EQ(int64_t{view_->geometry().y()} + view_->geometry().height(),
              std::numeric_limits<int>::max());
    EXPECT_EQ(view_->geometry().height(), 41);
    NLView::frameMoveToX(view_, -kInf);
    // Negative infinity clamps to the lowest int.
    EXPECT_EQ(view_->geometry().x(), std::numeric_limits<int>::min());
    // The one-argument width resize keeps the height of 41, so the later delta resize gives 21 x
    // 42.
    NLView::frameResizeToWidth(view_, 20.0);
    NLView::frameMoveToPosition(view_, {1, 2});
    NLView::frameResizeByDelta(view_, {1, 1});
    EXPECT_EQ(view_->geometry(), QRect(1, 2, 21, 42));
    // A null view is a no-op, and the test passes as long as the call returns.
    NLView::frameResizeToSize(nullptr, {1, 1});  // ignored
}

TEST_F(NLViewTest, ConstraintUpdateChangesTheFirstMatchingOne) {
    // With no constraints yet, there is nothing to update and the call reports false.
    EXPECT_FALSE(NLView::updateConstraintWidthValue(view_, 10));
    // Each constraint takes the view as its QObject parent, which deletes it, and the creation
    // order decides which Width constraint comes first.
    auto *height = new LayoutConstraint(view_, LayoutConstraint::Height, 1);
    auto *width = new LayoutConstraint(view_, LayoutConstraint::Width, 2);
    auto *secondWidth = new LayoutConstraint(view_, LayoutConstraint::Width, 3);
    double announced = 0;
    QObject::connect(width, &LayoutConstraint::constantChanged,
                     [&announced](double value) { announced = value; });

    // Only the first Width constraint changes and emits constantChanged. The second Width
    // constraint and the Height constraint keep their constants.
    EXPECT_TRUE(NLView::updateConstraintWidthValue(view_, 44));
    EXPECT_EQ(width->constant(), 44);
    EXPECT_EQ(announced, 44);
    EXPECT_EQ(secondWidth->constant(), 3);
    EXPECT_EQ(height->constant(), 1);
    EXPECT_TRUE(NLView::updateConstraintHeightValue(view_, 55));
    EXPECT_EQ(height->constant(), 55);
    // With no CenterX constraint on the view, the update reports false.
    EXPECT_FALSE(NLView::updateConstraintValue(view_, 1, LayoutConstraint::CenterX));
}

// Only a null QString and an empty literal fall back, while a single space counts as text and is
// shown as given.
TEST(NLLabel, FallsBackOnlyForNullOrEmptyText) {
    QLabel label;
    const std::pair<QString, QString> cases[] = {
        {QString(), QStringLiteral("fallback")},
        {QStringLiteral(""), QStringLiteral("fallback")},
        {QStringLiteral(" "), QStringLiteral(" ")},
        {QStringLiteral("text"), QStringLiteral("text")},
    };
    for (const auto &[text, shown] : cases) {
        NLLabel::setText(&label, text, QStringLiteral("fallback"));
        EXPECT_EQ(label.text(), shown);
    }
}

TEST(NLStoryboard, ControllerByIDMakesTheRegisteredScreen) {
    // main() hands out the shared storyboard, so any registration made here stays visible to other
    // tests until it is cleared.
    const std::shared_ptr<Storyboard> main = NLStoryboard::main();
    EXPECT_EQ(main->name(), QStringLiteral("Main"));
    main->registerController(QStringLiteral("sbid_twitch_login_nav"), [] {
        auto widget = std::make_unique<QWidget>();
        widget->setObjectName(QStringLiteral("twitch"));
        return widget;
    });
    const std::unique_ptr<QWidget> screen =
        NLStoryboard::controllerByID(*main, QStringLiteral("sbid_twitch_login_nav"));
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->objectName(), QStringLiteral("twitch"));
    // Registering nullptr clears the id, so later tests don't get this factory.
    main->registerController(QStringLiteral("sbid_twitch_login_nav"), nullptr);

    qttest::LogCapture log;
    // Without a factory for sbid_initial_ctrl, initialController fails. The capture keeps any log
    // output from that failed lookup.
    EXPECT_FALSE(NLStoryboard::initialController(*main));
    main->registerController(QStringLiteral("sbid_initial_ctrl"),
                             [] { return std::make_unique<QWidget>(); });
    EXPECT_TRUE(NLStoryboard::initialController(*main));
    main->registerController(QStringLiteral("sbid_initial_ctrl"), nullptr);
}

}  // namespace

// Stand-ins for the movie player's classes, found by class name.
class MPVideoContainerView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

// A Q_OBJECT subclass with its own class name. The search returns it, so the match also accepts
// subclasses.
class DerivedVideoContainerView : public MPVideoContainerView {
    Q_OBJECT
public:
    using MPVideoContainerView::MPVideoContainerView;
};

namespace {

// Only the second level is searched: the container directly under the controller and the one three
// levels down are both ignored. The derived view comes before the plain one under second, so the
// first match in child order wins.
TEST(NLHack, FindsTheContainerAmongGrandchildrenOnVersions7And8Only) {
    QWidget controller;
    auto *first = new QWidget(&controller);
    new QWidget(first);
    auto *deep = new QWidget(new QWidget(first));
    new MPVideoContainerView(deep);  // third level: not searched
    auto *second = new QWidget(&controller);
    auto *derived = new DerivedVideoContainerView(second);
    new MPVideoContainerView(second);
    new MPVideoContainerView(&controller);  // first level: not searched

    auto device = std::make_shared<FakeDevice>();
    // The fake stays installed as the Device service while the guard lives, and each loop pass
    // rewrites its version before the search reads it.
    qttest::ScopedService<Device, FakeDevice> installed(device);
    const std::pair<const char *, bool> versions[] = {
        {"6.1", false}, {"7.0", true}, {"7.1.2", true}, {"8.4", true}, {"9.0", false}, {"", false},
    };
    for (const auto &[version, found] : versions) {
        device->version = QString::fromLatin1(version);
        EXPECT_EQ(NLHack::getMPVideoContaninerView(&controller), found ? derived : nullptr)
            << version;
    }
    device->version = QStringLiteral("8.0");
    // Even on a supported version, a null controller or one without children gives nullptr.
    EXPECT_EQ(NLHack::getMPVideoContaninerView(nullptr), nullptr);
    QWidget empty;
    EXPECT_EQ(NLHack::getMPVideoContaninerView(&empty), nullptr);
}

}  // namespace

#include "NLFrameTest.moc"
