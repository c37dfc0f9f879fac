#include <QAbstractAnimation>
#include <QAnimationDriver>
#include <QImage>
#include <QParallelAnimationGroup>
#include <QPixmap>
#include <QPointer>
#include <QPropertyAnimation>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "platform/dispatch/Dispatch.h"
#include "tests/qt/support/QtTestSupport.h"
#include "utility/NLRippleLayer.h"
#include "utility/NLRippleView.h"

namespace {

// Animation time that moves only when the test says: the clock seam of Qt's animations.
class ManualAnimationDriver final : public QAnimationDriver {
public:
    ManualAnimationDriver() { install(); }
    ~ManualAnimationDriver() override { uninstall(); }

    void advanceBy(qint64 milliseconds) {
        now_ += milliseconds;
        advance();
    }
    qint64 elapsed() const override { return now_; }

private:
    qint64 now_ = 0;
};

void drainMainQueue() {
    bool reached = false;
    DispatchQueue::main().async([&reached] { reached = true; });
    ASSERT_TRUE(qttest::waitUntil([&reached] { return reached; }));
}

TEST(NLRippleViewTest, StartsWithTheFrameAndGrowsToTwiceTheRadius) {
    const struct {
        QRect frame;
        float scale;
    } cases[] = {
        {{0, 0, 100, 100}, 2.0f},
        {{10, 10, 100, 50}, 4.0f},
        {{0, 0, 50, 100}, 2.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame.width() << "x" << c.frame.height());
        NLRippleView view(c.frame);
        EXPECT_EQ(view.geometry(), c.frame);
        EXPECT_FLOAT_EQ(view.rippleRadius(), static_cast<float>(c.frame.width()));
        EXPECT_DOUBLE_EQ(view.cornerRadius(), c.frame.height() / 2.0);
        EXPECT_FLOAT_EQ(view.interval(), 0.4f);
        EXPECT_FALSE(view.started());
        EXPECT_EQ(view.rippleColor(), QColor::fromRgbF(0.8f, 0.8f, 0.8f, 0.8f));
        EXPECT_DOUBLE_EQ(view.borderWidth(), 0.0);
        EXPECT_EQ(view.borderColor(), QColor::fromRgbF(0.8f, 0.8f, 0.8f, 0.9f));
        EXPECT_FLOAT_EQ(view.rippleScale(), c.scale);
    }
    NLRippleView empty(QRect(0, 0, 0, 0));
    EXPECT_FLOAT_EQ(empty.rippleScale(), 1.0f);
    empty.setInterval(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE(std::isnan(empty.interval()));
}

// The border is drawn only once it has a width, inside the view's edge, in its colour.
TEST(NLRippleViewTest, DrawsItsBorderOnlyWithAWidth) {
    NLRippleView view(QRect(0, 0, 100, 50));
    view.setBorderColor(Qt::red);
    const QColor red(Qt::red);
    EXPECT_NE(view.grab().toImage().pixelColor(50, 1), red) << "a border of width 0 was drawn";

    view.setBorderWidth(4);
    const QImage drawn = view.grab().toImage();
    EXPECT_EQ(drawn.pixelColor(50, 1), red);
    EXPECT_EQ(drawn.pixelColor(50, 48), red);
    EXPECT_NE(drawn.pixelColor(50, 25), red) << "the border filled the view";
}

TEST(NLRippleViewTest, ARippleGrowsAndFadesForFiveSecondsThenGoes) {
    ManualAnimationDriver driver;
    NLRippleView view(QRect(0, 0, 100, 50));
    view.rippleAmination();
    ASSERT_EQ(view.ripples().size(), 1);
    QPointer<NLRippleLayer> ripple = view.ripples().first();
    EXPECT_DOUBLE_EQ(ripple->lineWidth(), 0.4);
    EXPECT_EQ(ripple->strokeColor(), view.rippleColor());
    QParallelAnimationGroup *group = ripple->animation();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->duration(), 5000);
    EXPECT_EQ(group->state(), QAbstractAnimation::Running);
    EXPECT_DOUBLE_EQ(ripple->scale(), 1.0);
    EXPECT_DOUBLE_EQ(ripple->opacity(), 1.0);
    // Qt hands a started animation to its timer, and starts the driver, from the event loop.
    ASSERT_TRUE(qttest::waitUntil([&driver] { return driver.isRunning(); }));

    // Past half time an eased-out ripple has done more than half its growth and fading.
    driver.advanceBy(2500);
    EXPECT_GT(ripple->scale(), 2.5);
    EXPECT_LT(ripple->scale(), 4.0);
    EXPECT_GT(ripple->opacity(), 0.0);
    EXPECT_LT(ripple->opacity(), 0.5);

    driver.advanceBy(2600);
    EXPECT_TRUE(view.ripples().isEmpty());
    ASSERT_TRUE(qttest::waitUntil([&ripple] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return ripple.isNull();
    }));
}

TEST(NLRippleViewTest, StopEndsEveryEmitter) {
    ASSERT_EQ(NLRippleView::runningEmitters(), 0);
    NLRippleView view(QRect(0, 0, 40, 40));
    view.setInterval(0.02f);
    view.start();
    view.start();
    EXPECT_TRUE(view.started());
    EXPECT_EQ(NLRippleView::runningEmitters(), 2);
    ASSERT_TRUE(qttest::waitUntil([&view] { return view.ripples().size() >= 4; }));
    view.stop();
    EXPECT_FALSE(view.started());
    ASSERT_TRUE(qttest::waitUntil([] { return NLRippleView::runningEmitters() == 0; }));
    // Whatever the emitters queued before they ended has run; nothing comes after it.
    drainMainQueue();
    const qsizetype emitted = view.ripples().size();
    drainMainQueue();
    EXPECT_EQ(view.ripples().size(), emitted);
}

TEST(NLRippleViewTest, EmitterEndsWithTheViewAndNeverTouchesItAfterwards) {
    auto view = std::make_unique<NLRippleView>(QRect(0, 0, 40, 40));
    view->setInterval(0.01f);
    view->start();
    ASSERT_TRUE(qttest::waitUntil([&view] { return !view->ripples().isEmpty(); }));
    // Ripples queued but not yet made when the view goes are dropped.
    view.reset();
    ASSERT_TRUE(qttest::waitUntil([] { return NLRippleView::runningEmitters() == 0; }));
    drainMainQueue();
}

TEST(NLRippleViewDeathTest, AViewStillEmittingAtExitDoesNotHoldTheExit) {
    // A fresh process of its own: a forked one would inherit queues without their threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Never destroyed nor stopped, as a window left to the end of the process.
            static NLRippleView *const kept = new NLRippleView(QRect(0, 0, 40, 40));
            kept->start();
            // An exit that waits for the emitter ends here instead, failing the test.
            alarm(60);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
